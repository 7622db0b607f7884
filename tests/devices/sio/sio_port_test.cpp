// Byte timing, ACK and IRQ 7, the transmit buffer and routing between pad and card, on a
// clock driven only by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/devices_test_seams.h"
#include "devices/sio/memcard.h"
#include "sio_harness.h"
#include "support.h"

using namespace siotest;

namespace {

// Starts each test with a fresh port and a pad in port 0. The exchange count is not reset with the
// port, so the starting value is kept and tests look at the difference.
class SioPort : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_port();
        sio_set_pad_connected(0, 1);
        seq0_ = sio_get_seq();
    }
    // Uses the peek instead of a guest read of STAT, because the number of guest reads decides how
    // long the ACK bit stays visible.
    static u32 stat() { return sio_peek_stat(); }
    // Bytes exchanged since the test began (the count survives port start-up).
    u32 exchanged() const { return sio_get_seq() - seq0_; }
    u32 seq0_ = 0;
};

// Follows one byte through both phases: 1,088 cycles of shifting, then 170 until the ACK, 1,258 in
// total. Each edge is checked one cycle early and again on the cycle itself.
TEST_F(SioPort, ByteTakes1088CyclesAndTheAckRaisesIrq7At1258) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    sio_write(DATA, 0x01);
    EXPECT_EQ(stat() & 0x5u, 0u);
    // The answer is the time to the port's next event, here the end of the shift, not the 1,258
    // cycles to the interrupt itself.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    sio_advance(1087);
    EXPECT_EQ(sio_read(STAT) & 0x5u, 0u) << "TX still shifting one cycle early";
    sio_advance(1);
    // Bits 0 and 2 (transmitter ready and idle) come back together with bit 1 (a received byte is
    // waiting).
    EXPECT_EQ(sio_read(STAT) & 0x7u, 0x7u);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
    sio_advance(169);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_EQ(stat() & 0x80u, 0u) << "the ACK level shows only when the ACK fires";
    sio_advance(1);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
    // All ones means that no event is pending.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);

    // The ACK bit is seen by exactly two status reads; the interrupt bit stays.
    EXPECT_EQ(sio_read(STAT) & 0x280u, 0x280u);
    EXPECT_EQ(sio_read(STAT) & 0x280u, 0x280u);
    EXPECT_EQ(sio_read(STAT) & 0x280u, 0x200u);
}

// The count of remaining visible reads must drop to 0 along with the bits, or a later status read
// could still show the ACK. The write repeats the select bits so that bit 4 is the only change.
TEST_F(SioPort, ControlBit4ClearsAckAndInterruptBits) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    sio_write(DATA, 0x01);
    sio_advance(1258);
    ASSERT_EQ(stat() & 0x280u, 0x280u);
    sio_write(CTRL, CTRL_SELECT_PORT1 | 0x10);
    EXPECT_EQ(stat() & 0x280u, 0u);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 0);
}

// 0x0003 is the usual select value without the ACK interrupt enable, 0x1000. The ACK level still
// shows in bit 7, but neither status bit 9 nor I_STAT is set.
TEST_F(SioPort, NoInterruptWithoutAckEnableAtWriteOrFire) {
    sio_write(CTRL, 0x0003);
    sio_write(DATA, 0x01);
    sio_advance(1258);
    EXPECT_EQ(stat() & 0x280u, 0x80u);
    EXPECT_EQ(i_stat & 0x80u, 0u);
}

// The second byte waits in the buffer and starts when the first one ends, so it completes at 2 x
// 1,088 = 2,176 cycles. The last 10,000 cycles would be time enough for the third byte, and the
// count stays at 2.
TEST_F(SioPort, BackToBackBytesAre1088CyclesApartAndAThirdIsDropped) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    sio_write(DATA, 0x01);
    sio_write(DATA, 0x42);
    EXPECT_EQ(stat() & 0x4u, 0u);
    sio_write(DATA, 0x00);  // one shifting, one waiting: dropped
    sio_advance(1088);
    EXPECT_EQ(exchanged(), 1u);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
    sio_advance(1087);
    EXPECT_EQ(exchanged(), 1u);
    sio_advance(1);
    EXPECT_EQ(exchanged(), 2u);
    EXPECT_EQ(sio_read(DATA), 0x41u);
    sio_advance(10000);
    EXPECT_EQ(exchanged(), 2u);
}

TEST_F(SioPort, ShiftCompletionOnTheAckCycleIsExchangedFirst) {
    // Put a shifting byte and a scheduled ACK on the same cycle through a state block.
    sio_write(CTRL, CTRL_SELECT_PORT1);
    // Register writes would always leave the ACK 170 cycles behind its byte, so the tie is made by
    // patching a saved block. memcpy is used because the offsets, such as 475, are not aligned.
    std::vector<u8> block(sio_snapshot_bytes());
    sio_snapshot_write(block.data());
    auto put32 = [&](u32 off, u32 v) { std::memcpy(block.data() + off, &v, 4); };
    put32(475, 1);          // timing active
    put32(479, 1);          // shift active
    block[483] = 0x55;      // shift byte: nobody answers it, so it schedules no ACK
    put32(484, 100);        // shift remaining
    put32(501, 1);          // ACK scheduled
    put32(505, 100);        // ACK remaining
    put32(509, 1);          // with interrupt
    ASSERT_EQ(sio_snapshot_read(block.data(), static_cast<u32>(block.size())), 1);
    sio_advance(100);
    // Had the ACK fired first, the exchange would have cleared its level again.
    EXPECT_EQ(stat() & 0x80u, 0x80u);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
    // 0xFF here shows that the byte was exchanged as well, so both events did happen within the
    // 100 cycles.
    EXPECT_EQ(sio_peek_rx_data(), 0xFFu);
}

