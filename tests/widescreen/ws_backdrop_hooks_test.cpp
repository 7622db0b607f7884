// Backdrop hooks: store x re-centred in native-wide and projection mode, adaptive widening of
// backdrop values, and which calls the ring records.
#include "widescreen/ws_backdrop_sites.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

class WsBackdropHooks : public WsTest {
protected:
    void TearDown() override {
        // Done here rather than in the test, so a failed ASSERT cannot leave the setting on for
        // later tests.
        gpu_ws_set_adaptive_backdrop_preload(0);
        WsTest::TearDown();
    }
};

TEST_F(WsBackdropHooks, StoreXFollowsTheWideScreen) {
    struct Case {
        int mode;
        s16 x;
        s32 want;
    } cases[] = {{2, 0, -53}, {2, 320, 373}, {2, 160, 160}, {1, 0, 40}, {1, 320, 280}, {1, 160, 160}};
    // Both modes keep the centre 160 in place. Mode 2 spreads x by 4/3, so 0 moves 53 pixels left;
    // mode 1 squeezes it by 3/4, so 0 becomes 160 - 120 = 40.
    for (const Case &c : cases) {
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_full_2d(1);
        EXPECT_EQ(static_cast<s32>(psx_ws_backdrop_x(c.x)), c.want) << "mode " << c.mode << " x " << c.x;
    }
}

TEST_F(WsBackdropHooks, AdaptiveValuesWidenAndOnlyShardCallsAreRecorded) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    const u32 seq0 = s_bd_ring_seq;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 100u) << "automatic backdrop hooks off";
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    ASSERT_EQ(gpu_ws_set_adaptive_backdrop_preload(1), -2);
    ASSERT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 153u);
    // The second argument selects adding (1) or subtracting (0), and the width counts by its
    // magnitude: 100 - 27 = 73.
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, -160), 73u);  // ceil(53 * 160 / 320) = 27
    EXPECT_EQ(psx_ws_backdrop_value(10, 0, 320), 0u) << "clamped at 0";
    EXPECT_EQ(psx_ws_backdrop_value(0x7FF0, 1, 320), 0x7FFFu) << "clamped at 0x7FFF";
    // Four calls since the hooks went on; the earlier call with them off left no entry.
    ASSERT_EQ(s_bd_ring_seq - seq0, 4u);
    // One past seq0 is the second recorded call, the one with width -160. The mask wraps the
    // running sequence number into the ring.
    const WsBackdropRingEntry &e = s_bd_ring[(seq0 + 1) & (WS_BD_RING - 1)];
    EXPECT_EQ(e.pc, 0u);
    EXPECT_EQ(e.k, 1);
    EXPECT_EQ(e.wc, 160);
    EXPECT_EQ(e.o, 100);
    EXPECT_EQ(e.fin, 73);
    // The flag covers one call: the value is widened as before, but no entry is added and the flag
    // is cleared.
    g_ws_bd_from_interp = 1;
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 153u);
    EXPECT_EQ(g_ws_bd_from_interp, 0u);
    EXPECT_EQ(s_bd_ring_seq - seq0, 4u) << "the interpreter records its own entry";
}

}  // namespace
}  // namespace ws_test
