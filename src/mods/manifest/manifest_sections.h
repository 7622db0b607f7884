// The section readers of ModPackageManager::read_manifest, called by its frame in manifest
// order on the parsed root table. Each appends to its lists of the package and throws on the
// first broken rule (see manifest_keys.h).
#pragma once
#include <toml.hpp>

#include "mods/package/mod_package.h"

namespace QuillmereV4::manifest {

// [[feature]] (or the implicit "legacy" feature), then [[option]] with the disabled_by pass.
void read_features_and_options(const toml::value &root, ModPackage &out);
// [[resource]].
void read_resources(const toml::value &root, ModPackage &out);

}  // namespace QuillmereV4::manifest
