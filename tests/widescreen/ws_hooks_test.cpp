// Cull and projection hooks at m = 53 (16:9 projection, no guard), and every hook at m = 0
// when local view only is set outside the local-view scope.
#include <climits>

#include "widescreen/ws_cull_hooks.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

// Calls the comparison, bound-moving and scaling hooks directly with plain numbers and checks the
// results, with no guest program running. The fixture first sets 16:9 projection and insists on a
// margin of 53, half of the 426 - 320 extra columns, because the expected values of the widening
// tests are derived from it. The last test takes the margin away through the local-view setting
// and expects the unwidened answers to come back.
class WsHooks : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        projection_16_9();
        ASSERT_EQ(psx_ws_x_margin(), 53);
    }
};

TEST_F(WsHooks, ComparisonsAgainstTheWidenedScreen) {
    EXPECT_EQ(psx_ws_cull_slti(350, 320), 1);
    EXPECT_EQ(psx_ws_cull_slti(373, 320), 0);
    EXPECT_EQ(psx_ws_cull_slti_lower(-40, 0), 0) << "-40 is inside [-53, ...)";
    EXPECT_EQ(psx_ws_cull_slti_lower(-54, 0), 1);
    EXPECT_EQ(psx_ws_cull_bltz(-40), 0) << "BLTZ with -40 not taken";
    EXPECT_EQ(psx_ws_cull_bltz(-54), 1);
    EXPECT_EQ(psx_ws_cull_bgez(-40), 1) << "BGEZ with -40 taken";
    EXPECT_EQ(psx_ws_cull_bgez(-54), 0);
    // One unsigned compare covers both edges once the value is shifted: -40 + 53 = 13 and 372 + 53
    // = 425 are below 426, while 373 + 53 = 426 is not.
    EXPECT_EQ(psx_ws_cull_sltiu(static_cast<u32>(-40), 320), 1) << "unsigned range [-53, 373)";
    EXPECT_EQ(psx_ws_cull_sltiu(372, 320), 1);
    EXPECT_EQ(psx_ws_cull_sltiu(373, 320), 0);
    EXPECT_EQ(psx_ws_cull_vxrange(0xFFD8u, 320), 1) << "a 16-bit -40";
    // The mask picks the flags that may still reject: 0x6 & 0x4 is nonzero, 0x2 & 0x4 is zero.
    EXPECT_EQ(psx_ws_masked_reject(0x6, 0x4), 1);
    EXPECT_EQ(psx_ws_masked_reject(0x2, 0x4), 0);
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 0);
}

TEST_F(WsHooks, ValuesMovedOutwards) {
    EXPECT_EQ(static_cast<s32>(psx_ws_screen_x_bound(static_cast<u32>(-160))), -213);
    EXPECT_EQ(psx_ws_screen_x_bound(160), 213u);
    EXPECT_EQ(psx_ws_screen_x_bound(0), 0u);
    EXPECT_EQ(psx_ws_player_x_bound(160u << 16), static_cast<u32>((160LL << 16) * 426 / 320));
    EXPECT_EQ(psx_ws_cull_lui_hi(static_cast<u32>(-160) & 0xFFFFu), static_cast<u32>(-213) << 16);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), static_cast<u32>(-53));
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373u);
    EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100u);
    EXPECT_EQ(psx_ws_xclip_bound(160), 0x7FFFFFFFu);
}

TEST_F(WsHooks, DepthBoundRoundsHalfAwayFromZero) {
    // The factor is 4/3 and rounding is symmetric about zero: 2 becomes 2.67 and then 3, -2
    // becomes -3, where truncation would give 2 and -2.
    const s32 cases[][2] = {{300, 400}, {-300, -400}, {1, 1}, {2, 3}, {-2, -3}};
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<s32>(psx_ws_depth_bound(static_cast<u32>(c[0]))), c[1]) << c[0];
}

TEST_F(WsHooks, CullScaleClampsAndPlaneNormalNarrows) {
    EXPECT_EQ(psx_ws_cull_scale(160, 160), 213);
    EXPECT_EQ(psx_ws_cull_scale(INT32_MAX - 5, 160), INT32_MAX);
    EXPECT_EQ(psx_ws_cull_scale(INT32_MIN + 5, 160), INT32_MIN);
    EXPECT_EQ(psx_ws_cull_scale(160, 0), 160) << "no half extent";
    EXPECT_EQ(psx_ws_plane_nx(4096), 3072u);
    EXPECT_EQ(static_cast<s32>(psx_ws_plane_nx(static_cast<u32>(-4096))), -3072);
}

TEST_F(WsHooks, HalfAnglesWiden) {
    // Growth is not linear: 512 gains 92 and 256 gains 73, where a plain 4/3 would give 683 and
    // 341. Large inputs stop at 1023.
    EXPECT_EQ(psx_ws_angle_widen(512), 604);
    EXPECT_EQ(psx_ws_angle_widen(256), 329);
    EXPECT_EQ(psx_ws_angle_widen(2000), 1023);
    EXPECT_EQ(psx_ws_angle_widen(0), 0);
    EXPECT_EQ(psx_ws_widen_angle_q12(1, 1), 1) << "a widened result below 2 becomes 1";
    // Read last because it depends on the calls above; the input 2000 set it.
    EXPECT_EQ(ws_angle_max_widened, 1023u);
}

TEST_F(WsHooks, LocalViewOnlyComputesWithZeroMarginOutsideItsScope) {
    gpu_ws_set_local_view_only(1);
    ASSERT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_cull_slti(350, 320), 0);
    EXPECT_EQ(psx_ws_cull_slti(319, 320), 1);
    EXPECT_EQ(psx_ws_cull_bltz(-40), 1);
    EXPECT_EQ(psx_ws_cull_bgez(-40), 0);
    EXPECT_EQ(psx_ws_screen_x_bound(160), 160u);
    EXPECT_EQ(psx_ws_player_x_bound(160u << 16), 160u << 16);
    EXPECT_EQ(psx_ws_cull_lui_hi(static_cast<u32>(-160) & 0xFFFFu), static_cast<u32>(-160) << 16);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), 0u);
    EXPECT_EQ(psx_ws_depth_bound(300), 300u);
    EXPECT_EQ(psx_ws_cull_scale(160, 160), 160);
    EXPECT_EQ(psx_ws_angle_widen(512), 512);
    EXPECT_EQ(psx_ws_plane_nx(4096), 4096u);
    EXPECT_EQ(psx_ws_xclip_bound(160), 160u);
    EXPECT_EQ(psx_ws_masked_reject(0x2, 0x4), 1) << "any flag rejects";
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 1);
    // Entering the scope brings the margin back, so 350 is again below 373.
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_cull_slti(350, 320), 1);
}

}  // namespace
}  // namespace ws_test
