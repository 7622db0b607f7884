// The render-pass generation helpers presentation relies on: which slot is oldest, whether a
// generation belongs to the frame now shown, and the cost average.
#include <gtest/gtest.h>

#include <cmath>

#include "framegen/pass_generations.h"

namespace {

TEST(PassGenerations, OldestMatchAndAverage) {
    const u64 seq[3] = {9, 4, 4};
    EXPECT_EQ(render_pass_generation_oldest(0b111, seq, 3), 1);  // first of the tie
    EXPECT_EQ(render_pass_generation_oldest(0b101, seq, 3), 2);
    EXPECT_EQ(render_pass_generation_oldest(0b001, seq, 3), 0);
    EXPECT_EQ(render_pass_generation_oldest(0, seq, 3), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b111, seq, 0), -1);

    struct Match {
        int flip, x2, y2, w2, path2, want;
    } const cases[] = {
        {0, 10, 20, 320, 0, 1}, {0, 10, 21, 320, 0, 0}, {1, 10, 20, 320, 0, 0},
        {1, 330, 20, 320, 0, 1}, {0, 10, 20, 640, 0, 0}, {0, 10, 20, 320, 1, 0},
    };
    for (const Match &m : cases)
        EXPECT_EQ(render_pass_gen_flip_matches(m.flip, 10, 20, 320, 240, 0, m.x2, m.y2, m.w2, 240, m.path2), m.want)
            << m.flip << " " << m.x2 << " " << m.y2 << " " << m.w2 << " " << m.path2;

    EXPECT_EQ(render_pass_ema(0, 8), 8);
    EXPECT_EQ(render_pass_ema(8, 4), 7);
    EXPECT_EQ(render_pass_ema(8, -1), 8);
    EXPECT_EQ(render_pass_ema(8, std::nan("")), 8);
}

}  // namespace
