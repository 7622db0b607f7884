/*
 * Streams GP0 command words into the GPU core and checks the results: VRAM pixels, calls logged by
 * the recording backend, parser state, dirty rows, read-back words and statistics. Uploads and
 * polylines are tables of cases run through one loop, which resets the GPU, sends the setup words,
 * empties the log and then streams the case. The GPU state is global, so the reset keeps one case
 * from leaking into the next, and emptying the log after the setup leaves only the calls under
 * test. Counters outlive a reset, so tests compare them with a value read beforehand.
 */
#include <gtest/gtest.h>

#include <set>

#include "gpu_test_util.h"

namespace {

using namespace gputest;

struct Px {
    int x, y;
    u16 v;
};

// Data word k of an upload carries pixels 2k+1 (low half) and 2k+2 (high half).
u32 upload_word(u32 k) { return (2 * k + 1) | ((2 * k + 2) << 16); }

struct UploadCase {
    const char *name;
    u32 mask;  // E6h parameter
    bool tracking;
    u32 pos, size;  // A0h words 1 and 2
    // Two pixels go in a word, rounded up: 3 x 1 pixels take 2 words, 2 x 512 take 512.
    u32 words;      // data words sent
    std::vector<Px> before, after;
    // Zero size fields appear here as the 1024 or 512 they stand for, because cw * ch is also the
    // expected length of the block.
    int cx, cy, cw, ch;           // the committed rectangle
    // These are the pixels as they end up in VRAM, not as sent: under the check mask the block
    // starts with the kept 0x8005, not with 1.
    std::vector<u16> block_head;  // first pixels of the committed block
    std::set<unsigned> dirty;     // rows marked (tracking on) or none (tracking off)
};

std::set<unsigned> all_rows() {
    std::set<unsigned> s;
    for (unsigned r = 0; r < 512; ++r) s.insert(r);
    return s;
}

std::set<unsigned> marked_rows() {
    std::set<unsigned> rows;
    const u64 *mask = gpu_vram_dirty_mask();
    // Row r is bit r % 64 of word r / 64, so row 70 is bit 6 of word 1.
    for (unsigned r = 0; r < 512; ++r)
        if (mask[r / 64] >> (r % 64) & 1) rows.insert(r);
    return rows;
}

class Gp0Stream : public RecordingGpu {};

TEST_F(Gp0Stream, CpuToVramUploads) {
    // Pixel n of a transfer, counted from 0, gets the value n + 1. In the 2 x 512 case (7, 511) is
    // pixel 511 * 2 = 1022 and so holds 1023.
    const UploadCase cases[] = {
        {"crosses x 1023 onto column 0 of the same row", 0, true, 1022 | 10u << 16, 4 | 2u << 16, 4, {},
         {{1022, 10, 1}, {1023, 10, 2}, {0, 10, 3}, {1, 10, 4}, {1022, 11, 5}, {1023, 11, 6}, {0, 11, 7}, {1, 11, 8}},
         1022, 10, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {10, 11}},
        {"odd pixel count drops the last high half", 0, false, 100 | 20u << 16, 3 | 1u << 16, 2,
         {{103, 20, 0x1234}}, {{100, 20, 1}, {101, 20, 2}, {102, 20, 3}, {103, 20, 0x1234}},
         100, 20, 3, 1, {1, 2, 3}, {}},
        {"width field 0 is 1024 pixels", 0, false, 0 | 5u << 16, 0 | 1u << 16, 512, {},
         {{0, 5, 1}, {1023, 5, 1024}, {0, 6, 0}}, 0, 5, 1024, 1, {1, 2}, {}},
        {"height field 0 is 512 rows", 0, true, 7, 2, 512, {},
         {{7, 0, 1}, {8, 0, 2}, {7, 511, 1023}, {8, 511, 1024}}, 7, 0, 2, 512, {1, 2, 3}, all_rows()},
        {"check mask leaves marked pixels alone", 2, false, 50 | 50u << 16, 2 | 1u << 16, 1,
         {{50, 50, 0x8005}, {51, 50, 0x0005}}, {{50, 50, 0x8005}, {51, 50, 2}}, 50, 50, 2, 1, {0x8005, 2}, {}},
        {"set mask marks every written pixel", 1, false, 60 | 60u << 16, 2 | 1u << 16, 1, {},
         {{60, 60, 0x8001}, {61, 60, 0x8002}}, 60, 60, 2, 1, {0x8001, 0x8002}, {}},
    };
    for (const UploadCase &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset_state(1);
        gpu_vram_dirty_set_tracking(c.tracking ? 1 : 0);
        // Must follow the reset, which marks all 512 rows when it clears VRAM with tracking on;
        // those marks would hide the rows the upload itself touches.
        gpu_vram_dirty_clear();
        for (const Px &p : c.before) pixel(p.x, p.y) = p.v;
        gp0({0xE6000000u | c.mask, 0xA0000000u, c.pos, c.size});
        qmgpu::g_log.clear();
        // The last word is held back to show that nothing is committed while the transfer is
        // incomplete, even when the missing word carries just one wanted pixel.
        for (u32 k = 0; k + 1 < c.words; ++k) gpu_write_gp0(upload_word(k));
        EXPECT_EQ(gp0_state, GP0_STATE_CPU_TO_VRAM);
        EXPECT_TRUE(qmgpu::calls_named("vram_transfer_in").empty());
        gpu_write_gp0(upload_word(c.words - 1));
        EXPECT_EQ(gp0_state, GP0_STATE_IDLE);

        for (const Px &p : c.after) EXPECT_EQ(pixel(p.x, p.y), p.v) << "pixel " << p.x << "," << p.y;
        const auto commits = qmgpu::calls_named("vram_transfer_in");
        // Fatal on failure, because the lines below index commits[0].
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0].text, "vram_transfer_in(" + std::to_string(c.cx) + "," + std::to_string(c.cy) + "," +
                                       std::to_string(c.cw) + "," + std::to_string(c.ch) + ")");
        // A rectangle that wraps past x 1023 still arrives as one contiguous block of cw * ch
        // pixels; the length is checked before the head is cut from it.
        ASSERT_EQ(commits[0].pixels.size(), static_cast<size_t>(c.cw) * c.ch);
        const std::vector<u16> head(commits[0].pixels.begin(), commits[0].pixels.begin() + c.block_head.size());
        EXPECT_EQ(head, c.block_head);
        EXPECT_EQ(marked_rows(), c.dirty);
    }
}

