// Frame-generation vertex sources noted by RTPS/RTPT.
#include "gte_test_util.h"

namespace gtetest {
namespace {

class FgSourceTest : public GteTest {
protected:
    void SetUp() override {
        GteTest::SetUp();
        gte_fg_source_set(1);
        ASSERT_EQ(gte_fg_source_enabled(), 1);
        identity_rt();
        c(H, 0x100);
        c(OFX, 0x80000);  // every vertex below lands on screen x 8
    }
    // Projects V0 = (0, 0, vz) from the code at ra; returns the screen word.
    u32 project(s32 vz, u32 ra = 0x80010000) {
        cpu.gpr[31] = ra;
        d(VXY0, 0);
        d(VZ0, static_cast<u32>(vz));
        c(TRZ, 0x100);
        run(0x01 | SF);
        return rd(SXY2);
    }
    int lookup(u32 sxy) { return gte_fg_source_lookup(sxy, out); }
    GteFgSource out[2];
};

TEST_F(FgSourceTest, NoteKeepsCameraPositionSourceAndH) {
    c(TRX, 0x20);  // camera x = 0x20, screen x = 8 + 0x20 * 0x100 / (0x100 + 0x40) ...
    const u32 sxy = project(0x40, 0x80012345);
    ASSERT_EQ(lookup(sxy), 1);
    EXPECT_EQ(out[0].source, 0x00012345u);
    EXPECT_EQ(out[0].x, 0x20);
    EXPECT_EQ(out[0].y, 0);
    EXPECT_EQ(out[0].z, 0x140);
    EXPECT_EQ(out[0].h, 0x100u);
    // FNV-1a 32 (basis 0x811C9DC5, prime 0x01000193) over 45 23 01 00, 00 00 00 00,
    // 00 00 00 00, 40 00 00 00: the source key, then VX, VY and VZ zero-extended, low byte first.
    EXPECT_EQ(out[0].hash, 0xC0B76A98u);
    EXPECT_EQ(lookup(sxy + 1), 0);  // a neighbouring cell knows nothing
}

TEST_F(FgSourceTest, CellsAgeOutAfterFourFrames) {
    s_frame_count = 10;
    const u32 sxy = project(0);
    for (u64 now : {10u, 14u}) {
        s_frame_count = now;
        EXPECT_EQ(lookup(sxy), 1) << now;
    }
    s_frame_count = 15;
    EXPECT_EQ(lookup(sxy), 0);
}

TEST_F(FgSourceTest, ThirdDistinctVertexMakesTheCellAmbiguous) {
    // Depth changes the camera position but not the screen cell (x and y are 0).
    const u32 sxy = project(0);
    EXPECT_EQ(project(0x10), sxy);
    EXPECT_EQ(lookup(sxy), 2);
    project(0x20);
    EXPECT_EQ(lookup(sxy), 0);
    s_frame_count = 1;  // written again in a later frame: answers again
    project(0x20);
    EXPECT_EQ(lookup(sxy), 1);
    EXPECT_EQ(out[0].z, 0x120);
}

TEST_F(FgSourceTest, SameVertexKeepsTheLowerHash) {
    // The same camera position noted from two call sites counts once: the lower hash wins,
    // whatever the order.
    auto alone = [&](u32 ra, u64 frame) {
        s_frame_count = frame;
        const u32 sxy = project(0x8, ra);
        EXPECT_EQ(lookup(sxy), 1);
        return out[0].hash;
    };
    const u32 ha = alone(0x80010000, 0), hb = alone(0x80020000, 10);
    ASSERT_NE(ha, hb);
    for (bool a_first : {true, false}) {
        s_frame_count = a_first ? 20 : 30;
        project(0x8, a_first ? 0x80010000 : 0x80020000);
        project(0x9, a_first ? 0x80020000 : 0x80010000);  // within 2 units: the same vertex
        project(0x8, a_first ? 0x80020000 : 0x80010000);
        EXPECT_EQ(lookup(rd(SXY2)), 1);
        EXPECT_EQ(out[0].hash, std::min(ha, hb));
    }
}

TEST_F(FgSourceTest, RtptNotesEachVertexAndSwitchingOffForgets) {
    cpu.gpr[31] = 0x80030000;
    d(VXY0, pair(-0x10, 0));
    d(VXY1, pair(0, 0x10));
    d(VXY2, pair(0x10, 0));
    c(TRZ, 0x100);
    run(0x30 | SF);
    const u32 words[3] = {rd(SXY0), rd(SXY1), rd(SXY2)};
    const s32 xs[3] = {-0x10, 0, 0x10}, ys[3] = {0, 0x10, 0};
    // The same hash over 00 00 03 00 and the vertex: VX -0x10 goes in as F0 FF 00 00 (its 16-bit
    // pattern zero-extended), not as a sign-extended F0 FF FF FF.
    const u32 hashes[3] = {0x8E1FA727u, 0x6BC6850Eu, 0x0915740Eu};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(lookup(words[i]), 1) << i;
        EXPECT_EQ(out[0].x, xs[i]);
        EXPECT_EQ(out[0].y, ys[i]);
        EXPECT_EQ(out[0].hash, hashes[i]) << i;
    }
    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    EXPECT_EQ(lookup(words[0]), 0);
}

}  // namespace
}  // namespace gtetest
