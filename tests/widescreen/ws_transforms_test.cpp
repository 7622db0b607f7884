// The GP0-path transforms on their own: the squeeze and its rounding, the thirds rule, the
// auto-UI size factor, shared split-screen copies, backdrop stretching, radial masks and the
// native-wide HUD shift of polygons while sprite tagging is configured.
#include <cmath>

#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_tags.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

// Both packets below are written at this guest address, and tags are looked up by it.
constexpr u32 kPacket = 0x80050000u;
// A 16 x 16 rectangle at (32, 16). The tests pass their own coordinates to the transforms, so
// these words only serve to match the tagged packet.
const std::initializer_list<u32> kRect = {0x60808080u, 0x00100020u, 0x00100010u};
// The quad's corners are (0, 0), (320, 0), (0, 240) and (320, 240), the whole display.
const std::initializer_list<u32> kFlatQuad = {0x28404040u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u};

class WsTransforms : public WsTest {
protected:
    // 16:9 native-wide, counted as gameplay; anchor address as given.
    static void native_16_9(u32 anchor_addr = 0) {
        gpu_ws_configure(16, 9, anchor_addr, 0, 2);
        gpu_ws_set_full_2d(1);
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(ws_native_wide_active(), 1);
    }
};

TEST_F(WsTransforms, ExplicitLeftAnchorSqueezesHalvesAwayFromZero) {
    projection_16_9();  // 3/4
    packet(kPacket, kRect);
    // The frame is set before tagging because the tag's age counts from it.
    frame(100);
    gpu_ws_tag_hud_prim(kPacket, -1);
    executing(kPacket, kRect);
    struct Case {
        s32 x, want;
    } cases[] = {{2, 2}, {-2, -2}, {1, 1}, {-1, -1}, {100, 75}, {-100, -75}};
    // The transform writes through its pointers, so each case starts from fresh values. At 3/4, 2
    // becomes 1.5 and rounds to 2, and -2 rounds to -2.
    for (const Case &c : cases) {
        s32 x = c.x, y = 7, w = 1, h = 5;
        ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
        EXPECT_EQ(x, c.want) << "x " << c.x;
        EXPECT_EQ(w, 1) << "a squeezed width never drops below 1";
        EXPECT_EQ(y, 7);
        EXPECT_EQ(h, 5);
    }
    EXPECT_GE(ws_hud_tag_stats.hit, 6u);
    frame(103);  // stale
    s32 x = 100, y = 0, w = 10, h = 10;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0);
    EXPECT_EQ(x, 100);
}

TEST_F(WsTransforms, ThirdsBoundariesAnchorAtTheCentre) {
    // W 300, width 16: c = 6x + 48; c == 2W at x 92, c == 4W at x 192.
    EXPECT_EQ(ws_ui_anchor_for_bounds(91, 16, 300), 0);
    // Equality belongs to the centre: x 91 gives 594, below 600, and anchors left; x 193 gives
    // 1206, above 1200, and anchors right.
    EXPECT_EQ(ws_ui_anchor_for_bounds(92, 16, 300), 150);
    EXPECT_EQ(ws_ui_anchor_for_bounds(192, 16, 300), 150);
    EXPECT_EQ(ws_ui_anchor_for_bounds(193, 16, 300), 300);
}

TEST_F(WsTransforms, AutoUiSizeFactor) {
    gpu_ws_set_auto_ui_proportional(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);
    gpu_ws_configure(21, 9, 0, 0, 1);
    // This is sqrt(16/21), the root of 16:9 over 21:9. The comparison is exact, so even a last-bit
    // change in the arithmetic fails it.
    EXPECT_EQ(ws_auto_ui_size(), 0.8728715609439694);
    gpu_ws_set_auto_ui_proportional(0);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);
}

TEST_F(WsTransforms, SharedUiCopiesCentreOnEachHalf) {
    EXPECT_EQ(ws_shared_ui_copy, -1);
    EXPECT_EQ(ws_shared_ui_delta(), 0);
    ws_shared_ui_copy = 0;
    // The halves of a 320 display centre on 80 and 240, each 80 from the full centre at 160.
    EXPECT_EQ(ws_shared_ui_delta(), -80);
    ws_shared_ui_copy = 1;
    EXPECT_EQ(ws_shared_ui_delta(), 80);
    ws_shared_ui_copy = -1;
}

TEST_F(WsTransforms, BackdropQuadStretchesOnlyWithCornersNearItsBox) {
    native_16_9();
    gpu_ws_set_nw_backdrop(1);
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;
    s32 xs[4] = {0, 320, 24, 320}, ys[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    // Subtracting half the divisor rounds a negative product to nearest: -136 * 426 - 160 =
    // -58096, which over 320 truncates to -181, so x is -21.
    EXPECT_EQ(xs[2], 160 + ((24 - 160) * 426 - 160) / 320);
    EXPECT_EQ(xs[3], 373);
    // One corner 25 pixels inside the edge, a pixel more than above, leaves the whole quad
    // unstretched.
    s32 xs2[4] = {0, 320, 25, 320}, ys2[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs2, ys2);
    EXPECT_EQ(xs2[0], 0);
    EXPECT_EQ(xs2[2], 25);
}

TEST_F(WsTransforms, RadialMaskAtScaleOneIsClaimedButUnchanged) {
    native_16_9();
    packet(kPacket, kFlatQuad);
    frame(200);
    // Scaling is about the centre (160, 120): at 2, x 0 goes to -160 and y 240 to 360. At 1
    // nothing moves, yet the return is still 1.
    for (float scale : {1.0f, 2.0f}) {
        gpu_ws_tag_radial_screen_mask_quad(kPacket, scale);
        executing(kPacket, kFlatQuad);
        s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
        EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1) << scale;
        EXPECT_EQ(xs[0], scale == 1.0f ? 0 : -160);
        EXPECT_EQ(xs[1], scale == 1.0f ? 320 : 480);
        EXPECT_EQ(ys[3], scale == 1.0f ? 240 : 360);
    }
    // The address still carries its tag, but the first vertex no longer matches the tagged words,
    // so the quad is not claimed.
    gp0_cmd_buf[1] = 0x00010000u;  // another command in the same slot
    s32 xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0);
}

TEST_F(WsTransforms, SpriteTaggingKeepsPolygonsOffTheThirdsRule) {
    gpu_ws_set_nw_hud_corners(1);
    gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;
    // A nonzero anchor address is what configures sprite tagging; the corner option set above must
    // survive each reconfiguration.
    for (u32 anchor_addr : {0u, 0x80060000u}) {
        native_16_9(anchor_addr);
        s32 xs[3] = {280, 300, 290};
        ws_nw_hud_shift_vertices(xs, 3);
        EXPECT_EQ(xs[0], anchor_addr ? 280 : 333) << std::hex << anchor_addr;
        // By the thirds rule at width 320, 6 * 280 + 60 = 1740 exceeds 1280 and shifts right; x
        // 150 gives 960, between 640 and 1280, and stays.
        EXPECT_EQ(ws_nw_hud_shift(280, 20), 53) << "rectangles still follow the thirds rule";
        EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
        EXPECT_EQ(ws_nw_hud_shift(10, 20), -53);
    }
}

}  // namespace
}  // namespace ws_test
