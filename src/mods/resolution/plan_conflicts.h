// The conflict passes over a plan's contents: plugins under one id, writes that guard or
// write a byte differently, overlays that disagree with a write or another overlay. Each pass
// keeps the first party in plan order, drops the later one, and reports the drop as one
// diagnostic whose message is also appended to errors. Exact duplicates (and a plugin repeated
// by its own feature) are dropped silently.
#pragma once
#include <cstdint>
#include <string>

#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4 {

// One byte of a target named for a diagnostic: "main_exe:0x80010000-0x80010001"
// ("disc_raw", "disc_user"; lowercase hex, no leading zeros).
std::string byte_resource(ModPatchTarget target, std::uint64_t byte);

// The three passes in the order a plan runs them.
void drop_conflicting_plugins(ModResolution &plan);
// Also drops, with "<package>/<feature>: resolver emitted invalid write" in errors only, a
// write that is not well formed (only a built-in resolver can produce one).
void drop_conflicting_writes(ModResolution &plan);
// Against the writes as the write pass left them.
void drop_conflicting_overlays(ModResolution &plan);
void drop_plan_conflicts(ModResolution &plan);

}  // namespace QuillmereV4
