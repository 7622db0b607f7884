// Configuration and display geometry: aspect to projection scale and margin, native-wide
// offset and present width, the split-screen layout, the game-mode gate, the 2D-scene latch
// and the movie test.
#include "core/bus/bus.h"
#include "devices/mdec/mdec.h"
#include "gpu/gpu_snapshot.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_debug_record.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

TEST_F(WsTest, ProjectionAspectsGiveScaleAndMargin) {
    struct Case {
        int num, den, xnum, xden, margin;
    };
    const Case cases[] = {{16, 9, 3, 4, 53}, {21, 9, 4, 7, 120}, {16, 10, 5, 6, 32}, {4, 3, 1, 1, 0}};
    gpu_ws_set_full_2d(1);
    for (const Case &c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den;
        EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den;
        gpu_ws_set_cull_guard_pixels(0);
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.num << ":" << c.den;
        gpu_ws_set_cull_guard_pixels(5);
        EXPECT_EQ(psx_ws_x_margin(), c.margin ? c.margin + 5 : 0) << "guard pixels widen a positive margin";
    }
    gpu_ws_set_cull_guard_pixels(999);
    EXPECT_EQ(ws_cull_guard_pixels, 256);
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), 0) << "4:3 native-wide has no side offset";
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsTest, ZeroAspectTermsConfigure43) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(0, 0, 0, 0, 1);
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_cfg_den, 3);
    EXPECT_EQ(ws_xnum, ws_xden);
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

TEST_F(WsTest, NativeWideGeometry) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_xnum, 1);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    gpu_ws_set_cull_guard_pixels(4);
    EXPECT_EQ(psx_ws_x_margin(), 57);
    gpu_ws_set_view_anchor(0x80010000u, 0, 0, 0);
    EXPECT_EQ(psx_ws_x_margin(), 106 + 4) << "a camera anchor doubles the offset before the guard";
    gpu_ws_configure(21, 9, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), 120);
}

TEST_F(WsTest, SplitScreenLocalViewport) {
    display(640);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0) << "no split screen drawn lately";
    split_recent_left_age = split_recent_right_age = 3;
    s32 x = -1, half = 0, present = 0;
    WsViewportMargin margin{};
    ASSERT_EQ(ws_local_viewport_layout(&x, &half, &present, &margin), 1);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(half, 320);
    EXPECT_EQ(present, 852);
    EXPECT_EQ(margin.left, 266);
    EXPECT_EQ(ws_nw_configured_offset(), 266);
    EXPECT_EQ(ws_disp_w(), 320);
    display_depth = 1;
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "24-bit display";
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 0);
}

TEST_F(WsTest, WidthHookWidensHalfTheDisplayInProjectionOnly) {
    display(640);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_local_viewport_width(320), 427u);
    EXPECT_EQ(psx_ws_local_viewport_width(300), 300u) << "only half the display width";
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(psx_ws_local_viewport_width(320), 320u) << "native-wide draws the width itself";
    const u32 sites[] = {0x80012344u};
    gpu_ws_set_local_viewport_width_sites(sites, 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA0012344u), 1);
    EXPECT_NE(g_ws_interp_hooks_active, 0) << "a width site needs the interpreter's hooks";
}

TEST_F(WsTest, MarginOverrideAndLocalViewScope) {
    projection_16_9();
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_cull_guard_pixels(7);
    gpu_ws_set_margin_override(20);
    EXPECT_EQ(psx_ws_x_margin(), 20) << "an override carries no guard";
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 60);
}

