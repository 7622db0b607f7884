// Frame generation's capture and present planning on the executor's side, driven record by
// record without a ring (on a real context, for the generated frames a plan draws): which
// records enter the frame log, display buffers and flips, triangle records and their
// appearance hashes, the refusal reasons and the forced plan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/renderer/gl_state.h"
#include "present/rt_ring.h"
#include "present_fixture.h"

namespace {

int s_real_presents = 0;
u64 s_now = 1000000000000ull;
u64 fake_clock() { return s_now; }
// The real present, as kept by frame generation (no image is held: nothing is shown later),
// or, with s_hold_fails, as the present path leaves it when the held frame cannot be made (the
// picture went to the window).
bool s_hold_fails = false;
void count_present(u16, const u8 *) {
    ++s_real_presents;
    s_fg_real_kept = s_hold_fails ? 0 : 1;
}

// A recorded present's payload: the argument slots start at byte 44.
std::vector<u8> present_payload(s32 x, s32 y, s32 w, s32 h) {
    std::vector<u8> p(80, 0);
    const s32 args[8] = {x, y, w, h, 0, 0, 0, 0};
    std::memcpy(p.data() + 44, args, sizeof args);
    return p;
}

int present(s32 x, s32 y, s32 w, s32 h, int stale = 0) {
    const std::vector<u8> p = present_payload(x, y, w, h);
    return fg_capture_present(31, p.data(), static_cast<u32>(p.size()), stale, count_present);
}

void record(u16 op, std::vector<s32> words) {
    words.resize(64, 0);
    if (op == 20) {  // the executor applies the draw area after capturing the record
        s_area_x1 = words[0];
        s_area_y1 = words[1];
        s_area_x2 = words[2];
        s_area_y2 = words[3];
    }
    fg_capture_record(op, 0, reinterpret_cast<const u8 *>(words.data()), static_cast<u32>(words.size() * 4));
}

void draw_at(s32 x, s32 y) {
    record(20, {x, y, x + 319, y + 239});
    record(9, {x, y, x + 10, y, x, y + 10, 0x1F});
}

u32 fnv(std::vector<u32> words) {
    u32 h = 2166136261u;
    for (u32 w : words)
        for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
}

class FgCapture : public presenttest::PresentTest {
protected:
    void SetUp() override {
        presenttest::PresentTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(start(320, 240));
        fg_clock = fake_clock;  // frozen: plans and due times as computed, never waited for
        for (FgLogEntry &e : s_fg_l) {
            std::free(e.bytes);
            std::free(e.index);
            std::free(e.map);
            fg_prims_free(&e.prims);
            e = FgLogEntry{};
        }
        s_fg_cur = 2;
        s_fg_older = 0;
        s_fg_newer = 1;
        s_fg_nbuf = 0;
        s_fg_pending = 0;
        s_fg_force = 0;
        s_fg_flip_vb = 1;
        s_fg_vblanks = 0;
        s_fg_noplan_why = nullptr;
        s_hr_scale = 1;
        s_fg_guest_hz = 59.94;
        s_fg_refresh_hz = 60.0;
        s_real_presents = 0;
        fg_capture_reset();
    }
    void TearDown() override {
        fg_clock = rt_now_ns;
        presenttest::PresentTest::TearDown();
    }
};

TEST_F(FgCapture, OnlyDrawingAndStateRecordsEnterTheLog) {
    const u64 seen = s_fg_src_seen;
    std::vector<u16> logged;
    for (u16 op = 1; op <= 41; ++op) {
        const u32 before = s_fg_l[s_fg_cur].count;
        record(op, {});
        if (s_fg_l[s_fg_cur].count != before) logged.push_back(op);
    }
    const std::vector<u16> want = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21,
                                   23, 24, 25, 26, 27, 28, 33, 39, 41};
    EXPECT_EQ(logged, want);
    EXPECT_EQ(s_fg_src_seen, seen + 1);  // op 38 keeps the projection source instead
    EXPECT_EQ(s_fg_src_valid, 1);        // kept for the next triangle
    // Each record: 8-byte head, payload padded to 4 bytes, indexed by its offset.
    const FgLogEntry &e = s_fg_l[s_fg_cur];
    EXPECT_EQ(e.used, want.size() * (8 + 256));
    u16 op;
    std::memcpy(&op, e.bytes + e.index[7], 2);
    EXPECT_EQ(op, 9);
}

// An entry's log is bounded: a scene that never shows another buffer never closes its entry.
// A record past the bound is dropped (nothing of it enters the log, the bytes stay within the
// bound) and the entry, missing it, is no source once it closes.
TEST_F(FgCapture, ALogAtItsBoundDropsTheRecordAndIsNoSource) {
    draw_at(0, 0);
    present(0, 0, 320, 240);  // buffer A listed; its drawing is recorded from here on
    draw_at(0, 0);
    const FgLogEntry &e = s_fg_l[s_fg_cur];
    const u64 record_bytes = 8 + 256;  // the test's records: a 256-byte payload
    while (e.used + record_bytes <= FG_LOG_BYTES_MAX) record(1, {});
    const u32 count = e.count;
    const u64 used = e.used;
    record(2, {});
    draw_at(0, 0);
    EXPECT_EQ(e.count, count);
    EXPECT_EQ(e.used, used);
    EXPECT_LE(e.cap, u64{FG_LOG_BYTES_MAX});
    const s32 entry = s_fg_cur;
    present(0, 240, 320, 240);
    draw_at(0, 240);  // drawing into B closes the entry of A
    ASSERT_NE(s_fg_cur, entry);
    EXPECT_EQ(s_fg_l[entry].valid, 0);
}

