// One version of a mod package as its manifest.toml declares it, with the records of its
// identity, features, options and resources, and the lookups the rest of the mod layer uses
// on them. Records are plain values owned by the package's lists; they refer to each other by
// id text only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/package/value_rules.h"

namespace QuillmereV4 {

// Which catalog root holds a package version.
enum class ModPackageOrigin : std::int32_t { Bundled = 0, Installed = 1 };

// One [[author_link]]: a caption unique within the package and an http(s) URL.
struct ModAuthorLink {
    std::string name;
    std::string url;
};

// One [[target]]: the game the package applies to and, optionally, the media it expects.
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

// One [[dependency]]: a package that must be present, in a version matching the requirement.
struct ModRequirement {
    std::string id;
    std::string version = "*";
};

// One [[feature]], or the implicit "legacy" feature of a package that declares none.
struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::Stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;
};

enum class ModOptionType : std::int32_t { Boolean = 0, Choice = 1, Integer = 2 };

// One declared value of a choice option.
struct ModChoice {
    std::string value;
    std::string label;
};

// One [[option]] of a feature. Values, the default included, are held as text.
struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::Boolean;
    std::string default_value;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;
};

// One [[resource]]: a file or folder a feature works with that the package does not carry.
struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string format = "file";  // "file", "folder", "directory", "psx-disc" or "n64-rom"
    bool required = false;
    std::int64_t size = 0;  // verified media only
    std::string sha256;     // verified media only
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_path;  // package-relative, resolved against the package's folder
};

// One package version. Filled only by ModPackageManager::read_manifest; the catalog sets
// origin and overrides_in_build afterwards.
struct ModPackage {
    std::int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::Stable;
    ModPackageOrigin origin = ModPackageOrigin::Installed;
    bool overrides_in_build = false;
    std::filesystem::path directory;  // the folder holding manifest.toml, as the caller named it
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    // Constraints, requirements, patches, overlays and plugins stand here, derived discs
    // after the resources.
    std::vector<ModResource> resources;
};

// First feature with that id, or null. Points into the package's list.
const ModFeature *find_feature(const ModPackage &package, std::string_view feature_id);
// First option with that feature and id, or null.
const ModOption *find_option(const ModPackage &package, std::string_view feature_id, std::string_view option_id);
// First resource with that feature and id, or null.
const ModResource *find_resource(const ModPackage &package, std::string_view feature_id,
                                 std::string_view resource_id);

// Whether text is a value of the option: "true"/"false" for a boolean, a declared choice
// value, or a canonical integer within min..max on the step grid counted from min.
bool valid_option_value(const ModOption &option, std::string_view text);
// The integer rule itself, shared by the reader's check of a default.
bool integer_on_grid(std::int64_t min, std::int64_t max, std::int64_t step, std::int64_t value);

}  // namespace QuillmereV4
