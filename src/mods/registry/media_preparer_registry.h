// Media preparers: native code registered under an id that turns donor media the player owns
// into the resource files a package names, before a plan is resolved. A package names its
// preparer in the manifest's `prepare` key.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mods/package/mod_package.h"

namespace QuillmereV4 {

// What a preparer is told about one enabled feature.
struct ModPrepareContext {
    const ModPackage &package;          // the selected version
    std::string feature_id;
    std::filesystem::path source_disc;  // the game's disc image as the runtime was given it
    std::filesystem::path imports_folder;  // where the preparer writes what it makes
    std::filesystem::path base_folder;     // the parent of the package manager's root
    // Each input_only resource of the feature -> its selected path (empty for an optional
    // input the player left unselected).
    std::map<std::string, std::filesystem::path> inputs;
};

// Fills outputs (resource id -> produced file) and returns true, or returns false with a message.
using ModMediaPreparerFn =
    std::function<bool(const ModPrepareContext &, std::map<std::string, std::filesystem::path> &, std::string &)>;

struct MediaPreparer {
    ModMediaPreparerFn normal;       // never empty
    ModMediaPreparerFn alternative;  // may be empty; runs instead of normal when asked for
};

const std::map<std::string, MediaPreparer, std::less<>> &media_preparers();
// Refuses an id that breaks the plugin id rule, an empty normal callable and a taken id (the
// first registration stays).
bool mod_register_media_preparer(const std::string &id, ModMediaPreparerFn normal,
                                 ModMediaPreparerFn alternative = {});

}  // namespace QuillmereV4
