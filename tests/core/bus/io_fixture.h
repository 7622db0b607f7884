// Shared fixture of the I/O tests: one machine booted per process with a synthetic ROM,
// a clean clock and interrupt controller per test, NTSC timing, no deadline in reach, and
// the device doubles reset to idle.
#pragma once
#include <gtest/gtest.h>

#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/cycle_scale.h"
#include "core/check/lockstep.h"
#include "core/core_test_seams.h"
#include "core/cpu/cpu_state.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"
#include "device_doubles/device_doubles.h"
#include "diag/debug_server.h"
#include "support.h"

namespace io_test {

constexpr u64 kFarDeadline = 1000000000ull;

inline u32 rom_word(unsigned index) { return 0x5A000000u ^ (index * 0x9E3779B1u); }

inline CPUState &machine() {
    static CPUState cpu{};
    static const bool booted = [] {
        qmtest::boot_machine(cpu, qmtest::make_rom(rom_word));
        return true;
    }();
    (void)booted;
    return cpu;
}

inline u32 &cause() { return machine().cop0[PSX_COP0_CAUSE]; }

class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        CPUState &cpu = machine();
        dev_doubles::reset();
        psx_cycles_reset_for_boot();
        g_psx_gcs_recip_q16 = 0x10000u;
        g_psx_gcs_frac = 0;
        g_ls_mode = 0;
        g_ls_replay_active = 0;
        g_event_step_conservative = 0;
        g_plp_cycle_diag = 1;
        g_plp_svc_calls = 0;
        psx_video_timing_set_pal(0);
        psx_set_midframe_audio_pump(nullptr);
        // Binding the machine installs the guest cycle profiler; deadlines here are the devices'.
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        cpu.cop0[PSX_COP0_CAUSE] = 0;
        psx_next_service_cycle = kFarDeadline;
        // Every device advanced and asked in every stretch: the tests script each device's
        // events; the lazy devices' own test switches this off.
        psx_devices_set_polled(1);
        dev_doubles::clear_calls();
    }
    void TearDown() override {
        psx_devices_set_polled(0);
        psx_cycles_reset_for_boot();
        psx_video_timing_set_pal(0);
        psx_set_midframe_audio_pump(nullptr);
    }
};

}  // namespace io_test
