// The registry of built-in resolvers: native code that a package names in its manifest
// ("resolver = builtin:<id>") instead of declarative patches, and that resolution calls to
// produce the package's writes. Nothing in the program registers one; game-specific code and
// the tests do. Like the plugin registry it only grows and has no lock.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/resolution/mod_resolution.h"

namespace QuillmereV4 {

// The active packages of one resolution: package id -> the selected version in the catalog.
using ModActivePackages = std::map<std::string, const ModPackage *>;

// What a built-in resolver may read of the resolution that calls it.
struct ModBuiltinResolverContext {
    const ModActivePackages *packages = nullptr;
    const std::map<std::string, ModSelection> *selections = nullptr;  // the effective selections
};

// Appends the package's writes and, on failure, may explain itself with its own error lines;
// false for failure. The writes are checked for form and conflicts like declarative ones.
using ModBuiltinResolver = std::function<bool(
    const ModPackage &package, const ModSelection &selection, const ModBuiltinResolverContext &context,
    std::vector<ModResolution::Write> &writes, std::vector<std::string> &errors)>;

// Every registered resolver by id. Created empty on first use.
const std::map<std::string, ModBuiltinResolver, std::less<>> &builtin_resolvers();
// The resolver registered under id, or null.
const ModBuiltinResolver *find_builtin_resolver(std::string_view id);

// False, changing nothing, for an invalid id (the plugin id rule), an empty resolver or an
// id already registered.
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);

// Empties the registry. For tests only: nothing in the program calls it.
void mod_clear_builtin_resolvers_for_tests();

}  // namespace QuillmereV4
