// Parity and device trace rings: ordering, wrap-around, thread filter, trigger freeze,
// watched-word writer data and the name tables.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/check/device_trace.h"
#include "core/check/parity_trace.h"

namespace {

// Guest words seen by the trace: the current-thread pointer at 0x108 and whatever a test sets.
std::map<u32, u32> g_words;
u32 read_word(CPUState *, u32 addr) {
    auto it = g_words.find(addr);
    return it == g_words.end() ? 0 : it->second;
}

constexpr u32 kTcbA = 0x80010000u, kTcbB = 0x80020000u;
constexpr u32 kWatch = 0x80030000u;

void set_thread(u32 tcb) {
    g_words[0x108] = 0x80000200u;
    g_words[0x80000200u] = tcb;
}

void start(u32 watched_tcb, u32 trigger) {
    g_words.clear();
    set_thread(kTcbA);
    const u32 watches[] = {kWatch, 0x80030010u};
    parity_trace_config(watched_tcb, trigger, 0x88, 0, watches, 2);
    parity_trace_arm(1);
    parity_trace_reset();
}

void event(u32 target) { parity_trace_record(0, target, 0x80001111u, 0x801FFF00u, target, read_word, nullptr); }

std::vector<ParityRecord> newest(u32 n) {
    std::vector<ParityRecord> out(n);
    out.resize(parity_trace_get(out.data(), n));
    return out;
}

}  // namespace

TEST(ParityTrace, ReturnsTheNewestRecordsOldestFirstAcrossTheWrap) {
    start(0, 0);
    for (u32 i = 0; i < 3; ++i) event(0x80050000u + i);
    auto got = newest(10);
    ASSERT_EQ(got.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].seq, i);
        EXPECT_EQ(got[i].v1, 0x80050000u + i);
        EXPECT_EQ(got[i].cur_tcb, kTcbA);
        EXPECT_EQ(std::string(parity_kind_str(static_cast<int>(got[i].kind))), "dispatch");
    }

    for (u32 i = 3; i < kParityRingRecords + 1; ++i) event(0x80050000u + i);
    EXPECT_EQ(parity_trace_total(), kParityRingRecords + 1u);
    got = newest(kParityRingRecords + 5);
    ASSERT_EQ(got.size(), kParityRingRecords);
    EXPECT_EQ(got.front().seq, 1u);
    EXPECT_EQ(got.back().seq, kParityRingRecords);
}

TEST(ParityTrace, WatchedThreadFiltersEventsAndReadsItsWords) {
    start(kTcbA, 0);
    g_words[kTcbA + 0x88] = 0x80077770u;
    g_words[kTcbA] = 3;
    g_words[kWatch] = 0x1234;
    event(0x80050000u);
    set_thread(kTcbB);
    event(0x80050004u);
    EXPECT_EQ(parity_trace_total(), 1u);
    set_thread(kTcbA);
    event(0x80050008u);
    auto got = newest(10);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].seq, 1u);
    EXPECT_EQ(got[1].v1, 0x80050008u);
    EXPECT_EQ(got[1].tcb_w0, 0x80077770u);
    EXPECT_EQ(got[1].tcb_w1, 3u);
    EXPECT_EQ(got[1].watch_val[0], 0x1234u);
    EXPECT_EQ(got[1].watch_val[2], 0u);
}

TEST(ParityTrace, TriggerFreezesUntilReset) {
    start(0, 0x80060000u);
    event(0x80050000u);
    event(0x80060000u);
    EXPECT_TRUE(parity_trace_is_frozen());
    event(0x80050004u);
    parity_trace_note_write(kWatch & 0x1FFFFFFF, 4, 0x80099999u);
    auto got = newest(10);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(parity_kind_str(static_cast<int>(got[1].kind)), "trigger");

    parity_trace_reset();
    EXPECT_FALSE(parity_trace_is_frozen());
    event(0x80050008u);
    got = newest(10);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wpc[0], 0u);  // the write while frozen left no trace
}

