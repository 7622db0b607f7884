// Emberwatch's interrupts keep their guest cycles whichever way the devices are serviced: over
// the boot, the opening movie and its game loop (1,800 vertical blanks, with waits skipped as a
// player's run skips them), every interrupt is raised, and every acknowledge of one is written,
// at the same cycle when the devices are advanced in every stretch and when the CD-ROM and the
// root counters are advanced only when they are touched or their own event is due.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus/mmio.h"
#include "core/check/device_trace.h"
#include "core/core_test_seams.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "diag/debug_server.h"
#include "title_machine.h"

namespace {

using namespace title_test;

#ifdef QM_SANITIZED
constexpr unsigned long kFrames = kBootFrames + 120;
#else
constexpr unsigned long kFrames = 1800;
#endif

struct IrqEvent {
    u64 cycle;
    u32 kind;  // 0 raised (value: the line), 1 I_STAT written (value: the pattern)
    u32 value;
    bool operator==(const IrqEvent &) const = default;
};

std::vector<IrqEvent> s_acks;
bool s_recording = false;

std::vector<IrqEvent> run_recorded(bool polled) {
    psx_devices_set_polled(polled ? 1 : 0);
    g_idle_skip_enabled = 1;
    s_acks.clear();
    device_trace_reset();
    device_trace_arm(1);
    debug_server_arm_hooks();  // the I/O write trace below, as the debug server's start arms it
    s_recording = true;
    CPUState cpu;
    RunOptions o;
    o.frames = kFrames;
    EXPECT_TRUE(run(cpu, o));
    s_recording = false;
    device_trace_arm(0);
    std::vector<DeviceRecord> raised(kDeviceRingRecords);
    raised.resize(device_trace_get(raised.data(), kDeviceRingRecords));
    EXPECT_LT(device_trace_total(), static_cast<u64>(kDeviceRingRecords)) << "the ring dropped raises";
    std::vector<IrqEvent> all;
    for (const DeviceRecord &r : raised) all.push_back({r.cycle, 0, r.source});
    // Raises and acknowledges interleave by cycle; within a cycle each keeps its order.
    std::vector<IrqEvent> merged;
    size_t a = 0;
    for (const IrqEvent &e : all) {
        while (a < s_acks.size() && s_acks[a].cycle < e.cycle) merged.push_back(s_acks[a++]);
        merged.push_back(e);
    }
    while (a < s_acks.size()) merged.push_back(s_acks[a++]);
    return merged;
}

TEST(TitleTiming, InterruptsAreRaisedAndAcknowledgedAtTheSameCyclesAsWithEveryDeviceAdvancedAlways) {
    const std::vector<IrqEvent> polled = run_recorded(true);
    const std::vector<IrqEvent> lazy = run_recorded(false);
    psx_devices_set_polled(0);
    g_idle_skip_enabled = -1;
    // A run that reached the game loop raised thousands (vertical blanks, CD-ROM, DMA).
    ASSERT_GT(polled.size(), 2u * kFrames);
    ASSERT_EQ(polled.size(), lazy.size());
    for (size_t i = 0; i < polled.size(); ++i) {
        ASSERT_EQ(polled[i], lazy[i]) << "event " << i << ": polled " << polled[i].kind << "/" << polled[i].value
                                      << " at " << polled[i].cycle << ", lazy " << lazy[i].kind << "/"
                                      << lazy[i].value << " at " << lazy[i].cycle;
    }
}

}  // namespace

// Every I/O write passes here (the debug server's write trace); I_STAT writes are acknowledges.
extern "C" void __real_debug_server_trace_mmio_write(u32 phys, u32 value, u32 width);
extern "C" void __wrap_debug_server_trace_mmio_write(u32 phys, u32 value, u32 width) {
    if (s_recording && phys >= 0x1F801070u && phys < 0x1F801074u)
        s_acks.push_back({psx_get_cycle_count(), 1, value << ((phys & 3u) * 8u)});
    __real_debug_server_trace_mmio_write(phys, value, width);
}
