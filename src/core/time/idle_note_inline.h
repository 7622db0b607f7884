// The idle note at interrupt check points, the part nearly every check point meets: counting a
// point inside a pass of the tracked loop, or tracking a new point. Inline for the interrupt
// check; device_service.cpp owns the tracker and compares whole passes.
#pragma once
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/check/precise_slices.h"
#include "core/dispatch/dispatch.h"
#include "core/state/netplay_machine.h"
#include "core/state/state_hooks.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "util/types.h"

extern "C" {
// Guest stores and I/O effects at the last mark (a pass that changes neither is quiet).
extern u64 s_idle_last_stores;
extern u64 s_idle_last_mmio;
// Check points passed since the tracked one without a store or an I/O access: a loop whose pass
// crosses several check points (a test and a branch back, say) is tracked at the first of them.
extern u32 s_idle_between;
// I/O accesses of any kind at the last mark: a pass that reads only steady registers (see
// g_mmio_effect_count) is a wait on a device, skipped no further than the next device event.
extern u64 s_idle_last_io;
}

enum : u32 { PSX_IDLE_BETWEEN_MAX = 64 };

inline void psx_idle_reset_pattern() {
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
}

inline void psx_idle_mark(u64 now, u64 stores, u64 mmio) {
    s_idle_last_cycle = now;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
    s_idle_last_io = g_mmio_access_count;
}

// Notes check point pc (the gates passed, at cycle now with the store and I/O-effect counts
// given): another point inside a pass of the tracked loop is counted; a new point, or one
// reached after a store or an I/O effect, is tracked from here. Returns false, having changed
// nothing, when the tracked point came back after a quiet pass: that pass is for the caller to
// compare.
[[gnu::always_inline]] inline bool psx_idle_track(u32 pc, u64 now, u64 stores, u64 mmio) {
    const bool quiet = stores == s_idle_last_stores && mmio == s_idle_last_mmio;
    if (pc != s_idle_pc && s_idle_pc != 0 && quiet && s_idle_between < PSX_IDLE_BETWEEN_MAX &&
        now - s_idle_last_cycle <= PSX_IDLE_PERIOD_MAX) {
        // Nothing the guest can see has changed since the tracked point, so the pass goes on
        // until that point comes back (or too long goes by, and this point is tracked instead).
        ++s_idle_between;
        return true;
    }
    if (pc != s_idle_pc || !quiet) {
        s_idle_between = 0;
        s_idle_pc = pc;
        s_idle_have_snap = 0;
        psx_idle_reset_pattern();
        psx_idle_mark(now, stores, mmio);
        return true;
    }
    return false;
}

// psx_idle_note_at_check's gates and common outcomes: true when the note is made (or the gates
// leave none to make); false, having changed nothing, when psx_idle_note_at_check must run
// (a self-check may be on, the tracker is to forget, or a quiet pass of the tracked point ended).
[[gnu::always_inline]] inline bool psx_idle_note_at_check_quick(u32 pc) {
    // Every gate is closed in an ordinary run: one test for all of them, their order after it.
    const bool gated = (g_ls_replay_active | g_idle_note_suppress | g_psx_call_bail | g_precise_mode | g_ls_mode) != 0 ||
                       g_psx_state_hooks.selfcheck_enabled != nullptr || pc == 0 || psx_netplay_active();
    if (gated) [[unlikely]] {
        if (g_psx_state_hooks.selfcheck_enabled) return false;
        if ((g_ls_replay_active | g_idle_note_suppress) != 0 || psx_netplay_active()) return true;
        if (pc == 0 || (g_psx_call_bail | g_precise_mode | g_ls_mode) != 0) return false;
    }
    return psx_idle_track(pc, psx_cycle_count, g_guest_store_count, g_mmio_effect_count);
}