struct PolylineCase {
    const char *name;
    std::vector<u32> words;
    std::vector<std::string> lines;
    // A polyline without a terminator leaves the parser waiting in its polyline state.
    int state_after;
    s32 offset = 0;  // draw offset on both axes
};

// In a drawing area over all of VRAM; the offset brings segments at negative coordinates into it.
TEST_F(Gp0Stream, Polylines) {
    // With the offset of 700, vertex(-600, -300) lands on (100, 400). The word 0x55555555 read as
    // a vertex has 0x555 in each 11-bit coordinate, which is -683 signed, and lands on (17, 17).
    // Read as a colour, each byte 0x55 becomes 10 in 5 bits: 10 + (10 << 5) + (10 << 10) = 10570.
    // In the limit case the skipped segments are 1100 pixels wide and 520 tall.
    const PolylineCase cases[] = {
        {"flat: 0x55555555 after one vertex is a vertex, after two it ends",
         {0x48FFFFFFu, vertex(-600, -300), 0x55555555u, 0x55555555u},
         {"draw_line(100,400,17,17,32767)"}, GP0_STATE_IDLE, 700},
        {"flat: a segment beyond the limit is skipped but starts the next",
         {0x480000F8u, vertex(-600, 0), vertex(500, 0), vertex(500, -20), vertex(500, 500), vertex(501, 500),
          0x50005000u},
         {"draw_line(500,0,500,-20,31)", "draw_line(500,500,501,500,31)"}, GP0_STATE_IDLE},
        {"flat: a terminator pattern as the first vertex is a vertex",
         {0x48000000u, 0x55555555u}, {}, GP0_STATE_FLAT_POLYLINE},
        {"shaded: the terminator counts only as a colour after two vertices",
         {0x580000F8u, vertex(-600, -300), 0x55555555u, 0x55555555u, 0x55555555u},
         {"draw_shaded_line(100,400,31,17,17,10570)"}, GP0_STATE_IDLE, 700},
        {"shaded: colours chain from segment to segment as 5-5-5",
         {0x580000F8u, vertex(0, 0), 0x00F800u, vertex(10, 0), 0xF80000u, vertex(10, 10), 0x50005000u},
         {"draw_shaded_line(0,0,31,10,0,992)", "draw_shaded_line(10,0,992,10,10,31744)"}, GP0_STATE_IDLE},
        {"flat: a segment wholly outside the drawing area is culled but starts the next",
         {0x480000F8u, vertex(20, -40), vertex(30, -10), vertex(40, 10), 0x55555555u},
         {"draw_line(30,-10,40,10,31)"}, GP0_STATE_IDLE},
    };
    for (const PolylineCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Also drops a polyline the previous case left open; otherwise the setup words below would
        // be taken as its vertices.
        gpu_reset_state(0);
        // The offset command holds each axis in 11 bits, so a negative value must be masked or it
        // would spill into the y field and the opcode.
        const u32 off = static_cast<u32>(c.offset) & 0x7FFu;
        gp0({0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u | off | off << 11});
        qmgpu::g_log.clear();
        for (u32 w : c.words) gpu_write_gp0(w);
        // Whole lists are compared, so a segment that should have been skipped or culled fails the
        // test as an extra entry.
        EXPECT_EQ(calls_starting("draw_"), c.lines);
        EXPECT_EQ(gp0_state, c.state_after);
    }
}

TEST_F(Gp0Stream, PolylineStartSetsSemiTransparency) {
    semi_transparency = 2;
    // The command word alone must set the mode; no vertex follows.
    gp0({0x4A000000u});  // bit 25: semi-transparent
    EXPECT_EQ(calls_starting("set_semi"), std::vector<std::string>{"set_semi_transparency(1,2)"});
}

