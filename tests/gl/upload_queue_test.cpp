// The queue of CPU-written rectangles: transfer splitting at the VRAM edges, merging, and
// what a 17th rectangle does with and without the GL pipeline.
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"

namespace {

// Exercises the queue of changed VRAM rectangles held in s_up_rects and s_up_nrects. Each test
// feeds it through up_add, which takes inclusive corners, or up_add_transfer, which takes a
// position and a size, then compares a snapshot of the whole list, order included. The count is
// global state, so it is zeroed between independent steps; leftovers could merge with the next
// rectangle. The first tests need s_raster_ok to be false, while the last one starts a GL context
// and also reads the texture back.
struct R {
    int x0, y0, x1, y1;
    bool operator==(const R &o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};
// Lets gtest print rectangles in failure messages and in the trace of the merge cases.
std::ostream &operator<<(std::ostream &os, const R &r) {
    return os << "[" << r.x0 << "," << r.y0 << "-" << r.x1 << "," << r.y1 << "]";
}

std::vector<R> queued() {
    std::vector<R> out;
    for (int i = 0; i < s_up_nrects; ++i) out.push_back({s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1});
    return out;
}

class UploadQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // What a full queue does depends on the pipeline, so a context left running by another
        // test must stop these tests here.
        ASSERT_FALSE(s_raster_ok);
        s_up_nrects = 0;
    }
    void TearDown() override { s_up_nrects = 0; }
};

TEST_F(UploadQueue, TransferSplitsWhereItWraps) {
    up_add_transfer(1000, 500, 100, 50);
    // Columns 1000 to 1099 give 24 up to the edge and 76 from 0; rows 500 to 549 give 12 and 38.
    EXPECT_EQ(queued(), (std::vector<R>{{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 37}, {0, 0, 75, 37}}));
    s_up_nrects = 0;
    // Positions wrap and sizes are limited to VRAM; the two halves of a whole row touch.
    up_add_transfer(-24, 512 + 3, 2000, 1);
    EXPECT_EQ(queued(), (std::vector<R>{{0, 3, 1023, 3}}));
    s_up_nrects = 0;
    up_add_transfer(-24, 512 + 3, 1000, 1);
    // x -24 wraps to 1000, leaving 976 columns from 0. Columns 976 to 999 stay uncovered, so the
    // halves do not merge.
    EXPECT_EQ(queued(), (std::vector<R>{{1000, 3, 1023, 3}, {0, 3, 975, 3}}));
    s_up_nrects = 0;
    up_add_transfer(0, 0, 0, 10);
    up_add_transfer(0, 0, 10, -1);
    EXPECT_TRUE(queued().empty());
}

TEST_F(UploadQueue, MergesContainedContainingAndAdjacent) {
    // Corners are inclusive: a rectangle ending at column 19 touches one starting at 20, but not
    // one starting at 21.
    const struct {
        R first, second;
        std::vector<R> want;
    } cases[] = {
        {{10, 10, 50, 50}, {20, 20, 30, 30}, {{10, 10, 50, 50}}},                     // inside
        {{20, 20, 30, 30}, {10, 10, 50, 50}, {{10, 10, 50, 50}}},                     // contains
        {{10, 10, 19, 20}, {20, 10, 40, 20}, {{10, 10, 40, 20}}},                     // same rows, touching
        {{20, 10, 40, 20}, {10, 10, 19, 20}, {{10, 10, 40, 20}}},                     // touching from the left
        {{10, 10, 30, 20}, {25, 10, 40, 20}, {{10, 10, 40, 20}}},                     // same rows, overlapping
        {{10, 10, 30, 20}, {10, 21, 30, 40}, {{10, 10, 30, 40}}},                     // same columns, touching
        {{10, 10, 19, 20}, {21, 10, 40, 20}, {{10, 10, 19, 20}, {21, 10, 40, 20}}},   // a gap of one column
        {{10, 10, 30, 20}, {20, 15, 40, 25}, {{10, 10, 30, 20}, {20, 15, 40, 25}}},   // overlap, other extent
        {{10, 10, 30, 20}, {1000, 500, 2000, 900}, {{10, 10, 30, 20}, {1000, 500, 1023, 511}}},  // clamped
        {{10, 10, 30, 20}, {40, 10, 35, 20}, {{10, 10, 30, 20}}},                     // inverted: nothing
        {{-5, -3, 10, 10}, {2000, 0, 3000, 5}, {{0, 0, 10, 10}}},                    // outside VRAM: kept inside
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        s_up_nrects = 0;
        up_add(c.first.x0, c.first.y0, c.first.x1, c.first.y1);
        up_add(c.second.x0, c.second.y0, c.second.x1, c.second.y1);
        EXPECT_EQ(queued(), c.want);
    }
}

TEST_F(UploadQueue, SeventeenthWithoutPipelineCollapsesToTheBoundingBox) {
    // Steps of 32 columns and 8 rows keep these 5 by 3 rectangles apart, so none merge and all 16
    // slots fill.
    for (int i = 0; i < 16; ++i) up_add(i * 32, i * 8, i * 32 + 4, i * 8 + 2);
    ASSERT_EQ(s_up_nrects, 16);
    up_add(900, 400, 910, 410);
    EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 910, 410}}));
}

using gltest::GlTest;

TEST_F(GlTest, SeventeenthWithPipelineUploadsTheSixteen) {
    ASSERT_EQ(init(1), 1);
    vram[400 * 1024 + 900] = 0;
    // Puts the 0 into the texture and empties the queue, giving the last check a known old value.
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 16; ++i) {
        vram[(i * 8) * 1024 + i * 32] = static_cast<u16>(0x100 + i);
        up_add(i * 32, i * 8, i * 32 + 4, i * 8 + 2);
    }
    // Written after the flush, so the texture can show this value only if the 17th rectangle is
    // uploaded too.
    vram[400 * 1024 + 900] = 0x7777;
    const u64 seq = s_coh_seq;
    up_add(900, 400, 910, 410);
    EXPECT_EQ(queued(), (std::vector<R>{{900, 400, 910, 410}}));
    // The sequence advances once per uploaded rectangle, which rules out one upload of a bounding
    // box.
    EXPECT_EQ(s_coh_seq - seq, 16u);
    const std::vector<u16> raw = gltest::read_raw_texture();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[(i * 8) * 1024 + i * 32], 0x100 + i);
    EXPECT_EQ(raw[400 * 1024 + 900], 0);  // still queued
}

}  // namespace
