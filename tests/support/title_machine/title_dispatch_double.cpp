// The RAM-code dispatcher double of the title's in-process tests. Every dispatch that the
// compiled title takes can be replayed in the interpreter through the shadow check; every
// other dispatch goes to the real dispatcher, and the instructions it interprets are counted
// by where the dispatch began: in the overlay area or elsewhere.
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "shadow_replay.h"
#include "title_layout.h"
#include "title_machine.h"

extern "C" {
int __real_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_pc);
int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_pc);
int __real_dirty_ram_dispatch_game(CPUState *cpu, u32 target);
int __wrap_dirty_ram_dispatch_game(CPUState *cpu, u32 target);
}

namespace title_test {
Watch g_watch;
}

namespace {

using title_test::g_watch;

constexpr u32 kStepCap = 2000000;

void note(u32 *set, u32 &n, u32 v) {
    for (u32 i = 0; i < n; ++i)
        if (set[i] == v) return;
    if (n < 256) set[n++] = v;
}

bool is_entry(u32 target) {
    const u32 word = ((target & 0x1FFFFFFFu) - (k_psx_game_dispatch_index_base & 0x1FFFFFFFu)) / 4;
    if (target & 3u || word >= k_psx_game_dispatch_index_count) return false;
    const u32 row = k_psx_game_dispatch_index[word];
    return row != 0 && k_psx_game_dispatch[row - 1].resume == 0;
}

int shadow_checked(CPUState *cpu, u32 target) {
    const qmtest::ShadowReplay r = qmtest::shadow_replay(cpu, target, psx_dispatch_game_compiled, true, kStepCap);
    if (!r.ran) return 0;
    ++g_watch.segments;
    const bool entry = is_entry(target);
    if (entry) note(g_watch.entries_reached, g_watch.entries_reached_n, target);
    if (!r.replayed) {
        ++g_watch.unusable;
    } else if (!r.clean || r.runaway) {
        if (g_watch.diverged++ == 0) {
            g_watch.first_target = target;
            g_watch.first_reg = r.reg;
            g_watch.first_expected = r.expected;
            g_watch.first_actual = r.actual;
        }
    } else if (entry) {
        note(g_watch.entries_replayed, g_watch.entries_replayed_n, target);
    }
    return 1;
}

}  // namespace

extern "C" int __wrap_dirty_ram_dispatch(CPUState *cpu, u32 target, u32 return_pc) {
    if (g_watch.shadow && psx_game_text_native_ok(target) && shadow_checked(cpu, target)) return 1;
    const u64 before = g_dirty_ram_insns_run;
    const int r = __real_dirty_ram_dispatch(cpu, target, return_pc);
    const u64 n = g_dirty_ram_insns_run - before;
    const u32 phys = target & 0x1FFFFFFFu;
    if (phys >= (EW_OVERLAY_ADDR & 0x1FFFFFFFu) && phys < (EW_OVERLAY_ADDR & 0x1FFFFFFFu) + EW_OVERLAY_MAX)
        g_watch.interp_overlay += n;
    else
        g_watch.interp_other += n;
    return r;
}

// The dispatcher's short way into compiled game text: declined while every compiled dispatch is
// to be replayed, so that each reaches the double above.
extern "C" int __wrap_dirty_ram_dispatch_game(CPUState *cpu, u32 target) {
    return g_watch.shadow ? 0 : __real_dirty_ram_dispatch_game(cpu, target);
}