// I_STAT bit 7 belongs to this port. 0x7F leaves it out, so the byte in flight is not counted as
// an event; a mask with all bits set brings back the 1,088.
TEST_F(SioPort, MaskedPortReportsNoEventEvenWithAByteInFlight) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    sio_write(DATA, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 1088u);
}

// 0x1002 keeps select and the ACK interrupt but lacks bit 0, TX enable. The status goes on reading
// ready and idle, and 5,000 cycles, more than four byte times, bring no exchange.
TEST_F(SioPort, DataWriteWithTxDisabledSendsNothing) {
    sio_write(CTRL, 0x1002);
    sio_write(DATA, 0x01);
    EXPECT_EQ(stat() & 0x5u, 0x5u);
    sio_advance(5000);
    EXPECT_EQ(exchanged(), 0u);
}

// 0x0040 is the port reset; 0x0002 keeps select but drops TX enable. Waiting 5,000 cycles goes
// well past 1,258, so a surviving byte or its ACK would show in the count or in I_STAT.
TEST_F(SioPort, PortResetAndTxDisableCancelTheByteInFlight) {
    for (u32 ctrl : {0x0040u, 0x0002u}) {
        fresh_port();
        // Taken again in each round, because fresh_port() does not reset the count.
        seq0_ = sio_get_seq();
        sio_write(CTRL, CTRL_SELECT_PORT1);
        sio_write(DATA, 0x01);
        sio_write(CTRL, ctrl);
        EXPECT_EQ(stat() & 0x5u, 0x5u) << ctrl;
        sio_advance(5000);
        EXPECT_EQ(exchanged(), 0u) << ctrl;
        EXPECT_EQ(i_stat, 0u) << ctrl;
    }
}

// 0x55 addresses neither pad nor card. The 0x42 after it, a poll command when it follows 0x01,
// then goes unanswered too.
TEST_F(SioPort, UnansweredByteReadsFFWithoutAck) {
    const auto r = transaction({0x55, 0x42});
    EXPECT_EQ(r, (std::vector<Reply>{{0xFF, false}, {0xFF, false}}));
    EXPECT_EQ(i_stat, 0u);
}

// Card routing needs a card: one in a temporary folder.
class SioCardRouting : public SioPort {
protected:
    void SetUp() override {
        // The port is initialised first and the card put in afterwards.
        SioPort::SetUp();
        memcard_init_slots(dir_.path().c_str(), nullptr);
    }
    // Runs before the fixture's members are destroyed, so the card is taken out while its folder
    // still exists.
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    qmtest::TempDir dir_;
};

// The next command must begin from its first reply, not in the middle of the read. Its second
// reply byte is the card's FLAG, still 0x08.
TEST_F(SioCardRouting, ReleasingSelectMidReadAbandonsItAndKeepsTheFlag) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange_all({0x81, 0x52, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(sio_card_protocol_active());
    sio_write(CTRL, 0);
    EXPECT_FALSE(sio_card_protocol_active());
    const auto r = transaction({0x81, 0x53, 0x00, 0x00});
    EXPECT_EQ(rx_of(r), (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D}));
}

TEST_F(SioCardRouting, PadAddressByteInsideACardReadIsCardData) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    // Ten bytes bring the read up to its data. Sector 0 begins with "MC", so the two 0x01 bytes
    // must fetch 0x4D and 0x43 rather than wake the pad.
    exchange_all({0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const Reply r = exchange(0x01);  // first data byte of sector 0
    EXPECT_EQ(r, (Reply{0x4D, true}));
    EXPECT_EQ(exchange(0x01), (Reply{0x43, true}));
    sio_write(CTRL, 0);
}

// The missing ACK on the last card reply marks the end of the command. From there 0x01 is an
// address again, even though select was never released in between.
TEST_F(SioCardRouting, AfterACardCommandAPadAddressSelectsThePad) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    const auto card = exchange_all({0x81, 0x53, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(card.back(), (Reply{0x80, false}));
    EXPECT_EQ(rx_of(exchange_all({0x01, 0x42, 0x00, 0x00, 0x00})), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
    sio_write(CTRL, 0);
}

TEST(SioSyncPadMode, ExchangesAtOnceAndAcksAfter1258Cycles) {
    // The variable is set for a child process, so the mode does not reach the other tests. Each
    // check returns its own exit code, which tells which one failed.
    const auto r = qmtest::run_in_child({{"PSX_SIO_PAD_SYNC_RX", "1"}}, [] {
        sio_reset_env_cache();
        fresh_port();
        sio_set_pad_connected(0, 1);
        sio_write(CTRL, CTRL_SELECT_PORT1);
        const u32 seq0 = sio_get_seq();
        sio_write(DATA, 0x01);
        // The count and the received byte are already there straight after the write, with no time
        // advanced.
        if (sio_get_seq() != seq0 + 1 || sio_peek_rx_data() != 0xFF) return 1;
        // 0x85 covers the ACK level and both transmitter bits: all of them stay clear even though
        // the byte has been exchanged.
        if (sio_peek_stat() & 0x85) return 2;
        sio_advance(1257);
        if (i_stat & 0x80) return 3;
        sio_advance(1);
        if (!(i_stat & 0x80) || !(sio_peek_stat() & 0x80)) return 4;
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