TEST(ParityTrace, WritesTouchingAWatchedWordUpdateItsWriter) {
    start(0, 0);
    event(0x80050000u);  // sets the last current thread
    const u32 phys = kWatch & 0x1FFFFFFF;
    struct Case {
        u32 addr, len, pc;
        bool touches;
    } cases[] = {
        {phys - 1, 1, 0x80000010u, false},  // ends just before the word
        {phys + 3, 1, 0x80000020u, true},   // its last byte
        {phys + 4, 4, 0x80000030u, false},  // just after
        {phys - 2, 0, 0x80000040u, false},  // length 0 counts as 1
        {phys - 3, 4, 0x80000050u, true},   // overlaps its first byte
    };
    u32 expect = 0;
    for (const Case &c : cases) {
        parity_trace_note_write(c.addr, c.len, c.pc);
        if (c.touches) expect = c.pc;
        event(0x80050000u);
        EXPECT_EQ(newest(1)[0].wpc[0], expect) << std::hex << c.pc;
        EXPECT_EQ(newest(1)[0].wpc[1], 0u);
    }
    EXPECT_EQ(newest(1)[0].wtcb[0], kTcbA);

    parity_trace_note_read(kWatch + 2, 0x80000060u, 0xABCD);
    ParityRecord r{};
    ASSERT_EQ(parity_trace_reads_get(&r, 1), 1u);
    // The value read in the first value's place, the address read in the first TCB word's,
    // the reader in the event PC's and in the slot's own column; nothing else.
    EXPECT_EQ(r.v1, 0xABCDu);
    EXPECT_EQ(r.tcb_w0, kWatch + 2);
    EXPECT_EQ(r.cur_tcb, 0u);
    EXPECT_EQ(r.v2, 0u);
    EXPECT_EQ(r.tcb_w1, 0u);
    EXPECT_EQ(r.pc, 0x80000060u);
    EXPECT_EQ(r.watch_val[0], 0x80000060u);
    EXPECT_EQ(r.wpc[0], 0x80000050u);
}

TEST(ParityTrace, NamesAndDisarmedHooks) {
    EXPECT_STREQ(parity_kind_str(3), "yield");
    EXPECT_STREQ(parity_kind_str(7), "?");
    EXPECT_STREQ(parity_kind_str(-1), "?");
    EXPECT_STREQ(device_source_str(0), "vblank");
    EXPECT_STREQ(device_source_str(10), "pio");
    EXPECT_STREQ(device_source_str(11), "?");

    start(0, 0);
    parity_trace_arm(0);
    event(0x80050000u);
    parity_trace_record(0, 1, 2, 3, 4, nullptr, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u);
}

TEST(DeviceTrace, RecordsWhileArmedOldestFirst) {
    device_trace_arm(1);
    device_trace_reset();
    device_trace_note(0, 0);
    device_trace_note(4, 7);
    device_trace_arm(0);
    device_trace_note(2, 0);
    device_trace_arm(1);
    device_trace_note(5, 9);
    std::vector<DeviceRecord> out(8);
    ASSERT_EQ(device_trace_get(out.data(), 8), 3u);
    EXPECT_EQ(out[0].source, 0u);
    EXPECT_EQ(out[1].source, 4u);
    EXPECT_EQ(out[1].value, 7u);
    EXPECT_EQ(out[2].source, 5u);
    EXPECT_EQ(out[2].seq, 2u);
    EXPECT_EQ(device_trace_get(out.data(), 2), 2u);
    EXPECT_EQ(out[0].seq, 1u);
    EXPECT_EQ(device_trace_total(), 3u);
}

TEST(DeviceTrace, EveryNoteIsARecordEvenAtOneCycle) {
    device_trace_arm(1);
    device_trace_reset();
    // Two vblanks caught up at one cycle (event, GPU raise, event, GPU raise), a timer, and a
    // raise of line 0 while it is still pending: each is one record, in order.
    for (int i = 0; i < 4; ++i) device_trace_note(0, 0);
    device_trace_note(6, 2);
    device_trace_note(0, 0);
    std::vector<DeviceRecord> out(8);
    ASSERT_EQ(device_trace_get(out.data(), 8), 6u);
    const u32 sources[] = {0, 0, 0, 0, 6, 0};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i].seq, i);
        EXPECT_EQ(out[i].source, sources[i]) << i;
    }
    device_trace_arm(0);
}
