// The resolved mod plan: everything the mod runtime does to the game, built in one call by
// ModPackageManager::resolve from the catalog and the effective selections, then only read.
// A plan is either good (`ok`, with contents and a fingerprint) or failed (`errors` and the
// diagnostics found, no contents). Plans are plain values: copies share only the verified
// media bytes of their resources.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/package/mod_package.h"
#include "mods/selection/mod_selection.h"

namespace QuillmereV4 {

struct ModResolution {
    // One guarded write. A whole write puts `replacement` over the entire guard; a sparse write
    // checks the whole guard but writes only its fields, leaving the guard bytes between them.
    struct Write {
        struct Field {
            std::uint64_t offset = 0;  // from the write's address
            std::vector<std::uint8_t> bytes;

            bool operator==(const Field &) const = default;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        std::uint64_t address = 0;              // guest address, or offset in the disc view
        std::vector<std::uint8_t> expected;     // the guard, never empty
        std::vector<std::uint8_t> replacement;  // whole write: same length as expected; sparse: empty
        std::vector<Field> fields;              // sparse write: ascending, disjoint, non-empty, inside the guard
        std::string package_id;
        std::string feature_id;
    };
    // A payload that replaces a byte range of one disc view (disc_raw or disc_user).
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> payload;
        std::string sha256;           // of the payload
        std::string expected_sha256;  // of the stock range replaced, checked when installed
        std::string package_id;
        std::string feature_id;
    };
    // A VCDIFF patch that turns the stock disc into another image.
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        std::uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };
    // A registered plugin to activate, with its netplay role.
    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
        bool local_view = false;
        bool input = false;
        bool host_output = false;
    };
    // A file, folder or verified medium a plugin reads.
    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string id;
        std::filesystem::path path;  // never empty in a plan
        std::string format;
        std::string sha256;                                      // declared for verified media, else empty
        std::shared_ptr<const std::vector<std::uint8_t>> media;  // the verified bytes, else null
    };
    // A problem that concerns two owners, appended in the order found. For a conflict the
    // first party is the one left out of the plan, the other the one already in it.
    struct Diagnostic {
        std::string message;   // the full text shown to the player
        std::string resource;  // what it is about: "plugin:<id>", a byte range, "requirement:<package>/<feature>"
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };
    // A feature that is on only because a [[requirement]] of another enabled feature needs it.
    struct ImplicitFeature {
        std::string package_id;
        std::string feature_id;
        std::string required_by_package_id;
        std::string required_by_feature_id;
    };

    // Set last, only for a plan that resolved with no error.
    bool ok = false;
    // SHA-256 of the plan identity text, 64 lowercase hex digits; empty unless ok.
    std::string fingerprint;
    // The active packages in dependency order. The pointers lead into the catalog of the
    // manager that resolved the plan: the plan must not be used after that catalog is
    // rebuilt (scan) or the manager is gone.
    std::vector<const ModPackage *> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;  // at most one in a good plan
    std::vector<Plugin> plugins;             // ids unique in a good plan
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    // The effective selections the plan was resolved from; filled only when ok.
    std::map<std::string, ModSelection> selections;
    // One line per error, in the order found.
    std::vector<std::string> errors;
};

}  // namespace QuillmereV4