TEST_F(Gp0Stream, CommandWordsAndSources) {
    EXPECT_EQ(gp0_cmd_source_addr, 0xFFFFFFFFu);

    const u32 before_ff = gp0_opcode_count[0xFF];
    // Were FFh to take a parameter, it would swallow the E6h word and both mask bits would stay
    // unset.
    gp0({0xFF123456u, 0xE6000003u});  // FFh takes one word; the next word is a command
    EXPECT_EQ(gp0_opcode_count[0xFF], before_ff + 1);
    EXPECT_EQ(set_mask_bit, 1u);
    EXPECT_EQ(check_mask_bit, 1u);

    // A three-word fill, each word from its own address. The address kept for the command is that
    // of its first word, not the latest one.
    const u32 sources[] = {0x80012340u, 0x80012344u, 0x80012348u};
    const u32 words[] = {0x02000000u, 0, 0};
    for (int i = 0; i < 3; ++i) {
        gpu_set_gp0_source(sources[i]);
        gpu_write_gp0(words[i]);
    }
    EXPECT_EQ(gp0_state, GP0_STATE_IDLE);
    EXPECT_EQ(gp0_cmd_source_addr, 0x80012340u);

    gpu_reset_state(0);
    EXPECT_EQ(gp0_cmd_source_addr, 0xFFFFFFFFu);
}

TEST_F(Gp0Stream, GpureadReadsBackAndLatches) {
    EXPECT_EQ(gpu_read_gpuread(), 0u);
    pixel(1023, 5) = 0x1111;
    pixel(0, 5) = 0x2222;
    pixel(1, 5) = 0x3333;
    const u64 reads_before = c0_history_count_fwd;
    gp0({0xC0000000u, 1023 | 5u << 16, 3 | 1u << 16});
    // A reference, not a copy: the record is opened by the command but its results are filled in
    // by the reads below. The count before the command, modulo the ring size, gives its slot.
    const GpuC0HistoryRecord &rec = c0_history_fwd[reads_before % GPU_C0_HISTORY_SIZE];

    // The row wraps from x 1023 to 0, so the low half is pixel (1023, 5) and the high half (0, 5).
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // the last pixel alone ends the transfer
    EXPECT_EQ(vram_read_active, 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);  // no transfer: the latch
    EXPECT_EQ(c0_history_count_fwd, reads_before + 1);
    EXPECT_EQ(rec.x, 1023);
    EXPECT_EQ(rec.w, 3);
    // The third read only repeated the latch, so it is not recorded as a result.
    EXPECT_EQ(rec.results, 2);
    EXPECT_EQ(rec.first_results[0], 0x22221111u);
    EXPECT_EQ(rec.first_results[1], 0x00003333u);
    EXPECT_EQ(c0_capture_slot_fwd, -1);
}

TEST_F(Gp0Stream, VramPeekDoesNotWrap) {
    pixel(1023, 511) = 0x7ABC;
    // Wrapping either coordinate below would land on this pixel and return 0x1234 instead of 0.
    pixel(0, 0) = 0x1234;
    EXPECT_EQ(gpu_vram_peek(1023, 511), 0x7ABC);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
}

TEST_F(Gp0Stream, ResetKeepsStatisticsAndHistories) {
    const s32 uploads_before = a0_history_count;
    gp0({0xA0000000u, 3 | 4u << 16, 2 | 1u << 16, 0xBBBBAAAAu});
    ASSERT_EQ(a0_history_count, uploads_before + 1);
    // Copied, so these checks use the values as they were right after the upload; the end of the
    // test reads the history itself again.
    const GpuA0HistoryRecord rec = a0_history[uploads_before];
    EXPECT_EQ(rec.x, 3);
    EXPECT_EQ(rec.y, 4);
    EXPECT_EQ(rec.words, 1);
    EXPECT_EQ(rec.first_words[0], 0xBBBBAAAAu);

    const u64 writes = gp0_write_count;
    gpu_vram_dirty_set_tracking(1);
    // Starts from no marked rows, so that the two resets can be told apart: argument 0 marks none,
    // argument 1 clears VRAM and marks all 512.
    gpu_vram_dirty_clear();
    gpu_reset_state(0);
    EXPECT_EQ(pixel(3, 4), 0xAAAA);  // GP1(00h) keeps VRAM
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);

    gpu_reset_state(1);
    EXPECT_EQ(pixel(3, 4), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gp0_write_count, writes);
    EXPECT_EQ(a0_history_count, uploads_before + 1);
    EXPECT_EQ(a0_history[uploads_before].first_words[0], 0xBBBBAAAAu);
}

TEST(Gp0StreamDeath, UnknownCommandHalts) {
    // This style runs the statement in a freshly started copy of the test program instead of a
    // bare fork. The statement resets the GPU itself, as there is no fixture to do it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gpu_reset_state(1);
            gpu_write_gp0(0xF5000000u);
        },
        testing::ExitedWithCode(1), "GPU GP0 unknown command 0xF5 \\(word 0xF5000000\\)");
}

}  // namespace
