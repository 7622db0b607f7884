// The audio trace's taps, event ring and counters, and the memory-card read summary and
// data-write watch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/trace/audio_trace.h"
#include "core/trace/card_trace.h"

namespace {

// The trace is global state, so init before each test clears its counters and event ring. It does
// not reset the tap rates, which RatesAndWav relies on and has to undo itself.
class AudioTrace : public ::testing::Test {
protected:
    void SetUp() override { audio_trace_init(); }
    static AudioTraceStats stats() {
        AudioTraceStats s;
        audio_trace_get_stats(&s);
        return s;
    }
};

TEST_F(AudioTrace, TapCountsMagnitudes) {
    // Samples are interleaved stereo, two per frame, so 64 frames need 128 values.
    const std::vector<s16> zeros(2 * 64, 0);
    audio_trace_pcm(0, zeros.data(), 64);
    AudioTraceStats s = stats();
    EXPECT_EQ(s.frames[0], 64u);
    EXPECT_EQ(s.nonzero[0], 0u);
    EXPECT_EQ(s.audible[0], 0u);
    EXPECT_EQ(s.peak[0], 0);

    // (-32768, 0): nonzero, audible, peak 32,768; larger magnitude 256 (either sign, either side):
    // nonzero, not audible; 257 is audible.
    const s16 block[] = {-32768, 0, 0, 256, -256, 3, 257, 0};
    audio_trace_pcm(1, block, 4);
    s = stats();
    EXPECT_EQ(s.frames[1], 4u);
    EXPECT_EQ(s.nonzero[1], 4u);
    EXPECT_EQ(s.audible[1], 2u);
    // The magnitude of -32768 is one more than an s16 can hold, so the peak needs a wider type.
    EXPECT_EQ(s.peak[1], 32768);
    EXPECT_EQ(audio_trace_tap_total(1), 4u);
    EXPECT_EQ(audio_trace_tap_total(9), 0u);
}

// The block is loud enough to move every per-tap counter if it were accepted. Tap 4, a null
// pointer and a count of zero or less must each leave the statistics as init made them, all zero.
TEST_F(AudioTrace, RefusedBlocksChangeNothing) {
    const s16 block[] = {1000, 1000};
    audio_trace_pcm(4, block, 1);
    audio_trace_pcm(0, nullptr, 1);
    audio_trace_pcm(0, block, 0);
    audio_trace_pcm(0, block, -3);
    const AudioTraceStats s = stats();
    const AudioTraceStats zero{};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
}

TEST_F(AudioTrace, KindCountersAndWaterMarks) {
    // With no queue reading yet the low mark reports 0, yet the readings 500 and 200 then give
    // 200. A plain minimum starting from 0 would stay at 0.
    EXPECT_EQ(stats().queue_lowater, 0u);
    EXPECT_EQ(stats().queue_hiwater, 0u);
    audio_trace_event(2, 2048, 500);
    audio_trace_event(2, 2048, 200);
    audio_trace_event(3, 40000, 0);
    audio_trace_event(4, 0, 0);
    audio_trace_event(5, 0, 2);
    audio_trace_event(6, 1764, 0);
    audio_trace_event(6, 1764, 2);
    audio_trace_event(11, 16, 0x1000);
    const AudioTraceStats s = stats();
    EXPECT_EQ(s.queue_hiwater, 500u);
    EXPECT_EQ(s.queue_lowater, 200u);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mute_events, 1u);
    EXPECT_EQ(s.unmute_events, 2u);
    EXPECT_EQ(s.events_total, 8u);
    AudioTraceEvent last[1];
    ASSERT_EQ(audio_trace_events_get(last, 1), 1u);
    // Kind 11 has no name and still enters the ring and the total, which makes 8 events.
    EXPECT_EQ(last[0].kind, 11);
    EXPECT_STREQ(audio_trace_kind_name(last[0].kind), "?");
    EXPECT_STREQ(audio_trace_kind_name(2), "RENDER");
    EXPECT_STREQ(audio_trace_kind_name(0), "?");
}

TEST_F(AudioTrace, EventsStampPositionAndFrameAndWrap) {
    const s16 block[2 * 10] = {};
    audio_trace_pcm(0, block, 10);
    audio_trace_note_frame(77);
    // One event more than the ring's 524288 entries: seq 0 is overwritten, so the copy runs from
    // seq 1 to 524288, oldest first. Argument b carries the loop index and therefore equals seq,
    // which shows that each payload stayed with its number.
    for (u32 i = 0; i < 524289; ++i) audio_trace_event(1, 0x1F801C00, i);
    auto out = std::make_unique<AudioTraceEvent[]>(524288);
    ASSERT_EQ(audio_trace_events_get(out.get(), 524288), 524288u);
    EXPECT_EQ(out[0].seq, 1u);
    EXPECT_EQ(out[0].b, 1u);
    EXPECT_EQ(out[524287].seq, 524288u);
    // smp is the number of frames tap 0 had received when the event was recorded, and frame is the
    // last number noted.
    EXPECT_EQ(out[0].smp, 10u);
    EXPECT_EQ(out[0].frame, 77u);
    EXPECT_EQ(audio_trace_events_get(out.get(), 0), 0u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 4), 0u);
}

