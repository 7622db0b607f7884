// The plan identity text and the end of resolution. The identity text names everything that
// changes what a plan does to the game, exact to the byte, so that two machines (and the
// caches keyed on a plan) compare plans by its SHA-256, the plan's fingerprint. Paths of
// derived-disc patches and plugins' netplay roles do not change the result and are left out.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4 {

// One "\n"-terminated line each: "source_disc=<hash>", then per package "<id>@<version>" and
// every feature's state and option values, then the writes, overlays, derived discs, plugins
// and resources in plan order. Numbers in hex are lowercase without leading zeros, bytes two
// lowercase hex digits each; nothing is escaped.
std::string plan_identity_text(const ModResolution &plan, std::string_view disc_sha256,
                               const std::map<std::string, ModSelection> &selections);

// With errors: the contents are cleared and the plan stays failed. Otherwise the fingerprint
// of the identity text is set, the selections stored, and ok set last.
void finish_plan(ModResolution &plan, std::string_view disc_sha256,
                 const std::map<std::string, ModSelection> &selections);

}  // namespace QuillmereV4
