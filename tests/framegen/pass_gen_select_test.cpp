// The render-pass generation helpers as tables: the oldest slot, the slot a new generation is
// written to, whether a generation belongs to the frame shown, and the images a present shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framegen/fg_state.h"
#include "framegen/passes/pass_gen_select.h"

namespace {

// Sequence numbers rank the slots and the mask says which are taken; both helpers return a slot
// index, or -1 when no slot qualifies.
TEST(PassGenSelect, SlotRules) {
    // Slots 1 and 2 tie at 4, so with the full mask the lower index wins. Mask 0b101 leaves 9
    // against 4 and gives slot 2, and 0b110 with n 2 reaches slot 1 only, because bits from n
    // upwards do not count.
    const u64 seq[3] = {9, 4, 4};
    struct Oldest {
        u32 mask;
        int n, want;
    } const oldest[] = {{0b111, 3, 1}, {0b101, 3, 2}, {0b001, 3, 0}, {0, 3, -1}, {0b111, 0, -1}, {0b110, 2, 1}};
    for (const Oldest &c : oldest)
        EXPECT_EQ(render_pass_generation_oldest(c.mask, seq, c.n), c.want) << c.mask << " n " << c.n;
    EXPECT_EQ(render_pass_generation_oldest(0b111, nullptr, 3), -1);

    // From oldest to newest the slots are 1, 2, 0. With all taken and slot 1 current, 6 is
    // compared with 7 and slot 2 is expected; a current of -1 excludes nothing.
    const u64 order[3] = {7, 5, 6};
    struct Write {
        int current;
        u32 mask;
        int n, want;
    } const writes[] = {
        {0, 0b000, 3, 1},   // the first free slot other than the current one
        {0, 0b011, 3, 2},   {1, 0b001, 3, 2}, {-1, 0b000, 3, 0},
        {0, 0b111, 3, 1},   // all taken: the oldest other than the current
        {1, 0b111, 3, 2},   {2, 0b111, 3, 1}, {-1, 0b111, 3, 1},
        {0, 0b001, 1, -1},  // no other slot
        {0, 0b000, 0, -1},
    };
    for (const Write &c : writes)
        EXPECT_EQ(render_pass_generation_write(c.current, c.mask, order, c.n), c.want)
            << "current " << c.current << " mask " << c.mask << " n " << c.n;
    // A free slot is found from the mask alone, so only the second call, with all slots taken,
    // fails for want of an order.
    EXPECT_EQ(render_pass_generation_write(0, 0b001, nullptr, 3), 1);
    EXPECT_EQ(render_pass_generation_write(0, 0b111, nullptr, 3), -1);

    // Flip 0 expects the same rectangle and path. Flip 1 expects the neighbour to the right, at x
    // 10 + 320 = 330, and rejects the unmoved rectangle.
    struct Match {
        int flip, x2, y2, w2, path2, want;
    } const matches[] = {
        {0, 10, 20, 320, 0, 1}, {0, 10, 21, 320, 0, 0}, {1, 10, 20, 320, 0, 0},
        {1, 330, 20, 320, 0, 1}, {0, 10, 20, 640, 0, 0}, {0, 10, 20, 320, 1, 0},
    };
    for (const Match &m : matches)
        EXPECT_EQ(render_pass_gen_flip_matches(m.flip, 10, 20, 320, 240, 0, m.x2, m.y2, m.w2, 240, m.path2), m.want)
            << m.flip << " " << m.x2 << " " << m.y2 << " " << m.w2 << " " << m.path2;

    // A stereo pair is shown for at most 24 guest frames after it was made.
    struct Fresh {
        // At 10 ticks per guest frame the limit is 24 * 10 = 240 ticks: a pair made at 100 is
        // still fresh at 340 and not at 341. A time before the pair, 99, is refused as well.
        u64 pair, now;
        int want;
    } const fresh[] = {{100, 100, 1}, {100, 340, 1}, {100, 341, 0}, {100, 99, 0}};
    for (const Fresh &f : fresh) EXPECT_EQ(render_pass_stereo_pair_fresh(f.pair, f.now, 10), f.want) << f.now;
}

TEST(PassGenSelect, ImagesAtAPosition) {
    // Blend positions in 1/65536 of the span: 0, 0.25, 0.5 and 0.75. Position 0.3125 lies 0.0625
    // past image 1, a quarter of the 0.25 gap, so the fraction is 0.25. Neighbours are 16384 units
    // apart, so the 1/256 tolerance is 64 units.
    const u32 alphas[4] = {0, 16384, 32768, 49152};
    const double nan = std::nan("");
    enum Fn { Mode, Gen, Any };
    struct Case {
        Fn fn;
        double position;
        int hold;
        int ok;
        u32 prev, next;
        float fraction;
    } const cases[] = {
        {Mode, 0.0, 0, 1, 0, 0, 0},
        {Mode, -1.0, 0, 1, 0, 0, 0},
        {Mode, 0.125, 0, 1, 0, 1, 0.5f},
        {Mode, 0.375, 0, 1, 1, 2, 0.5f},
        {Mode, 0.625, 0, 1, 2, 3, 0.5f},
        {Mode, 0.3125, 0, 1, 1, 2, 0.25f},
        {Mode, 0.25, 0, 1, 1, 1, 0},                           // on an image
        {Mode, (16384 + 64) / 65536.0, 0, 1, 1, 1, 0},         // within 1/256 after it
        {Mode, (16384 + 65) / 65536.0, 0, 1, 1, 2, 65 / 16384.0f},
        {Mode, 16320 / 65536.0, 0, 1, 1, 1, 0},                // within 1/256 before the next
        {Mode, 16319 / 65536.0, 0, 1, 0, 1, 16319 / 16384.0f},
        {Mode, 0.9, 0, 1, 3, 3, 0},                            // past the last image
        {Mode, 4.0, 0, 1, 3, 3, 0},
        {Mode, 4.0001, 0, 0, 0, 0, 0},                         // expired
        {Mode, nan, 0, 0, 0, 0, 0},
        {Mode, std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0},
        {Mode, 0.125, 1, 1, 0, 0, 0},                          // hold shows the earlier image
        {Mode, 0.375, 1, 1, 1, 1, 0},
        {Mode, 0.9, 1, 1, 3, 3, 0},
        {Gen, 0.375, 0, 1, 1, 2, 0.5f},
        {Gen, 4.5, 0, 0, 0, 0, 0},
        {Any, 4.5, 0, 1, 3, 3, 0},                             // no limit on the position
        {Any, 0.625, 0, 1, 2, 3, 0.5f},
        {Any, nan, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Start values that no case expects, so an output left unwritten fails; a refused position
        // must still write zeros.
        u32 prev = 99, next = 99;
        float fraction = 9;
        const int ok = c.fn == Mode  ? render_pass_gen_select_mode(alphas, 4, c.position, c.hold, &prev, &next, &fraction)
                       : c.fn == Gen ? render_pass_gen_select(alphas, 4, c.position, &prev, &next, &fraction)
                                     : render_pass_select(alphas, 4, c.position, &prev, &next, &fraction);
        EXPECT_EQ(ok, c.ok) << c.fn << " " << c.position << " hold " << c.hold;
        EXPECT_EQ(prev, c.prev) << c.fn << " " << c.position << " hold " << c.hold;
        EXPECT_EQ(next, c.next) << c.fn << " " << c.position << " hold " << c.hold;
        EXPECT_FLOAT_EQ(fraction, c.fraction) << c.fn << " " << c.position << " hold " << c.hold;
    }
    u32 prev = 0, next = 0;
    float fraction = 0;
    EXPECT_EQ(render_pass_gen_select_mode(alphas, 0, 0.5, 0, &prev, &next, &fraction), 0);
    EXPECT_EQ(render_pass_gen_select_mode(nullptr, 4, 0.5, 0, &prev, &next, &fraction), 0);
    EXPECT_EQ(render_pass_gen_select_mode(alphas, 4, 0.5, 0, nullptr, nullptr, nullptr), 1);
    const u32 one[1] = {0};
    // With a single image there is nothing to blend with, so 0.7 gives image 0 on both sides.
    EXPECT_EQ(render_pass_gen_select_mode(one, 1, 0.7, 0, &prev, &next, &fraction), 1);
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(next, 0u);
}

}  // namespace
