// Removal of developer-channel features from a package, for builds that do not offer them.
#pragma once
#include "mods/package/mod_package.h"

namespace QuillmereV4 {

// Removes every feature on the developer channel together with the options, constraints,
// requirements, patches, overlays, plugins and resources it owns (the rest keep their order).
// Entries of kept features that merely name a removed feature stay. True while the package
// still has a feature.
bool strip_developer_features(ModPackage &package);

}  // namespace QuillmereV4
