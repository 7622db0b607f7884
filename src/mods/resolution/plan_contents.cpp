// Placeholder: derived discs, overlays, plugins and resources do not join plans yet, so a plan
// holds writes only and the provider rule has nothing to check.
#include "mods/resolution/plan_contents.h"

namespace QuillmereV4 {

void add_derived_discs(const ModPlanBuild &, const ModPackage &, const ModSelection &) {}

void add_package_contents(const ModPlanBuild &, const ModPackage &, const ModSelection &) {}

void check_derived_disc_providers(ModResolution &) {}

}  // namespace QuillmereV4