TEST_F(FgCapture, TriangleRecordsCarryTheAppearanceHash) {
    struct Case {
        u16 op;
        std::vector<s32> payload;
        std::vector<u32> key;
    };
    const std::vector<Case> cases = {
        {9, {0, 0, 10, 0, 0, 10, 0x1234}, {9, 0x1234}},
        {10, {0, 0, 1, 10, 0, 2, 0, 10, 3}, {10}},
        {11, {0, 0, 1, 2, 10, 0, 3, 4, 0, 10, 5, 6, 7, 8, 9}, {1 | 2 << 16, 3 | 4 << 16, 5 | 6 << 16, 11, 7, 8, 9}},
        {12,
         {0, 0, 1, 2, 0, 10, 0, 3, 4, 0, 0, 10, 5, 6, 0, 7, 8, 9, 1},
         {1 | 2 << 16, 3 | 4 << 16, 5 | 6 << 16, 12, 7, 8, 9, 1}},
    };
    for (const Case &c : cases) {
        s_fg_nraw = 0;
        record(c.op, c.payload);
        ASSERT_EQ(s_fg_nraw, 1) << c.op;
        EXPECT_EQ(s_fg_raw[0].hash, fnv(c.key)) << c.op;
        EXPECT_EQ(s_fg_raw[0].index, s_fg_l[s_fg_cur].count - 1);
    }
    // Op 28: three vertex records of eight doubles, u and v times 16 floored, then the words.
    std::vector<s32> w(64, 0);
    double v[3][8] = {{1.5, 2.5, 1, 0.26, 0.51, 0, 0, 0}, {20, 2, 1, 1.0, 2.0, 0, 0, 0}, {1, 30, 1, 3.99, 0, 0, 0, 0}};
    std::memcpy(w.data(), v, sizeof v);
    w[48] = 0x12;  // texture page, CLUT x, CLUT y, raw
    w[49] = 64;
    w[50] = 480;
    w[51] = 1;
    s_fg_nraw = 0;
    record(28, w);
    ASSERT_EQ(s_fg_nraw, 1);
    EXPECT_EQ(s_fg_raw[0].hash, fnv({4 | 8u << 16, 16 | 32u << 16, 63, 28, 0x12, 64, 480, 1}));
    EXPECT_FLOAT_EQ(s_fg_raw[0].sx[0], 1.5f);
    EXPECT_FLOAT_EQ(s_fg_raw[0].sy[2], 30.0f);

    // A precise snapshot (op 5) replaces the screen positions of the next triangle only, and a
    // projection source within 1.5 pixels gives the triangle its identifiers.
    record(5, {1, 10 << 16, 20 << 16, 30 << 16, 20 << 16, 10 << 16, 40 << 16});
    std::vector<s32> src = {7, 8, 9, 10, 20, 31, 20, 10, 41, 100, 200, 300, 101, 201, 301, 102, 202, 302, 50, 51, 52};
    record(38, src);
    s_fg_nraw = 0;
    record(9, {0, 0, 0, 0, 0, 0, 1});
    EXPECT_FLOAT_EQ(s_fg_raw[0].sx[1], 30.0f);
    EXPECT_EQ(s_fg_raw[0].src[2], 9u);
    EXPECT_FLOAT_EQ(s_fg_raw[0].vert[1][0], 101.0f);
    EXPECT_FLOAT_EQ(s_fg_raw[0].vert[2][3], 52.0f);
    record(9, {0, 0, 0, 0, 0, 0, 1});
    EXPECT_FLOAT_EQ(s_fg_raw[1].sx[1], 0.0f);
    EXPECT_EQ(s_fg_raw[1].src[0], 0u);
}

