// Guest hook dispatch: function-entry hooks and filters, guest functions standing in for code
// at physical 0x0F000000-0x0FFFFFFF, instruction hooks, and the game's own netplay entry
// hooks. The tables are built by plugin activation and sorted by physical address; every call
// site tests the matching count first, so a run without hooks never gets here. A hit costs a
// binary search; nothing on these paths allocates (the host-output CPU copy is on the stack).
//
// Under an own-view netplay plan the hooks must not change the shared game: only entry hooks
// of host_output plugins run, each on a private CPU copy whose stores are dropped.
#include "mods/mod_runtime_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bus/bus.h"
#include "framegen/passes/render_pass_tx.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/runtime/runtime_state.h"
#include "platform/env.h"
#include "savestate/netplay/session.h"

using namespace QuillmereV4;
using namespace QuillmereV4::runtime;

namespace QuillmereV4::runtime {

std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveFunctionEntryHook> &active_guest_functions() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}
std::vector<ActiveInstructionHook> &active_instruction_hooks() {
    static std::vector<ActiveInstructionHook> table;
    return table;
}
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

}  // namespace QuillmereV4::runtime

namespace {

s32 function_entry_depth = 0;
s32 s_host_output_depth = 0;
int s_offline_probe = -1;  // -1: not read yet

// The saved form of the hook context; render-pass checkpoints read it in this layout.
struct EntryContextRecord {
    s32 depth;
    u32 pad;
    u64 plugin;
    u64 cpu;
    u64 finished;
};
static_assert(sizeof(EntryContextRecord) == sizeof(PSXModEntryContext));

constexpr u32 kPhysMask = 0x1FFFFFFFu;

template <typename T>
auto first_at(std::vector<T> &table, u32 phys) {
    return std::lower_bound(table.begin(), table.end(), phys, [](const T &h, u32 a) { return h.address < a; });
}

// Own-view mode without a local-view render pass: hooks may not touch the shared game. A pass
// replaying guest code for this player's own view may change what only this player sees.
bool own_view_guarded() { return state().own_view && !psx_mod_local_view_scope(); }

u32 ho_peek_word(u32 address) {
    u32 w = 0;
    return psx_peek_word(address & ~3u, &w) ? w : 0;
}
u32 ho_peek_half(u32 address) { return ho_peek_word(address) >> (8 * (address & 2u)); }
u32 ho_peek_byte(u32 address) { return ho_peek_word(address) >> (8 * (address & 3u)); }
void ho_drop(u32, u32) {}

bool offline_probe() {
    if (s_offline_probe < 0) {
        const char *v = platform_env_get("PSX_GAME_FILTER_OFFLINE_PROBE");
        s_offline_probe = (v != nullptr && std::strcmp(v, "1") == 0) ? 1 : 0;
    }
    return s_offline_probe == 1;
}

int game_netplay_function_entry(CPUState *cpu, u32 pc) {
    auto &table = game_netplay_entry_hooks();
    if (table.empty()) return 0;
    if (!psx_netplay_active() && !offline_probe()) return 0;
    const u32 phys = pc & kPhysMask;
    for (auto it = first_at(table, phys); it != table.end() && it->address == phys; ++it) {
        if (it->entry) it->entry(cpu, pc);
        if (it->filter && it->filter(cpu, pc) != 0) {
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

int register_game_netplay_hook(u32 address, ModEntryCallback entry, ModFilterCallback filter) {
    if (address == 0 || (entry == nullptr && filter == nullptr)) return 0;
    auto &table = game_netplay_entry_hooks();
    const u32 phys = address & kPhysMask;
    for (const ActiveFunctionEntryHook &h : table)
        if (h.address == phys && h.entry == entry && h.filter == filter) return 1;
    try {
        table.push_back({phys, entry, filter, nullptr});
    } catch (const std::bad_alloc &) {
        return 0;  // refused, the table as it was
    }
    mod_runtime_arm_machine_hooks();
    std::stable_sort(table.begin(), table.end(), [](const auto &a, const auto &b) { return a.address < b.address; });
    g_psx_mod_function_entry_hooks = static_cast<s32>(active_function_entry_hooks().size() + table.size());
    return 1;
}

}  // namespace

extern "C" {

int psx_mod_function_entry(CPUState *cpu, u32 pc) {
    if (cpu == nullptr || g_psx_mod_function_entry_hooks == 0) return 0;
    RuntimeMods &s = state();
    auto &table = active_function_entry_hooks();
    const u32 phys = pc & kPhysMask;
    if (!own_view_guarded()) {
        for (auto it = first_at(table, phys); it != table.end() && it->address == phys; ++it) {
            HookContextScope context(it->plugin, cpu);
            ++function_entry_depth;
            if (it->entry) {
                it->entry(cpu, pc);
                if (s.finish_requested) {
                    --function_entry_depth;
                    cpu->pc = cpu->gpr[31];
                    return 1;
                }
            }
            const int skip = it->filter ? it->filter(cpu, pc) : 0;
            --function_entry_depth;
            if (skip != 0) {
                cpu->pc = cpu->gpr[31];
                return 1;
            }
        }
    } else {
        for (auto it = first_at(table, phys); it != table.end() && it->address == phys; ++it) {
            if (it->plugin == nullptr || !it->plugin->host_output || it->entry == nullptr) continue;
            CPUState copy = *cpu;
            copy.read_word = ho_peek_word;
            copy.write_word = ho_drop;
            copy.read_half = ho_peek_half;
            copy.write_half = ho_drop;
            copy.read_byte = ho_peek_byte;
            copy.write_byte = ho_drop;
            HookContextScope context(it->plugin, &copy);
            ++s_host_output_depth;
            it->entry(&copy, pc);
            --s_host_output_depth;
        }
    }
    return game_netplay_function_entry(cpu, pc);
}

int psx_mod_finish_function(CPUState *cpu) {
    RuntimeMods &s = state();
    if (cpu == nullptr || cpu != s.current_cpu || s.current_plugin == nullptr || psx_mod_host_output_scope()) return 0;
    s.finish_requested = true;
    return 1;
}

int psx_mod_dispatch_guest_function(CPUState *cpu, u32 pc) {
    if (pc > 0xBFFFFFFFu || cpu == nullptr || g_psx_mod_guest_functions == 0 || own_view_guarded()) return 0;
    auto &table = active_guest_functions();
    const u32 phys = pc & kPhysMask;
    const auto it = first_at(table, phys);
    if (it == table.end() || it->address != phys) return 0;
    HookContextScope context(it->plugin, cpu);
    it->entry(cpu, pc);
    cpu->pc = cpu->gpr[31];
    return 1;
}

void psx_mod_instruction(CPUState *cpu, u32 pc, u32 word) {
    if (pc > 0xBFFFFFFFu || cpu == nullptr || g_psx_mod_instruction_hooks == 0 || own_view_guarded()) return;
    auto &table = active_instruction_hooks();
    const u32 phys = pc & kPhysMask;
    for (auto it = first_at(table, phys); it != table.end() && it->address == phys; ++it) {
        if (word != it->expected_word || psx_mod_read_word(pc) != word) continue;
        const u32 next = cpu->pc;
        {
            HookContextScope context(it->plugin, nullptr);
            it->callback(cpu, pc);
        }
        if (cpu->pc != next) {
            std::fprintf(stderr, "quillmere: instruction hook at %08X changed the next PC\n", pc);
            std::abort();
        }
        cpu->gpr[0] = 0;
    }
}

int psx_game_register_netplay_function_entry(u32 address, void (*callback)(CPUState *, u32)) {
    return callback ? register_game_netplay_hook(address, callback, nullptr) : 0;
}
int psx_game_register_netplay_function_filter(u32 address, int (*callback)(CPUState *, u32)) {
    return callback ? register_game_netplay_hook(address, nullptr, callback) : 0;
}

int psx_mod_function_entry_active(void) { return function_entry_depth != 0 ? 1 : 0; }

u8 mod_runtime_function_entry_context_save(PSXModEntryContext *out) {
    const RuntimeMods &s = state();
    if (out != nullptr) {
        EntryContextRecord r{function_entry_depth, 0, reinterpret_cast<u64>(s.current_plugin),
                             reinterpret_cast<u64>(s.current_cpu), s.finish_requested ? 1u : 0u};
        std::memcpy(out, &r, sizeof r);
    }
    return s.finish_requested ? 1 : 0;
}

void mod_runtime_function_entry_context_restore(const PSXModEntryContext *in) {
    if (in == nullptr) return;
    EntryContextRecord r;
    std::memcpy(&r, in, sizeof r);
    RuntimeMods &s = state();
    function_entry_depth = r.depth;
    s.current_plugin = reinterpret_cast<const ModResolution::Plugin *>(r.plugin);
    s.current_cpu = reinterpret_cast<CPUState *>(r.cpu);
    s.finish_requested = r.finished != 0;
}

int psx_mod_host_output_scope(void) { return (s_host_output_depth > 0 && state().own_view) ? 1 : 0; }

}  // extern "C"