TEST_F(WsTest, GameplayGateOverridesFull2d) {
    constexpr u32 kState = 0x80020000u;
    psx_host_write_word(kState, 7);
    projection_16_9();
    const s32 values[] = {3, 4};
    gpu_ws_set_gameplay_state_gate(kState, values, 2);
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "outside gameplay the scene is presented 4:3";
    psx_host_write_word(kState, 4);
    EXPECT_EQ(ws_game_mode(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

TEST_F(WsTest, SceneLatchHoldsSixFramesAfterTheHold) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    const u64 f0 = 6000;
    for (u64 f = f0; f < f0 + 20; ++f) {
        frame(f);
        ws_last_tag_stamp = static_cast<s32>(f);  // tagged primitives keep game mode on
        if (f == f0) ws_sust_ovh_stamp = static_cast<s32>(f0);
        // The overhang stamp stays recent for six frames (hold frame refreshed up to f0 + 6).
        const int want = f <= f0 + 6 + 6 ? 0 : 1;
        EXPECT_EQ(gpu_ws_present_native_43(), want) << "frame " << f - f0;
    }
    EXPECT_EQ(ws_scene_latch.armed, 0);
}

TEST_F(WsTest, SceneLatchFallsOnTheSeventhFrameWithoutOverhang) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    frame(7000);
    ws_last_tag_stamp = 7000;
    ws_scene_latch.armed = 1;
    ws_scene_latch.hold_frame = 7000;
    ws_scene_latch.evaluated = 1;
    ws_scene_latch.last_frame = 7000;
    for (u64 d = 0; d <= 7; ++d) {
        frame(7000 + d);
        ws_last_tag_stamp = static_cast<s32>(7000 + d);
        EXPECT_EQ(gpu_ws_present_native_43(), d < 7 ? 0 : 1) << "frame " << d << " after the hold";
    }
}

TEST_F(WsTest, MovieTestAnswersNative43) {
    projection_16_9();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    display_depth = 1;
    frame(5001);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "24-bit display";
    EXPECT_EQ(psx_ws_x_margin(), 0);
    display_depth = 0;
    frame(5002);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);

    // One 15-bit colour macroblock: six blocks of a DC value and the end code.
    mdec_write(0x1F801820u, 0x30000006u);
    for (int i = 0; i < 6; ++i) mdec_write(0x1F801820u, 0xFE000000u);
    ASSERT_EQ(mdec_recently_active(30), 1) << "the MDEC decoded a colour macroblock just now";
    frame(5003);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "MDEC work within 30 frames";
}

TEST_F(WsTest, GteActivityStampsGameplay) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    EXPECT_EQ(ws_game_mode(), 0);
    frame(8000);
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_last_gte_stamp, 8000);
    frame(8045);
    EXPECT_EQ(ws_game_mode(), 1);
    frame(8046);
    EXPECT_EQ(ws_game_mode(), 0);
    psx_ws_note_gte_project(48);
    frame(8047);
    psx_ws_note_gte_project(50);
    EXPECT_EQ(ws_gte_prev_verts, 48);
    EXPECT_EQ(ws_sust_world3d_stamp, 8047);
}

// Frames 4999 to 5010 at 16:9 native-wide, game mode by GTE activity or by tags. In frame 5000
// a render pass may re-run guest work (60 more vertices projected, six polygons overhanging
// the 4:3 screen, a 24-bit display asked about) inside a checkpoint; after it the real frame
// starts a movie, and frame 5001 draws four overhanging polygons. What each frame answers:
// the native-4:3 decision, game mode, and the activity the debug record shows.
std::vector<u32> scene_frames(bool gte_mode, bool with_pass) {
    gpu_reset_state(0);
    hres1 = 1;  // 320 wide
    display_disabled = 0;
    gpu_ws_reset_config();
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_gte_game_mode(gte_mode ? 1 : 0);
    std::vector<u32> seen;
    const auto look = [&] {
        seen.push_back(static_cast<u32>(gpu_ws_present_native_43()));
        seen.push_back(static_cast<u32>(ws_game_mode()));
        GpuWsDebugInfo d{};
        gpu_ws_get_debug(&d);
        seen.insert(seen.end(), {d.gte_verts, d.last_world3d_frame, d.ovh_prims, d.last_ovh_frame});
    };
    const auto at = [&](u64 f) {
        s_frame_count = f;
        if (!gte_mode) ws_last_tag_stamp = static_cast<s32>(f);
    };
    const auto overhang = [](int n) {
        for (int i = 0; i < n; ++i)
            for (u32 w : {0x20FFFFFFu, 0x000AFF9Cu, 0x000AFFA6u, 0x0014FF9Cu}) gpu_write_gp0(w);  // x -100
    };
    at(4999);
    psx_ws_note_gte_project(50);
    look();
    at(5000);
    psx_ws_note_gte_project(3);
    if (with_pass) {
        EXPECT_EQ(gpu_pass_checkpoint_save(), 1);
        display_depth = 1;
        gpu_ws_present_native_43();
        overhang(6);
        psx_ws_note_gte_project(60);
        gpu_pass_checkpoint_restore();
    }
    display_depth = 1;
    look();
    display_depth = 0;
    for (u64 f = 5001; f <= 5010; ++f) {
        at(f);
        if (f == 5001) overhang(4);
        look();
    }
    return seen;
}

