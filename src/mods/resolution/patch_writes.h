// Declarative [[patch]] entries of one package turned into the plan's guarded writes.
#pragma once
#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4 {

// Appends the writes of the package's patches whose feature is enabled in selection and whose
// conditions hold, ordered by `order` (equal orders keep manifest order). A patch whose bytes
// would all equal its guard gives no write. An option value that cannot be encoded appends
// "<package>/<feature>: could not encode replace_from option <option>" (or "sparse field
// option") to plan.errors, and that patch gives no write.
void append_patch_writes(const ModPackage &package, const ModSelection &selection, ModResolution &plan);

}  // namespace QuillmereV4
