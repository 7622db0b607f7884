// The resolved mod plan: what the mod runtime applies to the game, built from the catalog and
// the effective selections. Only the fields the package layer fills are declared so far; plan
// resolution adds the writes, overlays, derived discs, plugins, resources and fingerprint
// around them, keeping this order among them.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "mods/selection/mod_selection.h"

namespace QuillmereV4 {

struct ModResolution {
    // A problem of the plan that concerns two owners, appended in the order found.
    struct Diagnostic {
        std::string message;   // the full text shown to the player
        std::string resource;  // what it is about, e.g. "requirement:<package>/<feature>"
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

    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    // The effective selections the plan was resolved from.
    std::map<std::string, ModSelection> selections;
    // One line per error, in the order found.
    std::vector<std::string> errors;
};

}  // namespace QuillmereV4
