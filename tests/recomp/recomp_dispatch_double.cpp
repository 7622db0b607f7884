// The RAM-code dispatcher double of the translator's run tests. What reaches the RAM-code
// dispatcher there is game text, and its first step, compiled game code, takes it; anything
// declined is counted before the real dispatcher sees it. While the shadow check is on, every
// such dispatch is recorded natively through the lockstep checker's shadow API and replayed in
// the interpreter from the same registers, up to where the native run left; the log compares
// every access, and the registers are compared after.
#include "core/dispatch/game_text.h"
#include "recomp_fixture.h"
#include "shadow_replay.h"

extern "C" {
u32 g_test_declined = 0;
u32 g_test_last_declined = 0;
int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_pc);
int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_pc);
int __real_dirty_ram_dispatch_game(CPUState *cpu, u32 target);
int __wrap_dirty_ram_dispatch_game(CPUState *cpu, u32 target);
}

namespace recomp_test {
int g_shadow_check = 0;
ShadowReport g_shadow = {};
}  // namespace recomp_test

namespace {

using namespace recomp_test;

constexpr u32 kStepCap = 250000;

void diverged(u32 target, u32 kind, u32 reg, u32 expected, u32 actual) {
    if (g_shadow.first.found) return;
    g_shadow.first = {1, target, kind, reg, expected, actual};
}

// Counts the function entries (rows with resume 0) replayed.
void note_entry(u32 target) {
    const u32 word = ((target & 0x1FFFFFFFu) - (k_psx_game_dispatch_index_base & 0x1FFFFFFFu)) / 4;
    if (target & 3u || word >= k_psx_game_dispatch_index_count) return;
    const u32 row = k_psx_game_dispatch_index[word];
    if (row == 0 || k_psx_game_dispatch[row - 1].resume != 0) return;
    for (u32 i = 0; i < g_shadow.entry_count; ++i)
        if (g_shadow.entries[i] == target) return;
    if (g_shadow.entry_count < 64) g_shadow.entries[g_shadow.entry_count++] = target;
}

// 1 when the compiled code ran (checked or not), 0 when it declined.
int shadow_checked(CPUState *cpu, u32 target) {
    const qmtest::ShadowReplay r = qmtest::shadow_replay(cpu, target, psx_dispatch_game_compiled, true, kStepCap);
    if (!r.ran) return 0;
    if (!r.replayed) {
        ++g_shadow.unusable;
        return 1;
    }
    ++g_shadow.segments;
    note_entry(target);
    if (!r.clean) diverged(target, r.reg == 0xFFu ? r.kind : 0, r.reg, r.expected, r.actual);
    return 1;
}

}  // namespace

extern "C" int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_pc) {
    if (g_shadow_check ? shadow_checked(cpu, target) : psx_dispatch_game_compiled(cpu, target)) return 1;
    ++g_test_declined;
    g_test_last_declined = target;
    return __real_dirty_ram_dispatch(cpu, target, return_pc);
}

// The dispatcher's short way into compiled game text: declined while the shadow check is on, so
// that every compiled dispatch reaches the double above.
extern "C" int __wrap_dirty_ram_dispatch_game(CPUState *cpu, u32 target) {
    return g_shadow_check ? 0 : __real_dirty_ram_dispatch_game(cpu, target);
}
