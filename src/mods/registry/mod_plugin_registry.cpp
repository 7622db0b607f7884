// The plugin registry: a function-local map, so registering from a static constructor of
// another unit is safe whatever the order of static initialisation.
#include "mods/registry/mod_plugin_registry.h"

#include "mods/package/value_rules.h"

namespace QuillmereV4 {
namespace {

// Drops the top three address bits, so the segment aliases of one location compare equal:
// 0x80010000 and 0xA0010000 both give 0x00010000.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFFu;
constexpr std::uint32_t kHighestGuestAddress = 0xBFFFFFFFu;  // the end of KSEG1
constexpr std::uint32_t kGuestFunctionFirst = 0x0F000000u;
constexpr std::uint32_t kGuestFunctionLast = 0x0FFFFFFFu;
constexpr std::uint32_t kMainRamBytes = 0x800000u;  // 8 MiB, the largest main RAM mods can switch on

using Registry = std::map<std::string, RegisteredPlugin, std::less<>>;

Registry &registry() {
    static Registry plugins;
    return plugins;
}

// Null for an unknown id. The pointer stays valid while other ids are added, because map nodes do
// not move.
RegisteredPlugin *find_plugin(std::string_view id) {
    const auto it = registry().find(id);
    return it != registry().end() ? &it->second : nullptr;
}

// Runs add on the id's record, made when the id is new. A record made for an addition that
// runs out of memory is taken out again, so a refusal changes nothing.
template <class Add>
bool add_to(const std::string &id, Add add) {
    // try_emplace leaves an existing record alone; made tells the two cases apart for the rollback
    // below.
    const auto [it, made] = registry().try_emplace(id);
    try {
        add(it->second);
    } catch (...) {
        // Only a record made by this call is erased. One that existed before holds earlier
        // callbacks and hooks, which must survive the failure.
        if (made) registry().erase(it);
        throw;
    }
    return true;
}

// Fills one callback slot of the id unless it is taken.
bool register_callback(const std::string &id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot) {
    // The checks come before add_to, which would otherwise leave an empty record behind for a
    // refused new id.
    if (!valid_mod_id(id) || callback == nullptr) return false;
    const RegisteredPlugin *existing = find_plugin(id);
    if (existing != nullptr && existing->*slot != nullptr) return false;
    return add_to(id, [&](RegisteredPlugin &p) { p.*slot = callback; });
}

// The hook keeps its address as registered, so both sides are masked for the comparison. After
// 0x80010000, the same id is refused 0xA0010000.
bool register_entry_hook(const std::string &id, const ModFunctionEntryHook &hook) {
    if (!valid_mod_id(id) || hook.address == 0) return false;
    if (const RegisteredPlugin *existing = find_plugin(id)) {
        const std::uint32_t physical = hook.address & kPhysicalMask;
        for (const ModFunctionEntryHook &h : existing->entry_hooks) {
            if ((h.address & kPhysicalMask) == physical) return false;
        }
    }
    return add_to(id, [&](RegisteredPlugin &p) { p.entry_hooks.push_back(hook); });
}

void invoke(std::string_view id, ModPluginCallback RegisteredPlugin::*slot) {
    const RegisteredPlugin *plugin = find_plugin(id);
    if (plugin != nullptr && plugin->*slot != nullptr) (plugin->*slot)();
}

// Returns a copy, so a later registration that reallocates the plugin's vector cannot disturb a
// caller still walking its list.
template <class T>
std::vector<T> list_copy(std::string_view id, std::vector<T> RegisteredPlugin::*list) {
    const RegisteredPlugin *plugin = find_plugin(id);
    return plugin != nullptr ? plugin->*list : std::vector<T>{};
}

}  // namespace

// A live view, not a snapshot: later registrations show through the reference.
const std::map<std::string, RegisteredPlugin, std::less<>> &registered_plugins() { return registry(); }

bool mod_register_activation_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_register_savestate_plugin(const std::string &id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::savestate);
}