TEST_F(FgCapture, DrawingIntoTheOtherBufferClosesTheEntryAndFlipsAreCounted) {
    EXPECT_EQ(present(0, 0, 320, 240), 0);
    EXPECT_EQ(s_fg_flip_vb, 1);  // the first flip
    draw_at(0, 0);
    EXPECT_EQ(s_fg_cur_buf, 0);
    EXPECT_EQ(present(0, 240, 320, 240), 0);
    EXPECT_STREQ(s_fg_noplan_why, "older list invalid");
    const s32 cur = s_fg_cur;
    draw_at(0, 240);
    EXPECT_EQ(s_fg_newer, cur);
    EXPECT_EQ(s_fg_l[cur].valid, 1);
    EXPECT_EQ(s_fg_l[cur].y, 0);
    EXPECT_EQ(s_fg_l[cur].prims.count, 1u);
    EXPECT_EQ(s_fg_cur_buf, 1);
    EXPECT_EQ(present(0, 240, 320, 240), 0);  // a duplicate: no flip, the plain present
    EXPECT_EQ(present(0, 0, 320, 240), 0);
    EXPECT_EQ(s_fg_flip_vb, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(present(0, 0, 320, 240), 0);
    EXPECT_EQ(present(0, 240, 320, 240), 0);
    EXPECT_EQ(s_fg_flip_vb, 4);  // five presents since the last flip, at most 4
    EXPECT_EQ(present(0, 0, 320, 240), 0);
    EXPECT_EQ(s_fg_flip_vb, 1);
    EXPECT_EQ(s_real_presents, 0);
}

// Drawing only into the buffer at y 0, shown every other flip: consecutive entries are both
// closed by the flip to that buffer, the second after the display shrank to 224 lines.
void single_buffer_frames() {
    present(0, 0, 320, 240);
    draw_at(0, 0);
    present(0, 240, 320, 240);
    present(0, 0, 320, 240);
    draw_at(0, 0);
    present(0, 240, 320, 240);
}

TEST_F(FgCapture, ADisplaySizeChangeRefusesWithTheReason) {
    single_buffer_frames();
    EXPECT_EQ(present(0, 0, 320, 224), 0);
    EXPECT_STREQ(s_fg_noplan_why, "display size changed 320x240@0,0 -> 320x224@0,0");
    EXPECT_EQ(s_fg_last_n, 0);
    EXPECT_EQ(s_real_presents, 0);
}

TEST_F(FgCapture, ForcedPlanAndDuplicatesWhilePending) {
    s_fg_force = 1;
    s_fg_refresh_hz = 240.0;
    s_fg_guest_hz = 60.0;
    s_fg_hold_until = ~0ull;
    present(0, 0, 320, 240);
    // A breaker that blocks for good: the forced plan does not ask it.
    fg_breaker_init(&s_fg_brk, 1e9, 1e9, 1.0);
    fg_breaker_trip(&s_fg_brk, 0.0, "test");
    draw_at(0, 0);
    present(0, 240, 320, 240);
    present(0, 0, 320, 240);
    draw_at(0, 0);
    present(0, 240, 320, 240);
    ASSERT_EQ(present(0, 0, 320, 240), 1);
    EXPECT_EQ(s_real_presents, 1);
    EXPECT_EQ(s_fg_pending, 1);
    EXPECT_EQ(s_fg_last_slots, 4);
    EXPECT_EQ(s_fg_n, 3);  // max(slots, 2) - 1, without breaker, hold or cost model
    EXPECT_EQ(s_fg_k, 2);  // the first generated frame went out at once
    EXPECT_EQ(s_fg_pb, s_fg_newer);
    // The same display position again while the sequence is pending: no present at all.
    const u64 dups = s_fg_dups;
    EXPECT_EQ(present(0, 0, 320, 240), 1);
    EXPECT_EQ(s_real_presents, 1);
    EXPECT_EQ(s_fg_dups, dups + 1);
    // The next flip ends the sequence early.
    const u64 flushed = s_fg_flushed;
    present(0, 240, 320, 240);
    EXPECT_EQ(s_fg_flushed, flushed + 1);
    EXPECT_EQ(s_fg_pending, 0);
    s_fg_force = 0;
    s_fg_hold_until = 0;
    fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
}

// The plan was made, so it counts as one: not as a real frame without a plan, nor as "no room".
TEST_F(FgCapture, ARealFrameThatCannotBeHeldIsShownAtOnceWithoutGeneratedFrames) {
    s_fg_force = 1;
    present(0, 0, 320, 240);
    draw_at(0, 0);
    present(0, 240, 320, 240);
    present(0, 0, 320, 240);
    draw_at(0, 0);
    present(0, 240, 320, 240);
    const u64 skipped = s_fg_skipped_plan, no_room = s_fg_np_room, generated = s_fg_generated.load();
    s_hold_fails = true;
    EXPECT_EQ(present(0, 0, 320, 240), 1);  // dealt with: the present itself showed it
    s_hold_fails = false;
    EXPECT_EQ(s_real_presents, 1);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_skipped_plan, skipped);
    EXPECT_EQ(s_fg_np_room, no_room);
    EXPECT_GT(s_fg_last_n, 0);
    EXPECT_EQ(s_fg_generated.load(), generated);
    s_fg_force = 0;
}

TEST_F(FgCapture, HandOverInvalidatesEveryEntryButTheCurrentOne) {
    for (FgLogEntry &e : s_fg_l) e.valid = 1;
    s_fg_broken = 1;
    present(0, 0, 320, 240);
    EXPECT_EQ(s_fg_broken, 0);
    EXPECT_EQ(s_fg_partial, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s_fg_l[i].valid, i == s_fg_cur ? 1 : 0) << i;
    EXPECT_STREQ(s_fg_noplan_why, "older list invalid");
}

}  // namespace
