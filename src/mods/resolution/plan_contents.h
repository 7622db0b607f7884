// What a plan holds besides writes: derived discs, disc overlays, plugins and resources, added
// in the per-package pass of resolution, and the one-derived-disc rule checked after it.
#pragma once
#include <map>
#include <string>

#include "mods/registry/builtin_resolver_registry.h"
#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4 {

// The state of one resolution that the per-package pass reads.
struct ModPlanBuild {
    const ModActivePackages &active;                        // active package map
    const std::map<std::string, ModSelection> &selections;  // effective selections
    bool skip_prepared;  // leave out resources of packages that declare a media preparer
    ModResolution &plan;
};

// A declarative package's [[derived_disc]] entries; runs before its patches.
void add_derived_discs(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection);
// Every package's overlays, plugins and resources, in that order, after its writes.
void add_package_contents(const ModPlanBuild &build, const ModPackage &package, const ModSelection &selection);
// After the last package: a plan may take its disc from one derived-disc provider only.
void check_derived_disc_providers(ModResolution &plan);

}  // namespace QuillmereV4