// The null test is made here because register_entry_hook accepts hooks with one null pointer.
// Whichever of entry and filter is set tells a hook from a filter.
bool mod_register_function_entry_plugin(const std::string &id, std::uint32_t address, ModEntryCallback callback) {
    return callback != nullptr && register_entry_hook(id, {address, callback, nullptr});
}

bool mod_register_function_filter_plugin(const std::string &id, std::uint32_t address, ModFilterCallback callback) {
    return callback != nullptr && register_entry_hook(id, {address, nullptr, callback});
}

bool mod_register_guest_function_plugin(const std::string &id, std::uint32_t address, ModEntryCallback callback) {
    if (!valid_mod_id(id) || callback == nullptr) return false;
    // The upper limit must be tested before masking, which would fold 0xC0010000 onto physical
    // 0x00010000.
    if (address > kHighestGuestAddress || address % 4 != 0) return false;
    const std::uint32_t physical = address & kPhysicalMask;
    // 0x8F000010 becomes 0x0F000010 and passes; 0x80010000 becomes 0x00010000 and is refused.
    if (physical < kGuestFunctionFirst || physical > kGuestFunctionLast) return false;
    // Searches the plugins of all ids, not just this one, since a guest function can have only one
    // replacement. Stored addresses are already physical and need no mask.
    for (const auto &[other_id, plugin] : registry()) {
        for (const ModFunctionEntryHook &h : plugin.guest_functions) {
            if (h.address == physical) return false;
        }
    }
    return add_to(id, [&](RegisteredPlugin &p) { p.guest_functions.push_back({physical, callback, nullptr}); });
}

bool mod_register_instruction_plugin(const std::string &id, std::uint32_t address, std::uint32_t expected_word,
                                     ModEntryCallback callback) {
    if (!valid_mod_id(id) || callback == nullptr) return false;
    if (address > kHighestGuestAddress || address % 4 != 0) return false;
    const std::uint32_t physical = address & kPhysicalMask;
    // The last word accepted through KSEG0 is 0x807FFFFC; 0x80800000 becomes 0x00800000 and is
    // refused.
    if (physical >= kMainRamBytes) return false;
    if (const RegisteredPlugin *existing = find_plugin(id)) {
        for (const ModInstructionHook &h : existing->instruction_hooks) {
            // The expected word plays no part in the match, so an id cannot hook one address twice
            // for two different words.
            if (h.address == physical) return false;
        }
    }
    return add_to(id, [&](RegisteredPlugin &p) { p.instruction_hooks.push_back({physical, expected_word, callback}); });
}

bool mod_plugin_registered(std::string_view id) {
    const RegisteredPlugin *p = find_plugin(id);
    return p != nullptr && (p->savestate != nullptr || p->activation != nullptr || p->vblank != nullptr ||
                            !p->entry_hooks.empty() || !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    // The map iterates in key order, so the ids come out sorted.
    for (const auto &[id, p] : registry()) {
        if (p.activation != nullptr || p.vblank != nullptr || !p.entry_hooks.empty() || !p.guest_functions.empty()) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(std::string_view id) {
    return list_copy(id, &RegisteredPlugin::entry_hooks);
}

std::vector<ModFunctionEntryHook> mod_guest_functions(std::string_view id) {
    return list_copy(id, &RegisteredPlugin::guest_functions);
}

std::vector<ModInstructionHook> mod_instruction_hooks(std::string_view id) {
    return list_copy(id, &RegisteredPlugin::instruction_hooks);
}

void mod_invoke_activation_plugin(std::string_view id) { invoke(id, &RegisteredPlugin::activation); }

void mod_invoke_vblank_plugin(std::string_view id) { invoke(id, &RegisteredPlugin::vblank); }

void mod_invoke_savestate_plugin(std::string_view id) { invoke(id, &RegisteredPlugin::savestate); }

// Ends the life of every record, so pointers and references to single plugins must not be kept
// across it.
void mod_clear_plugins_for_tests() { registry().clear(); }

}  // namespace QuillmereV4