TEST_F(WsTest, ARenderPassLeavesTheSceneDecisionAsItWas) {
    for (bool gte_mode : {true, false}) {
        SCOPED_TRACE(gte_mode ? "game mode by GTE activity" : "game mode by tags");
        const std::vector<u32> plain = scene_frames(gte_mode, false);
        EXPECT_EQ(scene_frames(gte_mode, true), plain);
        // The run shows what it should: the movie frame answers 4:3.
        EXPECT_EQ(plain[6], 1u);
    }
}

// A loaded state starts the scene decision afresh: the activity of the frames before the load
// (projected vertices, overhanging polygons) no longer counts.
TEST_F(WsTest, ALoadedStateForgetsTheActivityBeforeIt) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    for (u64 f : {5000, 5001}) {
        frame(f);
        psx_ws_note_gte_project(60);
        for (int i = 0; i < 4; ++i)
            for (u32 w : {0x20FFFFFFu, 0x000AFF9Cu, 0x000AFFA6u, 0x0014FF9Cu}) gpu_write_gp0(w);  // x -100
    }
    GpuWsDebugInfo d{};
    gpu_ws_get_debug(&d);
    ASSERT_EQ(d.last_world3d_frame, 5001u);
    ASSERT_EQ(d.last_ovh_frame, 5001u);
    ASSERT_EQ(ws_game_mode(), 1);
    std::vector<u8> state(gpu_snapshot_bytes());
    ASSERT_EQ(gpu_snapshot_write(state.data()), 1);
    ASSERT_EQ(gpu_snapshot_read(state.data(), static_cast<u32>(state.size())), 1);
    EXPECT_EQ(ws_game_mode(), 0);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.last_world3d_frame, 4001u);
    EXPECT_EQ(d.last_ovh_frame, 4001u);
    EXPECT_EQ(d.gte_verts, 0u);
    EXPECT_EQ(d.ovh_prims, 0u);
    // The next frame does not count the frame before the load as its previous one.
    frame(5002);
    psx_ws_note_gte_project(10);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.gte_verts, 0u);
}

// Overhanging polygons count while widescreen is off, so the frame on which widescreen is
// switched on already finds the frame before it counted: more than 3 in each of two frames in
// a row stamps the second.
TEST_F(WsTest, OverhangCountsBeforeWidescreenIsSwitchedOn) {
    const auto overhang = [](int n) {
        for (int i = 0; i < n; ++i)
            for (u32 w : {0x20FFFFFFu, 0x000AFF9Cu, 0x000AFFA6u, 0x0014FF9Cu}) gpu_write_gp0(w);  // x -100
    };
    gpu_ws_configure(4, 3, 0, 0, 0);
    frame(6000);
    overhang(4);
    gpu_ws_configure(16, 9, 0, 0, 1);
    frame(6001);
    overhang(4);
    GpuWsDebugInfo d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.ovh_prims, 4u) << "the frame before widescreen was switched on";
    EXPECT_EQ(d.last_ovh_frame, 6001u);
}

TEST_F(WsTest, ModeOffAnswersNothing) {
    display_depth = 1;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(ws_nw_extra(), 0);
}

}  // namespace
}  // namespace ws_test
