// Guest time of the QuillBIOS boot (its demo switches threads several times). The built-in
// unit applies the interlock steps of register-only runs as one batch add; the same image
// translated with every step taken on its own must boot to the same demo results in exactly as
// many guest cycles, in the plain mode (where the batch adds happen) and in exact mode (where
// they never do). Both modes take the same guest time: cycles still batched when a thread
// switch leaves the native frames are charged, as exact mode charges them at once.
#include <gtest/gtest.h>

#include "core/bios/bios_backend.h"
#include "core/cpu/scheduler.h"
#include "core/time/cycles.h"
#include "host/headless_boot.h"
#include "quillbios_expect.h"

extern "C" const PSXBiosBackend QuillBIOS_psx_bios_backend;
extern "C" const PSXBiosBackend QuillBIOSStepwise_psx_bios_backend;

namespace {

using namespace quillbios_test;

u64 boot_cycles(const PSXBiosBackend *b, s32 exact) {
    const s32 saved = g_event_step_conservative;
    g_event_step_conservative = exact;
    CPUState cpu;
    headless_boot(&cpu, QM_QUILLBIOS_IMAGE, b);
    psx_scheduler_run(&cpu);
    g_event_step_conservative = saved;
    EXPECT_EQ(cpu.pc, 0u);
    expect_demo_results(true);
    return psx_get_cycle_count();
}

TEST(QuillBiosCycles, GatheredStepsChargeWhatSingleStepsCharge) {
    u64 cycles[2] = {};
    for (const s32 exact : {0, 1}) {
        SCOPED_TRACE(exact ? "exact mode" : "plain mode");
        cycles[exact] = boot_cycles(&QuillBIOS_psx_bios_backend, exact);
        EXPECT_EQ(boot_cycles(&QuillBIOSStepwise_psx_bios_backend, exact), cycles[exact]);
        // Once more: every boot starts from the same state.
        EXPECT_EQ(boot_cycles(&QuillBIOS_psx_bios_backend, exact), cycles[exact]);
    }
    EXPECT_EQ(cycles[1], cycles[0]) << "exact mode and the plain mode";
}

}  // namespace
