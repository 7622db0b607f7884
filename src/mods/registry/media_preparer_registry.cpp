// The media preparer registry, a function-local map like the plugin registry.
#include "mods/registry/media_preparer_registry.h"

#include "mods/mods_test_seams.h"
#include "mods/package/value_rules.h"

namespace QuillmereV4 {
namespace {

// The map is built on first use, so a preparer can be registered during static initialisation.
std::map<std::string, MediaPreparer, std::less<>> &registry() {
    static std::map<std::string, MediaPreparer, std::less<>> preparers;
    return preparers;
}

}  // namespace

const std::map<std::string, MediaPreparer, std::less<>> &media_preparers() { return registry(); }

bool mod_register_media_preparer(const std::string &id, ModMediaPreparerFn normal, ModMediaPreparerFn alternative) {
    // Only normal is required. An empty alternative is stored as given, so code that runs it must
    // test it first.
    if (!valid_mod_id(id) || !normal) return false;
    return registry().emplace(id, MediaPreparer{std::move(normal), std::move(alternative)}).second;
}

void mod_clear_media_preparers_for_tests() { registry().clear(); }

}  // namespace QuillmereV4
