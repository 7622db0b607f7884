// Depth cueing with a far colour whose first-stage difference does not fit 32 bits (sf = 0):
// the console keeps the 32-bit MAC of (FC << 12) - in and saturates IR from it, so the far
// colour's contribution wraps instead of saturating. Each row is worked out by hand; the
// comment gives what a clamp of the untruncated difference would have produced instead.
#include "gte_test_util.h"

namespace gtetest {
namespace {

class DepthCue : public GteTest {};

TEST_F(DepthCue, FirstStageSaturatesTheTruncatedMac) {
    const struct {
        const char *name;
        u32 command;
        u32 rgbc, ir0, ir1, rfc;
        u32 mac1, ir1_out, rgb2, flag;
    } rows[] = {
        // (0x80000 << 12) - 0 = 2^31: MAC1 = -2^31, IR1 = -0x8000; stage two: -0x8000 * 0x1000.
        // (Clamping 2^31 would give IR1 = +0x7FFF, MAC1 = 0x07FFF000 and red 0xFF.)
        {"DPCS sf0, difference of 2^31", 0x10, 0x00000000, 0x1000, 0, 0x80000, 0xF8000000, 0xFFFF8000, 0x00000000,
         0x81200000},
        // (0x100001 << 12) = 2^32 + 0x1000: MAC1 = 0x1000, no saturation; stage two: 0x1000 * 4.
        // (Clamping would flag IR1 and give 0x7FFF * 4.)
        {"DPCS sf0, difference wrapping to 0x1000", 0x10, 0x12000000, 4, 0, 0x100001, 0x4000, 0x4000, 0x120000FF,
         0x00200000},
        // INTPL: in = IR1 << 12 = 0x100000; (0x100000 << 12) - 0x100000 = 0xFFF00000, MAC1 = -0x100000,
        // IR1 = -0x8000; stage two: 0x100000 - 0x8000 * 0x800 = -0x3F00000.
        {"INTPL sf0, difference of 0xFFF00000", 0x11, 0x40000000, 0x800, 0x100, 0x100000, 0xFC100000, 0xFFFF8000,
         0x40000000, 0x81200000},
    };
    for (const auto &r : rows) {
        SetUp();
        d(RGBC, r.rgbc);
        d(IR0, r.ir0);
        d(IR1, r.ir1);
        c(RFC, r.rfc);
        run(r.command);
        EXPECT_EQ(rd(MAC1), r.mac1) << r.name;
        EXPECT_EQ(rd(IR1), r.ir1_out) << r.name;
        EXPECT_EQ(rd(MAC2), 0u) << r.name;
        EXPECT_EQ(rd(MAC3), 0u) << r.name;
        EXPECT_EQ(rd(RGB2), r.rgb2) << r.name;
        EXPECT_EQ(rc(FLAG), r.flag) << r.name;
    }
}

}  // namespace
}  // namespace gtetest