TEST_F(AudioTrace, RatesAndWav) {
    EXPECT_EQ(audio_trace_tap_rate(7), 44100);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 and a tap out of range are ignored. Reading an unknown tap, as above, gives the
    // default 44100.
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(5, 22050);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    // Puts the default back, since the rate outlives init and would reach later tests.
    audio_trace_set_tap_rate(2, 44100);
    // Taps 0 and 3 have received nothing since init and tap 9 does not exist; all three return -1.
    for (int tap : {0, 3, 9}) EXPECT_EQ(audio_trace_dump_wav(tap, "x.wav", 0, 100), -1);
}

class CardTrace : public ::testing::Test {
protected:
    void SetUp() override {
        card_read_summary_reset();
        card_data_writes_reset();
    }
};

// The summary keeps the first 32 records and drops later ones, unlike the rings here, which keep
// the newest. The 33rd call, n = 32, and the two for sector 99 change nothing. A destination set
// before any record is not carried over to the first one.
TEST_F(CardTrace, SummaryKeepsTheFirst32) {
    card_read_summary_set_dest(0x1234);  // nothing to set yet
    u8 sector[128];
    for (int i = 0; i < 128; ++i) sector[i] = static_cast<u8>(i + 1);
    for (u16 n = 0; n < 33; ++n) card_read_summary_record(n & 1, 0x52, n, static_cast<u8>(n ^ 0x5A), 128, n == 32 ? nullptr : sector);
    const CardReadSummaryRecord *recs = nullptr;
    ASSERT_EQ(card_read_summary_get(&recs), 32u);
    EXPECT_EQ(recs[31].sector, 31);
    EXPECT_EQ(recs[31].seq, 31u);
    EXPECT_EQ(recs[5].slot, 1);
    EXPECT_EQ(recs[5].checksum, 5 ^ 0x5A);
    EXPECT_EQ(recs[0].data[15], 16);
    EXPECT_EQ(recs[0].dest_ram, 0u);
    card_read_summary_record(0, 0x52, 99, 0, 128, nullptr);
    card_read_summary_record(0, 0x52, 99, 0, 128, nullptr);
    card_read_summary_get(&recs);
    EXPECT_EQ(recs[0].sector, 0);
    card_read_summary_reset();
    // After a reset seq starts again at 0, and null data leaves zeros in the slot that held the
    // first sector's bytes.
    card_read_summary_record(0, 0x52, 7, 0, 128, nullptr);
    ASSERT_EQ(card_read_summary_get(&recs), 1u);
    EXPECT_EQ(recs[0].seq, 0u);
    EXPECT_EQ(recs[0].data[0], 0);
}

// The watch compares only the low byte, so 0xDEADBE41 matches 0x41, but records the full value and
// width. A mismatch leaves it armed; a match disarms it, so the next 0x41 returns 0.
TEST_F(CardTrace, WatchRecordsTheFirstMatchingStoreOnce) {
    card_data_writes_arm(0x41, 10, 3, 1);
    EXPECT_EQ(card_data_writes_check(0x100, 0x42, 1), 0);
    EXPECT_EQ(card_data_writes_check(0x2000, 0xDEADBE41u, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x2004, 0x41, 1), 0);
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(ring[0].value, 0xDEADBE41u);
    EXPECT_EQ(ring[0].width, 4);
    EXPECT_EQ(ring[0].addr, 0x2000u);
    EXPECT_EQ(ring[0].card_state, 10);
    EXPECT_EQ(ring[0].data_idx, 3);
    EXPECT_EQ(ring[0].slot, 1);

    // A new arm replaces the old one.
    card_data_writes_arm(0x10, 10, 0, 0);
    card_data_writes_arm(0x20, 11, 0, 0);
    EXPECT_EQ(card_data_writes_check(0x3000, 0x10, 1), 0);
    EXPECT_EQ(card_data_writes_get(nullptr, &total, nullptr), 1u);
}

TEST_F(CardTrace, RingWraps) {
    for (u32 i = 0; i < 4097; ++i) {
        // Each match disarms the watch, so it must be armed again for every store.
        card_data_writes_arm(0x7F, 12, 0, 0);
        ASSERT_EQ(card_data_writes_check(i * 4, 0x7F, 2), 1);
    }
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    EXPECT_EQ(card_data_writes_get(&ring, &total, &head), 4096u);
    EXPECT_EQ(total, 4097u);
    // The ring is handed out raw, not in order: head is the next slot to write, 4097 - 4096 = 1,
    // and slot 0 already holds the newest record, seq 4096.
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(ring[0].seq, 4096u);
    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_check(0, 0x7F, 1), 0);  // reset disarms
}

}  // namespace
