// The device trace over a headless guest run: the interrupt program waits for five vertical
// blanks while root counter 2, set up from the host, raises its target interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus/bus.h"
#include "core/check/device_trace.h"
#include "guest_harness/guest_harness.h"

namespace {

constexpr u32 kDone = 0x600DC0DEu;
constexpr u32 kVblank = 0, kTimer2 = 6;

TEST(DeviceTraceRun, RecordsEachVblankAndTimerInterruptInOrder) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("irq"));
    ASSERT_FALSE(exe.payload.empty());
    guest_harness::Machine m;
    m.boot();
    m.load(exe);
    // Counter 2 at system clock / 8 up to 0xFFFF, interrupt at the target, repeated.
    psx_host_write_half(0x1F801128u, 0xFFFFu);
    psx_host_write_half(0x1F801124u, (1u << 3) | (1u << 4) | (1u << 6) | (1u << 9));
    device_trace_arm(1);
    device_trace_reset();
    m.run();
    device_trace_arm(0);
    ASSERT_EQ(m.mailbox(1), kDone);

    std::vector<DeviceRecord> recs(4096);
    recs.resize(device_trace_get(recs.data(), static_cast<u32>(recs.size())));
    std::vector<u64> vblank, timer;
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].seq, i);
        if (i) {
            EXPECT_GE(recs[i].cycle, recs[i - 1].cycle) << "records in the order raised";
        }
        if (recs[i].source == kVblank) vblank.push_back(recs[i].cycle);
        if (recs[i].source == kTimer2) timer.push_back(recs[i].cycle);
    }
    // The program stops after the fifth delivered vertical blank. Each one is two records at
    // one cycle: the vblank event's note and the GPU tick's raise of line 0.
    ASSERT_EQ(vblank.size(), 10u);
    for (size_t i = 0; i < vblank.size(); i += 2) EXPECT_EQ(vblank[i], vblank[i + 1]) << "vblank " << i / 2;
    for (size_t i = 0; i < 5; ++i) vblank[i] = vblank[2 * i];
    vblank.resize(5);
    ASSERT_GE(timer.size(), 3u);
    for (size_t i = 1; i < timer.size(); ++i) EXPECT_NEAR(double(timer[i] - timer[i - 1]), 65536.0 * 8, 64.0);
    for (size_t i = 1; i < vblank.size(); ++i) EXPECT_NEAR(double(vblank[i] - vblank[i - 1]), 564480.0, 4096.0);
}

}  // namespace
