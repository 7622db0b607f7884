// The port's own traffic records: card transactions, the card handoff log, the byte and
// IRQ rings, the audit and the getters, driven through the registers as the guest does.
// The records are never cleared, so checks are made relative to their state before a step,
// except where a fresh process is needed to see a first-time change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/bus/mmio.h"
#include "util/debug_rings.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio_diag.h"
#include "sio_harness.h"
#include "support.h"

using namespace siotest;

namespace {

// 10 + 128 + 2 = 140 bytes, the length the transaction records must show for a complete read.
std::vector<u8> read_cmd(u16 sector) {
    std::vector<u8> tx = {0x81, 0x52, 0x00, 0x00, static_cast<u8>(sector >> 8), static_cast<u8>(sector), 0, 0, 0, 0};
    tx.resize(tx.size() + 128 + 2, 0x00);
    return tx;
}

// The data and the checksum stay zero, which is a correct checksum only when both sector bytes are
// equal. For sector 0x0010 it would have to be 0x10, so that write runs to its end without being
// valid. SIO_TXN_SUCCESS in its record therefore means that the exchange completed, not that the
// sector was stored.
std::vector<u8> write_cmd(u16 sector) {
    std::vector<u8> tx(6 + 128 + 4, 0x00);
    const u8 head[6] = {0x81, 0x57, 0x00, 0x00, static_cast<u8>(sector >> 8), static_cast<u8>(sector)};
    std::copy(head, head + 6, tx.begin());
    return tx;
}

// Cuts an exchange short so that it can be abandoned midway. n must not exceed the size of v.
std::vector<u8> first(const std::vector<u8> &v, size_t n) { return std::vector<u8>(v.begin(), v.begin() + n); }

// The index names the slot to be written next, so the newest record lies one before it. Adding the
// ring size first keeps the unsigned subtraction from wrapping when the index is 0. The record is
// returned by value, so later traffic cannot change it. It means something only once a transaction
// has closed.
SioCardTxnRecord last_txn() {
    const SioCardTxnRecord *buf = nullptr;
    u32 idx = 0;
    sio_get_card_txns(&buf, &idx, nullptr);
    return buf[(idx + SIO_TXN_RING - 1) % SIO_TXN_RING];
}

// Counts closed transactions: it moves on when an exchange ends, not when it begins.
u32 txn_seq() { return sio_get_card_txns(nullptr, nullptr, nullptr); }

// The running total rather than the ring index, so differences stay right after the ring has
// wrapped.
u32 handoff_count() {
    u32 count = 0;
    sio_get_card_handoff(nullptr, &count);
    return count;
}

SioCardHandoffRecord last_handoff() {
    u32 idx = 0;
    const SioCardHandoffRecord *ring = sio_get_card_handoff(&idx, nullptr);
    return ring[(idx + SIO_HANDOFF_RING - 1) % SIO_HANDOFF_RING];
}

u32 irq_seq() { return sio_get_irq_ring(nullptr, nullptr); }

SioIrqRecord last_irq() {
    const SioIrqRecord *buf = nullptr;
    u32 idx = 0;
    sio_get_irq_ring(&buf, &idx);
    return buf[(idx + SIO_IRQ_RING - 1) % SIO_IRQ_RING];
}

// The port's state in its save-state form. Two blocks can be compared to show that nothing
// changed, and an edited block can be restored to reach a state that is hard to drive through the
// registers.
std::vector<u8> sio_block() {
    std::vector<u8> b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

// Runs body in a newly started copy of this test program, so records that are never cleared
// start from zero there. body returns an empty text on success, else what went wrong.
void in_fresh_process(const std::function<std::string()> &body) {
    // The threadsafe style starts the program again and runs this test up to the EXPECT_EXIT, so
    // SetUp has already run in the child when body starts. The fast style would only fork and
    // inherit the parent's rings and counters.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A gtest check that fails inside the child does not count in the parent. The outcome
    // therefore travels as the exit code, with the text on stderr for gtest to show. _Exit leaves
    // without running TearDown or any destructors.
    EXPECT_EXIT(
        {
            const std::string bad = body();
            std::fputs(bad.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(bad.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Returns an empty text when the values agree, so a body can append many results and still return
// an empty text if all of them passed.
std::string differ(const char *what, u64 got, u64 want) {
    if (got == want) return {};
    char line[160];
    std::snprintf(line, sizeof line, "%s: got %llu, want %llu\n", what, static_cast<unsigned long long>(got),
                  static_cast<unsigned long long>(want));
    return line;
}

// The rings are recorded as they are while the debug server, their reader, runs.
class SioDiag : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is global to the process, so TearDown turns it off again for the tests that
        // follow.
        psx_debug_rings_enable(1);
        fresh_port();
        memcard_init_slots(dir_.path().c_str(), nullptr);
    }
    void TearDown() override {
        memcard_init_slots(nullptr, nullptr);
        psx_debug_rings_enable(0);
    }

    qmtest::TempDir dir_;
};

// Each step leaves the card's live command and sector behind, so the steps also show that a
// transaction takes neither from the exchange before it.
TEST_F(SioDiag, CardTransactionsCloseWithTheirReason) {
    struct Case {
        const char *name;
        std::function<std::vector<Reply>()> drive;
        // The expected end reason, the card protocol state in which the exchange ended, and the
        // command byte.
        u8 reason, terminal, cmd;
        // The sector is 0xFFFF when the exchange never named one, as with identify or an unknown
        // command.
        u16 bytes, sector;
        int aborted = -1;  // an abandoned busy exchange counts as an abort: the control value written, else -1
    };
    const std::vector<Case> cases = {
        {"complete read", [] { return transaction(read_cmd(0x0123)); }, SIO_TXN_SUCCESS, 12, 0x52, 140, 0x0123},
        {"port reset during a write",
         [] {
             sio_write(CTRL, CTRL_SELECT_PORT1);
             // 20 bytes are the six header bytes and 14 of data, so the sector is already known
             // when the reset comes.
             auto r = exchange_all(first(write_cmd(0x0045), 20));
             sio_write(CTRL, 0x0040);
             // The control write that ends the exchange produces no reply, so the replies still
             // match the record's byte count one to one.
             return r;
         },
         SIO_TXN_ABORT_RESET, 14, 0x57, 20, 0x0045, 0x0040},
        {"identify", [] { return transaction({0x81, 0x53, 0, 0, 0, 0, 0, 0}); }, SIO_TXN_SUCCESS, 22, 0x53, 8, 0xFFFF},
        {"select released during a read",
         [] {
             sio_write(CTRL, CTRL_SELECT_PORT1);
             // 50 bytes are the ten before the data and 40 of the data itself. Releasing the
             // select line then closes the record with a different reason than the port reset
             // does.
             auto r = exchange_all(first(read_cmd(0x0200), 50));
             sio_write(CTRL, 0);
             return r;
         },
         SIO_TXN_ABORT_OTHER, 10, 0x52, 50, 0x0200, 0x0000},
        {"unknown command", [] { return transaction({0x81, 0x99}); }, SIO_TXN_ABORT_BAD_CMD, 1, 0x99, 2, 0xFFFF},
        {"complete write on the second port", [] { return transaction(write_cmd(0x0010), 1); }, SIO_TXN_SUCCESS, 18,
         0x57, 138, 0x0010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the drive, because the counters run on from case to case and from earlier
        // tests.
        const u32 seq0 = txn_seq(), bytes0 = sio_get_seq(), aborts0 = sio_get_mc_abort_count();
        const std::vector<Reply> replies = c.drive();
        // Exactly one record per case: an exchange that closed twice or not at all would fail
        // here.
        ASSERT_EQ(txn_seq(), seq0 + 1);
        EXPECT_EQ(sio_get_mc_abort_count(), aborts0 + (c.aborted >= 0 ? 1 : 0));
        if (c.aborted >= 0) {
            EXPECT_EQ(sio_get_mc_abort_state(), c.terminal);
            EXPECT_EQ(sio_get_mc_abort_ctrl(), static_cast<u32>(c.aborted));
        }
        // Starts at 1, so the check fails if the getter leaves the value unwritten.
        u8 open = 1;
        sio_get_card_txns(nullptr, nullptr, &open);
        EXPECT_EQ(open, 0);
        EXPECT_EQ(sio_get_card_txn_live(), nullptr);
        const SioCardTxnRecord t = last_txn();
        // Records are numbered from zero, so a record carries the count as it stood before it
        // closed.
        EXPECT_EQ(t.txn_seq, seq0);
        EXPECT_EQ(t.end_reason, c.reason);
        EXPECT_EQ(t.terminal_state, c.terminal);
        EXPECT_EQ(t.cmd, c.cmd);
        EXPECT_EQ(t.bytes, c.bytes);
        EXPECT_EQ(t.sector, c.sector);
        // The expected slot is read from the case's name, so renaming the second-port case changes
        // what is checked.
        EXPECT_EQ(t.slot, std::strstr(c.name, "second port") ? 1 : 0);
        EXPECT_EQ(t.acks, 1) << "only the selection counts as answered";
        EXPECT_EQ(t.start_byte_seq, bytes0);
        // The end is inclusive: 140 bytes starting at sequence 1000 would end at 1139.
        EXPECT_EQ(t.end_byte_seq, bytes0 + c.bytes - 1);
        ASSERT_EQ(replies.size(), c.bytes);
        // Indexing the record is fine for these cases, since the longest has 140 bytes and a
        // record keeps 256.
        for (size_t i = 0; i < replies.size(); ++i) ASSERT_EQ(t.rx[i], replies[i].rx) << "byte " << i;
    }
}

TEST_F(SioDiag, SelectionOfAnEmptySlotEndsItsTransaction) {
    const MemcardSlotPaths paths = {nullptr, 1, nullptr, 0};
    memcard_init_slots(dir_.path().c_str(), &paths);
    const u32 seq0 = txn_seq();
    // Nothing answers the 0x81, so the transaction closes after that one byte. The two bytes that
    // follow neither extend it nor open another.
    transaction({0x81, 0x52, 0x00}, 1);
    ASSERT_EQ(txn_seq(), seq0 + 1);
    EXPECT_EQ(last_txn().slot, 1);
    EXPECT_EQ(last_txn().bytes, 1);
    EXPECT_EQ(last_txn().end_reason, SIO_TXN_ABORT_OTHER);
    // The next exchange on the other port is a transaction of its own.
    transaction(read_cmd(3));
    ASSERT_EQ(txn_seq(), seq0 + 2);
    EXPECT_EQ(last_txn().slot, 0);
    EXPECT_EQ(last_txn().bytes, 140);
    EXPECT_EQ(last_txn().end_reason, SIO_TXN_SUCCESS);
}

// No card exchange runs past ~140 bytes, so the long transaction is fed directly.
TEST_F(SioDiag, LongTransactionKeepsTheFirst256Pairs) {
    const u32 seq0 = txn_seq();
    sio_diag_txn_open(1);
    // The card state is 10 before and after each byte, so the transaction stays open. The byte
    // count goes on to 300 although only 256 pairs are stored.
    for (u32 i = 0; i < 300; ++i) sio_diag_txn_after_byte(static_cast<u8>(i), static_cast<u8>(~i), 10, 10, 0);
    const SioCardTxnRecord *live = sio_get_card_txn_live();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->bytes, 300);
    for (u32 i = 0; i < 256; ++i) {
        ASSERT_EQ(live->tx[i], static_cast<u8>(i));
        ASSERT_EQ(live->rx[i], static_cast<u8>(~i));
    }
    // Going from state 12 back to 0 is how a complete read ends, and that closes the record. This
    // last byte still counts, which makes 301.
    sio_diag_txn_after_byte(0x00, 0x47, 12, 0, 0);
    ASSERT_EQ(txn_seq(), seq0 + 1);
    EXPECT_EQ(last_txn().bytes, 301);
    EXPECT_EQ(last_txn().tx[255], 255);
    EXPECT_EQ(last_txn().end_reason, SIO_TXN_SUCCESS);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

// The handoff log is armed once per process and never disarmed; a fresh process shows the
// probe abort arming it. The 0x81 goes out without the select line, which would arm the log
// by itself.
TEST_F(SioDiag, ProbeAbortArmsTheHandoffLog) {
    in_fresh_process([] {
        std::string bad = differ("armed at start", sio_card_handoff_armed(), 0);
        // TX is enabled here while the select bit, 0x0002, stays clear. The card protocol still
        // takes the three bytes, as the record's length shows further down.
        sio_write(CTRL, 0x1001);
        exchange_all({0x81, 0x52, 0x00});
        bad += differ("armed by the bytes", sio_card_handoff_armed(), 0);
        // Sets the select bit only so that the next write can clear it. Dropping the line while
        // the card is still waiting for bytes is what aborts the probe and arms the log.
        sio_write(CTRL, 0x1003);
        sio_write(CTRL, 0x0000);
        const SioCardTxnRecord t = last_txn();
        bad += differ("transactions", txn_seq(), 1);
        bad += differ("reason", t.end_reason, SIO_TXN_ABORT_OTHER);
        bad += differ("bytes", t.bytes, 3);
        bad += differ("armed", sio_card_handoff_armed(), 1);
        bad += differ("records", handoff_count(), 1);
        const SioCardHandoffRecord h = last_handoff();
        bad += differ("kind", h.kind, SIO_HANDOFF_PROBE_ABORT);
        // The record names the command of the abandoned exchange, not the last byte sent, which
        // was 0x00.
        bad += differ("byte", h.byte, 0x52);
        bad += differ("card state", h.card_state, 3);
        return bad;
    });
}

TEST_F(SioDiag, ArmedHandoffLogRecordsMaskDataAndAcks) {
    // A 0x81 written with the select line set arms the log and is itself recorded; TX
    // disabled keeps it off the bus.
    sio_write(CTRL, 0x0002);
    // Taken after the control write, so that only the data write can account for the new record.
    u32 n0 = handoff_count();
    sio_write(DATA, 0x81);
    ASSERT_EQ(sio_card_handoff_armed(), 1);
    ASSERT_EQ(handoff_count(), n0 + 1);
    EXPECT_EQ(last_handoff().kind, SIO_HANDOFF_TX);
    EXPECT_EQ(last_handoff().byte, 0x81);
    sio_write(CTRL, 0);

    struct Write {
        u8 byte;
        bool recorded;
    };
    // The control register is 0 by now, so a byte is logged for its value alone: the card's select
    // byte and the three card commands are, while 0x01, which selects a pad, is not. The count is
    // taken again for each byte.
    for (const Write w : {Write{0x52, true}, Write{0x53, true}, Write{0x57, true}, Write{0x81, true},
                          Write{0x01, false}, Write{0x00, false}, Write{0x42, false}}) {
        n0 = handoff_count();
        sio_write(DATA, w.byte);
        EXPECT_EQ(handoff_count(), n0 + (w.recorded ? 1 : 0)) << std::hex << int(w.byte);
        if (w.recorded) {
            EXPECT_EQ(last_handoff().byte, w.byte);
        }
    }

    // An interrupt mask before and after a write. Only a change of bit 7, the controller and card
    // interrupt, should leave a record.
    struct Mask {
        u32 before, after;
        int kind;  // 0: no record
    };
    // 0x7FF to 0x77F clears bit 7 alone and is recorded. 0x080 to 0x0FF changes seven other bits
    // while bit 7 stays set, so it is not.
    for (const Mask m : {Mask{0x000, 0x080, SIO_HANDOFF_B7_SET}, Mask{0x080, 0x000, SIO_HANDOFF_B7_CLEAR},
                         Mask{0x7FF, 0x77F, SIO_HANDOFF_B7_CLEAR}, Mask{0x080, 0x0FF, 0}, Mask{0x001, 0x000, 0},
                         Mask{0x000, 0x000, 0}, Mask{0x100, 0x180, SIO_HANDOFF_B7_SET}}) {
        n0 = handoff_count();
        // The hook is called directly, without a register write, so the test stores the new mask
        // itself to keep the global in step with the arguments.
        i_mask = m.after;
        sio_card_handoff_on_imask(m.before, m.after);
        ASSERT_EQ(handoff_count(), n0 + (m.kind ? 1 : 0)) << std::hex << m.before << "->" << m.after;
        if (m.kind) {
            EXPECT_EQ(last_handoff().kind, m.kind);
            // Only the low 11 bits count, one for each of the console's interrupt sources.
            EXPECT_EQ(last_handoff().imask, m.after & 0x7FF);
        }
    }
    i_mask = 0;

    // A card ACK raising IRQ 7 adds a kind-5 record after the byte's own kind-4 record.
    sio_write(CTRL, CTRL_SELECT_PORT1);
    n0 = handoff_count();
    ASSERT_TRUE(exchange(0x81).ack);
    ASSERT_EQ(handoff_count(), n0 + 2);
    EXPECT_EQ(last_handoff().kind, SIO_HANDOFF_CARD_ACK);
    EXPECT_EQ(last_handoff().card_state, 1u);
    sio_write(CTRL, 0);

    // The count runs on while the index wraps.
    u32 idx0 = 0;
    sio_get_card_handoff(&idx0, &n0);
    // Even turns set bit 7 and odd turns clear it, so each of the 300 calls is an edge and adds a
    // record.
    for (int i = 0; i < 300; ++i) sio_card_handoff_on_imask(i & 1 ? 0x80 : 0, i & 1 ? 0 : 0x80);
    u32 idx = 0, count = 0;
    sio_get_card_handoff(&idx, &count);
    EXPECT_EQ(count, n0 + 300);
    // 300 records are one full turn of 256 and 44 more, so from index 0 the next slot would be 44,
    // while the count keeps the full 300.
    EXPECT_EQ(idx, (idx0 + 300) % 256);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

TEST_F(SioDiag, ByteRingWrapsAfterAMillionBytes) {
    in_fresh_process([] {
        sio_write(CTRL, 0x0001);
        // Bytes that select no device.
        auto byte = [](u32 i) { return static_cast<u8>(0x02 + i % 0x70); };
        // One byte more than the ring holds, so that the last record overwrites the first.
        for (u32 i = 0; i < SIO_TRACE_RING + 1; ++i) {
            sio_write(DATA, byte(i));
            // 1088 cycles let the byte finish before the next is written. Without the wait the
            // writes would run into a transfer still in progress.
            sio_advance(1088);
        }
        const SioTraceRecord *buf = nullptr;
        // Starts at a value the ring should not report here, so an index the getter failed to
        // write would be noticed.
        u32 idx = 99;
        const u32 seq = sio_get_trace(&buf, &idx);
        std::string bad = differ("seq", seq, SIO_TRACE_RING + 1);
        bad += differ("idx", idx, 1);
        bad += differ("oldest overwritten", buf[0].seq, SIO_TRACE_RING);
        bad += differ("its byte", buf[0].tx, byte(SIO_TRACE_RING));
        // Slot 0 now holds the newest byte, and slot 1 still holds the second one ever sent, which
        // has become the oldest.
        bad += differ("next oldest", buf[1].seq, 1);
        return bad;
    });
}

TEST_F(SioDiag, TraceRecordDescribesTheByte) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange(0x81);
    const SioTraceRecord *buf = nullptr;
    u32 idx = 0;
    sio_get_trace(&buf, &idx);
    const SioTraceRecord &r = buf[(idx + SIO_TRACE_RING - 1) % SIO_TRACE_RING];
    // The port's sequence counts the bytes done, so the newest record carries one less.
    EXPECT_EQ(r.seq, sio_get_seq() - 1);
    EXPECT_EQ(r.tx, 0x81);
    EXPECT_EQ(r.rx, 0xFF);
    EXPECT_EQ(r.mc_pre, 0);
    // The select byte takes the card protocol from idle to its first state and makes device 2, the
    // card, the active one.
    EXPECT_EQ(r.mc_post, 1);
    EXPECT_EQ(r.dev_pre, 0);
    EXPECT_EQ(r.dev_post, 2);
    EXPECT_EQ(r.ctrl, CTRL_SELECT_PORT1);
    EXPECT_EQ(r.abort, 0);
    sio_write(CTRL, 0);
}

TEST_F(SioDiag, EachIrq7AddsOneRecord) {
    sio_write(CTRL, CTRL_SELECT_PORT1);
    const u32 seq0 = irq_seq();
    const u32 byte_seq = sio_get_seq();
    // Another interrupt is already pending, which shows that IRQ 7 is added to i_stat and does not
    // replace it: 0x0001 becomes 0x0081. The assignment also clears a bit 7 left over from
    // earlier.
    i_stat = 0x0001;
    sio_write(DATA, 0x81);
    sio_advance(1088);
    EXPECT_EQ(irq_seq(), seq0) << "no interrupt before the ACK";
    // The acknowledge follows 170 cycles after the end of the byte, and the record repeats that
    // figure as its delay.
    sio_advance(170);
    ASSERT_EQ(irq_seq(), seq0 + 1);
    const SioIrqRecord r = last_irq();
    EXPECT_EQ(r.seq, seq0);
    EXPECT_EQ(r.i_stat_before, 0x0001u);
    EXPECT_EQ(r.i_stat_after, 0x0081u);
    EXPECT_EQ(r.byte_seq, byte_seq + 1) << "the sequence after the byte that scheduled the ACK";
    EXPECT_EQ(r.src, 1);
    EXPECT_EQ(r.slot, 0);
    EXPECT_EQ(r.delay, 170);
    EXPECT_EQ(r.mc_state, 1u);
    EXPECT_EQ(r.active_device, 2u);
    // The empty answer of an absent pad raises nothing.
    sio_write(CTRL, 0);
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange(0x01);
    EXPECT_EQ(irq_seq(), seq0 + 1);
    sio_write(CTRL, 0);
    i_stat = 0;
}

// Only a restored save state arms the legacy countdown; it counts port accesses, not cycles.
TEST_F(SioDiag, LegacyCountdownRaisesAnIrqRecord) {
    std::vector<u8> block = sio_block();
    // Byte offsets into the snapshot block. They depend on its layout and have to move with it if
    // a field is added or resized in front of them.
    const u32 armed_at = 521, countdown_at = 525;
    block[armed_at] = 1;
    // Sets only the lowest byte of the countdown; the check for 3 below relies on its other bytes
    // being zero in a fresh port's block.
    block[countdown_at] = 3;
    ASSERT_EQ(sio_snapshot_read(block.data(), static_cast<u32>(block.size())), 1);
    const u32 seq0 = irq_seq();
    // The value is read before each tick, so the loop sees 3, 2 and 1, and the third tick raises
    // the interrupt. Every tick passes 100000 cycles yet takes off just one, which shows that
    // calls are counted.
    for (s32 left : {3, 2, 1}) {
        u32 armed = 0;
        s32 countdown = 0;
        sio_get_freeze_diag(&armed, &countdown, nullptr, nullptr, nullptr);
        EXPECT_EQ(armed, 1u);
        EXPECT_EQ(countdown, left);
        sio_tick(100000);
    }
    ASSERT_EQ(irq_seq(), seq0 + 1);
    // Starts at 1 so that the getter has to write the 0 itself.
    u32 armed = 1;
    sio_get_freeze_diag(&armed, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(armed, 0u);
    EXPECT_EQ(last_irq().i_stat_after & 0x80u, 0x80u);
    i_stat = 0;
}

TEST_F(SioDiag, GettersChangeNothing) {
    // An ACK that two status reads would still see, and a read half done.
    sio_write(CTRL, CTRL_SELECT_PORT1);
    exchange_all(first(read_cmd(7), 20));
    // The 21st byte of the read is sent without a status read after it, so its acknowledge is
    // still there to be seen.
    sio_write(DATA, 0x00);
    sio_advance(1088 + 170);
    ASSERT_EQ(sio_peek_ack_visible_reads(), 2);
    // Everything from here to the final comparison may only look. A getter that consumed or
    // advanced something would show up in the block or in one of the counters.
    const std::vector<u8> before = sio_block();
    const u32 seq = sio_get_seq(), irqs = irq_seq(), txns = txn_seq(), handoffs = handoff_count();

    const SioTraceRecord *tb;
    const SioIrqRecord *ib;
    const SioCardTxnRecord *cb;
    u32 idx;
    u8 open;
    sio_get_trace(&tb, &idx);
    sio_get_trace(nullptr, nullptr);
    sio_get_irq_ring(&ib, &idx);
    sio_get_card_txns(&cb, &idx, &open);
    EXPECT_EQ(open, 1);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);
    // The 20 bytes of the first part and the one written separately.
    EXPECT_EQ(sio_get_card_txn_live()->bytes, 21);
    sio_get_card_handoff(&idx, nullptr);
    sio_card_handoff_armed();
    SioCardArmAudit audit;
    sio_get_card_arm_audit(&audit);
    sio_get_card_arm_audit(nullptr);
    sio_get_card_arm_countdown_after();
    SioPaceState pace;
    sio_get_pace_state(&pace);
    EXPECT_EQ(pace.sio_model, 1u);
    EXPECT_EQ(pace.sio_quantum_cycles, 64u);
    EXPECT_EQ(pace.bus_owner, 1u);
    EXPECT_EQ(pace.bus_byte_index, 21u);
    SioBurstStats burst;
    // Filled with a nonzero pattern, so the zeros expected next must have been written by the
    // getter.
    std::memset(&burst, 0xAB, sizeof burst);
    sio_get_burst_stats(&burst);
    // ORing the fields gives 0 only if each of them is 0, which makes one check do for the whole
    // structure.
    EXPECT_EQ(burst.calls | burst.iters_total | burst.iter_max | burst.break_idle | burst.break_mode_clear |
                  burst.break_capped | burst.fires_in_burst | burst.last_iters | burst.last_break_reason |
                  burst.reserved,
              0u);
    sio_get_advance_called();
    sio_get_advance_with_work();
    sio_get_tx_writes();
    sio_get_tx_gated();
    sio_get_last_ctrl_on_tx();
    sio_get_mc_probe_count();
    sio_get_mc_ack_count();
    sio_get_mc_cmd_count();
    sio_get_mc_read_count();
    sio_get_mc_read_done();
    sio_get_mc_last_caller();
    sio_get_mc_abort_count();
    sio_get_mc_abort_state();
    sio_get_mc_abort_ctrl();
    sio_get_mc_max_state();
    // Three rounds are more than the two status reads the acknowledge would survive, so a peek
    // that counted down would leave a different number behind.
    for (int i = 0; i < 3; ++i) {
        sio_peek_stat();
        sio_peek_ctrl();
        sio_peek_rx_data();
        sio_peek_ack_visible_reads();
    }
    // The 9s are values the getter must overwrite; the call after it shows that every output may
    // be left out.
    u32 armed = 9, busy = 9;
    s32 countdown = 9;
    u16 stat = 0, ctrl = 0;
    sio_get_freeze_diag(&armed, &countdown, &stat, &ctrl, &busy);
    sio_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(armed, 0u);
    EXPECT_EQ(countdown, 0);
    EXPECT_EQ(stat, sio_peek_stat());
    EXPECT_EQ(ctrl, sio_peek_ctrl());
    EXPECT_EQ(busy, 1u) << "a read is under way";

    // The block is compared first, then the sequence numbers and record counts one by one, so that
    // a record added to a ring is caught as well.
    EXPECT_EQ(sio_block(), before);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
    EXPECT_EQ(sio_get_seq(), seq);
    EXPECT_EQ(irq_seq(), irqs);
    EXPECT_EQ(txn_seq(), txns);
    EXPECT_EQ(handoff_count(), handoffs);
    // A real status read does count down.
    sio_read(STAT);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 1);
    // Dropping the select line ends the half-done read, so the port stops reporting itself busy.
    sio_write(CTRL, 0);
    sio_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &busy);
    EXPECT_EQ(busy, 0u);
}

TEST_F(SioDiag, StartUpKeepsRingsAndCounters) {
    transaction(read_cmd(1));
    // With select set but TX disabled the byte never reaches the bus, so it counts as gated.
    sio_write(CTRL, 0x0002);
    sio_write(DATA, 0x81);  // gated, arms the log
    sio_write(CTRL, CTRL_SELECT_PORT1);
    // An unfinished exchange is left so that the restart has something to drop.
    exchange_all({0x81, 0x52});  // left open
    // Gathers the sequences and counters into one vector, so that a single comparison covers them
    // before and after the restart.
    auto snapshot = [] {
        return std::vector<u64>{sio_get_seq(),          irq_seq(),
                                txn_seq(),              handoff_count(),
                                sio_card_handoff_armed(), sio_get_tx_writes(),
                                sio_get_tx_gated(),     sio_get_mc_probe_count(),
                                sio_get_mc_ack_count(), sio_get_mc_cmd_count(),
                                sio_get_mc_read_count(), sio_get_mc_read_done(),
                                sio_get_mc_max_state(), sio_get_advance_called(),
                                sio_get_advance_with_work()};
    };
    const std::vector<u64> before = snapshot();
    // The last closed record belongs to the complete read at the top of the test, since the
    // exchange above is still open.
    const SioCardTxnRecord kept = last_txn();
    sio_init();
    // txn_seq is among these values, so the open exchange must have been dropped without being
    // closed into the ring.
    EXPECT_EQ(snapshot(), before);
    const SioCardTxnRecord after = last_txn();
    EXPECT_EQ(std::memcmp(&kept, &after, sizeof kept), 0);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr) << "start-up leaves no transaction open";
}

TEST_F(SioDiag, ArmAuditSortsBytesByOutcome) {
    struct Case {
        // 2 is the card and 1 the pad; any other number, such as 0 or 7, is counted under none.
        u32 device;
        // Bit 0x0080 of the status is the acknowledge line, and it tells the two failures apart.
        // With 0x0007 and nothing scheduled there was no acknowledge; with 0x0087 there was one,
        // but no interrupt was scheduled for it. If one was scheduled, the byte counts as armed.
        u16 stat_post;
        int scheduled;
        int counter;  // 0 armed, 1 no_ack, 2 no_ackirqen
    };
    for (const Case c : {Case{2, 0x0087, 1, 0}, Case{1, 0x0007, 0, 1}, Case{0, 0x0087, 0, 2}, Case{7, 0x0005, 0, 1},
                         Case{1, 0x0085, 1, 0}}) {
        SioCardArmAudit before, after;
        sio_get_card_arm_audit(&before);
        sio_card_arm_audit_record(c.device, 0x1003, 0x0005, c.stat_post, c.scheduled, 42);
        sio_get_card_arm_audit(&after);
        // Indexed first by before or after, then by device group, so the same column can be
        // compared across both audits.
        SioCardArmAuditEntry *pick[2][3] = {{&before.card, &before.pad, &before.none},
                                             {&after.card, &after.pad, &after.none}};
        const int which = c.device == 2 ? 0 : c.device == 1 ? 1 : 2;
        const SioCardArmAuditEntry &b = *pick[0][which], &a = *pick[1][which];
        EXPECT_EQ(a.tx_total, b.tx_total + 1);
        // The comparison adds 1 for the expected outcome and 0 otherwise, so these three lines
        // also show that the other two counters stood still.
        EXPECT_EQ(a.armed, b.armed + (c.counter == 0));
        EXPECT_EQ(a.no_ack, b.no_ack + (c.counter == 1));
        EXPECT_EQ(a.no_ackirqen, b.no_ackirqen + (c.counter == 2));
        EXPECT_EQ(a.ctrl_last, 0x1003u);
        EXPECT_EQ(a.stat_pre_last, 0x0005u);
        EXPECT_EQ(a.stat_post_last, c.stat_post);
        // The byte must not be counted under a second device group as well.
        for (int other = 0; other < 3; ++other)
            if (other != which) {
                EXPECT_EQ(pick[1][other]->tx_total, pick[0][other]->tx_total);
            }
    }
    // 42 is the countdown value passed with each record above; the getter returns the one from the
    // latest call.
    EXPECT_EQ(sio_get_card_arm_countdown_after(), 42);
}

}  // namespace
