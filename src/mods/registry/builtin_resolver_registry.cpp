// The built-in resolver registry, a function-local map like the plugin registry.
#include "mods/registry/builtin_resolver_registry.h"

#include "mods/package/value_rules.h"

namespace QuillmereV4 {
namespace {

// Constructed on the first call, so a registration from another unit's static constructor finds
// the map ready. std::less<> lets find take a string_view without building a string.
std::map<std::string, ModBuiltinResolver, std::less<>> &registry() {
    static std::map<std::string, ModBuiltinResolver, std::less<>> resolvers;
    return resolvers;
}

}  // namespace

const std::map<std::string, ModBuiltinResolver, std::less<>> &builtin_resolvers() { return registry(); }

// The pointer leads into a map node, so later registrations leave it valid; clearing the registry
// does not.
const ModBuiltinResolver *find_builtin_resolver(std::string_view id) {
    const auto it = registry().find(id);
    return it != registry().end() ? &it->second : nullptr;
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver) {
    if (!valid_mod_id(id) || !resolver) return false;
    return registry().emplace(id, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests() { registry().clear(); }

}  // namespace QuillmereV4
