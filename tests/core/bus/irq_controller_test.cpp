// The interrupt controller: I_STAT raises, the Cause IP2 invariant, and the guest's
// acknowledge and mask writes through the I/O window.
#include "io_fixture.h"

namespace {

using io_test::cause;
using io_test::IoTest;

TEST_F(IoTest, Ip2FollowsPendingAndEnabledLinesOnly) {
    psx_irq_raise(3, 0x88);
    EXPECT_EQ(i_stat, 1u << 3);
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);
    const auto traced = dev_doubles::calls_of("device_trace_note");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].addr, 3u);
    EXPECT_EQ(traced[0].value, 0x88u);

    mmio_write32(0x1F801074, 1u << 3);  // enabling the pending line raises IP2 at once
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
    mmio_write32(0x1F801070, ~(1u << 3));  // acknowledged: IP2 drops again
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);

    // I_STAT bits above the eleven lines never make an interrupt pending.
    i_stat = 0xFFFFF800u;
    mmio_write32(0x1F801074, 0xFFFFFFFFu);
    EXPECT_EQ(i_mask, 0x7FFu);
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);
    psx_irq_raise(32 + 9, 0);  // the line number is taken modulo 32
    EXPECT_NE(i_stat & (1u << 9), 0u);
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
}

TEST_F(IoTest, GuestSoftwareInterruptBitsSurviveEveryRefresh) {
    cause() = 0x300u;  // software interrupts 0 and 1, set by the guest
    i_mask = 1u;
    psx_irq_raise(0, 0);
    EXPECT_EQ(cause(), 0x700u);
    mmio_write16(0x1F801070, 0);
    EXPECT_EQ(cause(), 0x300u);
    psx_irq_set_cause_ptr(&cause());
    EXPECT_EQ(cause(), 0x300u);
}

TEST_F(IoTest, WithoutACausePointerARaiseOnlySetsIStat) {
    const u32 before = cause();
    psx_irq_set_cause_ptr(nullptr);
    i_mask = 0x7FFu;
    psx_irq_raise(2, 0);
    EXPECT_EQ(i_stat, 1u << 2);
    EXPECT_EQ(psx_irq_refresh_cause_ip2(), nullptr);
    EXPECT_EQ(cause(), before);
    psx_irq_set_cause_ptr(&cause());  // registering refreshes at once
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
}

TEST_F(IoTest, IStatAcknowledgeByWidthAndLane) {
    const struct {
        const char *what;
        u32 width;
        u32 addr;
        u32 value;
        u32 before;
        u32 after;
        u64 vblank_acks;
    } rows[] = {
        {"word, clear bit 0", 4, 0x1F801070, 0xFFFFFFFEu, 0x7FFu, 0x7FEu, 1},
        {"word, bit 0 already clear", 4, 0x1F801070, 0xFFFFFFFEu, 0x7FEu, 0x7FEu, 0},
        {"upper half covers no line", 2, 0x1F801072, 0x0000u, 0x7FFu, 0x7FFu, 0},
        {"lower half", 2, 0x1F801070, 0xFBFFu, 0x7FFu, 0x3FFu, 0},
        {"byte 1 clears lines 8-10", 1, 0x1F801071, 0x00u, 0x7FFu, 0x0FFu, 0},
        {"byte 0 clears lines 0-7", 1, 0x1F801070, 0x00u, 0x7FFu, 0x700u, 1},
        {"high bits survive a word ack", 4, 0x1F801070, 0u, 0xFFFFF801u, 0xFFFFF800u, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        i_stat = r.before;
        const u64 acks = g_vblank_ack_count;
        if (r.width == 4) mmio_write32(r.addr, r.value);
        else if (r.width == 2) mmio_write16(r.addr, r.value);
        else mmio_write8(r.addr, r.value);
        EXPECT_EQ(i_stat, r.after);
        EXPECT_EQ(g_vblank_ack_count - acks, r.vblank_acks);
    }
}

TEST_F(IoTest, ByteMaskWriteMergesItsLaneAndIsTraced) {
    i_mask = 0x6FFu;  // bits 0-7, 9 and 10
    g_debug_current_func_addr = 0x80012340u;
    int idx_before = 0, count_before = 0;
    memory_get_imask_trace(&idx_before, &count_before);
    const u32 set7 = memory_get_imask_bit7_set_count();

    mmio_write8(0x1F801075, 0x01);
    EXPECT_EQ(i_mask, 0x1FFu);  // bits 0-7 kept, bit 8 set, bits 9 and 10 cleared

    int idx = 0, count = 0;
    const ImaskTraceRecord *trace = memory_get_imask_trace(&idx, &count);
    EXPECT_EQ(count, count_before + 1);
    EXPECT_EQ(idx, (idx_before + 1) % static_cast<int>(PSX_IMASK_TRACE_SIZE));
    const ImaskTraceRecord &rec = trace[idx_before];
    EXPECT_EQ(rec.before, 0x6FFu);
    EXPECT_EQ(rec.after, 0x1FFu);
    EXPECT_EQ(rec.width, 8);
    EXPECT_EQ(rec.func, 0x80012340u);
    EXPECT_EQ(rec.bit7_set, 0);
    EXPECT_EQ(rec.bit7_cleared, 0);
    const auto handoff = dev_doubles::calls_of("sio_card_handoff_on_imask");
    ASSERT_EQ(handoff.size(), 1u);
    EXPECT_EQ(handoff[0].value, (0x6FFu << 16) | 0x1FFu);

    // Bit 7 edges are counted and flagged; a 16-bit write to the upper half changes nothing.
    const u32 cleared7 = memory_get_imask_bit7_clear_count();
    mmio_write16(0x1F801074, 0x0100);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set7);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), cleared7 + 1);
    EXPECT_EQ(trace[(idx_before + 1) % PSX_IMASK_TRACE_SIZE].bit7_cleared, 1);
    mmio_write16(0x1F801076, 0xFFFF);
    EXPECT_EQ(i_mask, 0x100u);
    mmio_write32(0x1F801074, 0x80u);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set7 + 1);
    g_debug_current_func_addr = 0;
}

}  // namespace
