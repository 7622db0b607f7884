// The registry of in-process plugins. A plugin is native code compiled into the program that
// announces itself by registering callbacks and guest hooks under a plugin id; a package's
// [[plugin]] record names the id, resolution admits it only when it is registered, and plugin
// activation reads the registry to run the callbacks and build the hook tables guest dispatch
// consults. The registry only grows (the test helper aside) and has no lock: registration,
// queries and calls run on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/cpu/cpu_state.h"

namespace QuillmereV4 {

using ModPluginCallback = void (*)();
using ModEntryCallback = void (*)(CPUState *cpu, std::uint32_t address);
using ModFilterCallback = int (*)(CPUState *cpu, std::uint32_t address);

// A function-entry hook, a function filter, or a guest-function replacement.
struct ModFunctionEntryHook {
    // Entry hooks and filters: the address as registered (any segment). Guest functions: the
    // physical address (address & 0x1FFFFFFF).
    std::uint32_t address = 0;
    ModEntryCallback entry = nullptr;    // entry hooks and guest functions
    ModFilterCallback filter = nullptr;  // filters only
};

// A hook that runs before the instruction at a main RAM address, while that instruction is
// the expected word.
struct ModInstructionHook {
    std::uint32_t address = 0;  // physical: address & 0x1FFFFFFC
    std::uint32_t expected_word = 0;
    ModEntryCallback callback = nullptr;
};

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback vblank = nullptr;
    std::vector<ModFunctionEntryHook> entry_hooks;  // entry hooks and filters, in registration order
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

// Every registered plugin by id. Created empty on first use.
const std::map<std::string, RegisteredPlugin, std::less<>> &registered_plugins();

// --- Registration: true when accepted; a refusal changes nothing. Every one refuses an id
// that is not a valid mod id (1 to 96 of a-z, 0-9, '.', '_', '-', no '.' first or last).

// One callback of each kind per id; a second is refused and the first stays.
bool mod_register_activation_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string &id, ModPluginCallback callback);
bool mod_register_savestate_plugin(const std::string &id, ModPluginCallback callback);
// Address not 0; entry hooks and filters of one id share a list, so an id has at most one of
// either per physical address (address & 0x1FFFFFFF). Other ids may use the same address.
bool mod_register_function_entry_plugin(const std::string &id, std::uint32_t address, ModEntryCallback callback);
bool mod_register_function_filter_plugin(const std::string &id, std::uint32_t address, ModFilterCallback callback);
// A replacement for the guest function at address: word-aligned, at most 0xBFFFFFFF, with a
// physical address in 0x0F000000-0x0FFFFFFF that no plugin of any id has taken yet.
bool mod_register_guest_function_plugin(const std::string &id, std::uint32_t address, ModEntryCallback callback);
// Word-aligned, at most 0xBFFFFFFF, physical address inside the 8 MiB of main RAM; one hook
// per id and physical address.
bool mod_register_instruction_plugin(const std::string &id, std::uint32_t address, std::uint32_t expected_word,
                                     ModEntryCallback callback);

// --- Queries and calls

// The id has at least one callback or hook.
bool mod_plugin_registered(std::string_view id);
// In id order, the ids with an activation or vblank callback, an entry hook or filter, or a
// guest function (what a package must declare for the plugin to run at all). An id with only
// a savestate callback or instruction hooks is not listed.
std::vector<std::string> mod_registered_plugin_ids();
// Copies of the id's lists in registration order; empty for an unknown id.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(std::string_view id);
std::vector<ModFunctionEntryHook> mod_guest_functions(std::string_view id);
std::vector<ModInstructionHook> mod_instruction_hooks(std::string_view id);
// Call the id's callback of that kind when it has one; otherwise nothing happens.
void mod_invoke_activation_plugin(std::string_view id);
void mod_invoke_vblank_plugin(std::string_view id);
void mod_invoke_savestate_plugin(std::string_view id);

// Empties the registry. For tests only: nothing in the program calls it.
void mod_clear_plugins_for_tests();

}  // namespace QuillmereV4
