// Shared fixture of the guest-time tests: a clean clock, a context as start-up makes it and
// a deadline far enough away that nothing is serviced unless a test moves it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "core/check/cycle_scale.h"
#include "core/check/lockstep.h"
#include "core/cpu/cpu_state.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/time/pipeline.h"
#include "overlays/data_shards.h"
#include "savestate/boot_state.h"

namespace guest_time {

constexpr u64 kFarDeadline = 1000000000ull;

inline void reset_clock() {
    psx_cycles_reset_for_boot();
    g_psx_gcs_recip_q16 = 0x10000u;
    g_psx_gcs_frac = 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_ds_recording = 0;
    g_event_step_conservative = 0;
    g_boot_state_cpu_timing_restored = 0;
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    psx_icache_shadow_abort();
    psx_icache_reset();
    psx_next_service_cycle = kFarDeadline;
}

inline void fresh_cpu(CPUState &cpu) {
    std::memset(&cpu, 0, sizeof cpu);
    cpu.load_pending = PSX_LOAD_NONE;
}

// Guest cycles that f charges, batch and accumulator included.
template <class F>
u64 cost_of(F &&f) {
    const u64 before = psx_get_cycle_count();
    f();
    return psx_get_cycle_count() - before;
}

class GuestTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_clock();
        fresh_cpu(cpu);
    }
    void TearDown() override { reset_clock(); }

    CPUState cpu{};
};

}  // namespace guest_time
