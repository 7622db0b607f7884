// A ModPackage as text: every field of every record, one "name = value" line each, lists in
// order with their index. Tests compare a package read from a manifest with an expected text
// file, and print two packages' dumps side by side when they differ.
#pragma once
#include <filesystem>
#include <string>

#include "mods/package/mod_package.h"

namespace modtest {

// Paths under `base` (when given) are written as "<base>" followed by the rest, so a dump does
// not depend on where the package lies.
std::string dump_package(const QuillmereV4::ModPackage &package, const std::filesystem::path &base = {});

}  // namespace modtest
