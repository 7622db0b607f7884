// Guest programs cross-compiled from C and assembly, run headless through the scheduler, the
// dispatcher and RAM-code dispatch.
#include <zlib.h>

#include "core/time/scheduled_events.h"
#include "interp_fixture.h"
#include "widescreen/ws_sites.h"

namespace interp_test {
namespace {

constexpr u32 kDone = 0x600DC0DEu;
constexpr u64 kFrameCycles = 564480u;  // one NTSC frame of guest time

TEST_F(InterpTest, CrcProgramMatchesTheHostCrc) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("crc"));
    ASSERT_FALSE(exe.payload.empty());
    // From the entry and from reset; the second run with the widescreen and precision hooks on
    // (their inert answers must leave every result as the guest computes it).
    for (bool from_reset : {false, true}) {
        m.boot(from_reset ? exe.entry : 0);
        m.load(exe, from_reset);
        g_ws_interp_hooks_active = from_reset ? 1 : 0;
        const u64 aborts = g_dirty_ram_aborts;
        m.run();
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(m.mailbox(1), kDone);
        unsigned char buffer[4096];
        for (unsigned i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<unsigned char>(i * 7u + (i >> 8));
        EXPECT_EQ(m.mailbox(0), static_cast<u32>(crc32(0, buffer, sizeof buffer))) << "from reset: " << from_reset;
        EXPECT_EQ(g_dirty_ram_aborts, aborts) << "no unsupported instruction met";
    }
    g_ws_interp_hooks_active = 0;
}

TEST_F(InterpTest, InterruptProgramCountsFiveVerticalBlanks) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("irq"));
    ASSERT_FALSE(exe.payload.empty());
    m.boot();
    m.load(exe);
    const u64 vblanks = g_vblank_deliver_count;
    const u64 aborts = g_dirty_ram_aborts;
    m.run();
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(m.mailbox(1), kDone);
    EXPECT_EQ(m.mailbox(0), 5u);
    EXPECT_EQ(g_vblank_deliver_count - vblanks, 5u);
    EXPECT_GE(psx_get_cycle_count(), 4 * kFrameCycles);
    EXPECT_EQ(g_dirty_ram_aborts, aborts);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 1u, 0u) << "interrupts are off again";
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & (1u << 22), 0u) << "BEV cleared";
}

}  // namespace
}  // namespace interp_test
