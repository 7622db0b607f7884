// The player's choices among the mod packages, as state.toml keeps them: per package the
// selected version, the enabled flag and option values of a legacy package, and per feature of
// a feature-style package its enabled choice, option values and resource paths. Selections
// refer to packages, features, options and resources by id and are never checked against the
// catalog: a selection may name what the catalog does not hold.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mods/package/mod_package.h"

namespace QuillmereV4 {

// Every usable package version: package id -> version text -> package, both in byte order
// (so 1.10.0 lists before 1.9.0; the newest is chosen with compare_semver).
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The stored choices of one feature.
struct ModFeatureSelection {
    std::optional<bool> enabled;                   // unset: the feature's default_enabled applies
    std::map<std::string, std::string> values;     // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path as UTF-8 text

    bool operator==(const ModFeatureSelection &) const = default;
};

// The stored choices of one package.
struct ModSelection {
    bool enabled = false;                       // a legacy package's on/off switch
    std::string version;                        // empty: the newest version in the catalog
    std::map<std::string, std::string> values;  // a legacy package's option values
    std::map<std::string, ModFeatureSelection> features;

    bool operator==(const ModSelection &) const = default;
};

// The catalog's version that the selection selects: its `version` exactly (none when that one
// is not there), or with an empty `version` the newest by compare_semver (the first in byte
// order among equals). None when the catalog lacks the package or holds no version of it.
const ModPackage *find_selected(const ModCatalog &catalog, std::string_view package_id, const ModSelection &selection);

}  // namespace QuillmereV4
