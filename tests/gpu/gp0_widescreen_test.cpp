// Widescreen through the GPU core: GP0 commands at 16:9 native-wide (side offset 53 on a
// 320 x 240 display) reach the recording backend stretched, shifted or with margin pieces.
#include <charconv>
#include <string>
#include <vector>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "diag/debug_server.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/precision_doubles.h"
#include "gpu_test_util.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_tags.h"

namespace gputest {
namespace {

constexpr u32 kPacket = 0x80050000u;

class Gp0Widescreen : public RecordingGpu {
protected:
    void SetUp() override {
        RecordingGpu::SetUp();
        h_display_x1 = h_display_x2 = 0;
        hres2 = 0;
        hres1 = 1;  // 320
        display_depth = display_disabled = 0;
        s_frame_count = 5000;
        gpu_ws_reset_config();
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        gp0({0xE3000000u, 0xE4000000u | 319u | (239u << 10), 0xE5000000u});
        ASSERT_EQ(ws_nw_configured_offset(), 53);
        qmgpu::g_log.clear();
    }
    void TearDown() override {
        gpu_ws_reset_config();
        gpu_ws_set_nw_hud_corners(0);  // not part of the configuration the reset restores
        ws_tags_reset();
        RecordingGpu::TearDown();
    }
    // Runs a command as if the DMA had read it from the packet at kPacket (link word first).
    static void from_packet(std::initializer_list<u32> words) {
        psx_host_write_word(kPacket, 0x00FFFFFFu);
        u32 a = kPacket + 4, i = 0;
        for (u32 w : words) {
            psx_host_write_word(a, w);
            a += 4;
            gp0_cmd_buf[i++] = w;
        }
        gp0_cmd_source_addr = kPacket + 4;
        gp0_words_needed = static_cast<s32>(words.size());
    }
    static void execute() {
        gp0_execute_command();
        gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;
    }
};

TEST_F(Gp0Widescreen, FullScreenRectangleSpansTheWideSurface) {
    gp0({0x60000000u, vertex(0, 0), 240u << 16 | 320u});
    const auto rects = calls_starting("draw_flat_rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rfind("draw_flat_rect(-53,0,426,240,", 0), 0u) << rects[0];
}

TEST_F(Gp0Widescreen, HudRectangleMovesToTheRightCorner) {
    gpu_ws_set_nw_hud_corners(1);
    gp0({0x60000000u, vertex(280, 10), 10u << 16 | 20u, 0x60000000u, vertex(150, 10), 10u << 16 | 20u});
    const auto rects = calls_starting("draw_flat_rect");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].rfind("draw_flat_rect(333,10,20,10,", 0), 0u) << rects[0];
    EXPECT_EQ(rects[1].rfind("draw_flat_rect(150,10,20,10,", 0), 0u) << rects[1];
}

// Native-wide mode has no projection ratio, so no rectangle asks for an auto-UI or screen-tag
// transform: a HUD rectangle with an explicit anchor is looked up once, by its HUD shift, as a
// textured rectangle and a sprite are, and the tag statistics count one hit for each.
TEST_F(Gp0Widescreen, AnAnchoredHudRectangleIsLookedUpOnceByItsShift) {
    struct Case {
        const char *name;
        std::initializer_list<u32> words;
        const char *call;
    } cases[] = {
        {"flat rectangle", {0x60000000u, vertex(100, 10), 10u << 16 | 20u}, "draw_flat_rect(153,10,20,10,"},
        {"textured rectangle", {0x64808080u, vertex(100, 10), 0x00000000u, 10u << 16 | 20u},
         "draw_textured_rect(153,10,20,10,"},
        {"16x16 sprite", {0x7C808080u, vertex(100, 10), 0x00000000u}, "draw_textured_rect(153,10,16,16,"},
    };
    for (const Case &c : cases) {
        ws_tags_reset();
        qmgpu::g_log.clear();
        from_packet(c.words);
        gpu_ws_tag_hud_prim(kPacket, 1);
        const u64 hits = ws_hud_tag_stats.hit;
        execute();
        EXPECT_EQ(ws_hud_tag_stats.hit - hits, 1u) << c.name;
        const auto drawn = calls_starting(std::string(c.call).substr(0, std::string(c.call).find('(')));
        ASSERT_EQ(drawn.size(), 1u) << c.name;
        EXPECT_EQ(drawn[0].rfind(c.call, 0), 0u) << c.name << ": " << drawn[0];
    }
}

// A fixed-size sprite is shifted as a HUD element by its own size, whatever width the
// widescreen layer gives it to draw: the shift sees the transformed x and the sprite's size.
s32 g_shift_w = -1;
TEST_F(Gp0Widescreen, AFixedSpriteIsShiftedByItsOwnSize) {
    const GpuWsHooks saved = g_gpu_ws;
    g_gpu_ws.sprt_fixed_transform = [](s32 *x, s32 *, s32 size, s32 *) {
        *x += 4;
        return size + 8;  // drawn wider than it is
    };
    g_gpu_ws.nw_hud_shift = [](s32, s32 w) {
        g_shift_w = w;
        return 0;
    };
    for (const auto &[cmd, size] : {std::pair{0x7C808080u, 16}, {0x74808080u, 8}}) {
        g_shift_w = -1;
        qmgpu::g_log.clear();
        gp0({cmd, vertex(100, 10), 0x00000000u});
        EXPECT_EQ(g_shift_w, size) << std::hex << cmd;
        const auto drawn = calls_starting("draw_textured_rect");
        ASSERT_EQ(drawn.size(), 1u) << std::hex << cmd;
        const std::string want = "draw_textured_rect_scaled(104,10," + std::to_string(size + 8) + "," + std::to_string(size);
        EXPECT_EQ(drawn[0].rfind(want, 0), 0u) << drawn[0];
    }
    g_gpu_ws = saved;
}

TEST_F(Gp0Widescreen, ScreenMaskQuadsExtendIntoTheMargins) {
    // dx2 and dx3 slant the quad: the bottom vertices sit at x0 + dx2 and x1 + dx3.
    struct Case {
        const char *name;
        s32 x0, x1, y0, y2;
        std::vector<std::string> pieces;
        s32 dx2 = 0, dx3 = 0;
    } cases[] = {
        {"band at the top", 0, 320, 0, 20, {"draw_flat_rect(-53,0,53,20,", "draw_flat_rect(320,0,53,20,"}},
        {"full-screen band", 0, 320, 0, 240, {}},
        {"left column", -10, 40, 0, 240, {"draw_flat_rect(-53,0,43,240,"}},
        // Full height and across the 4:3 width, but not a rectangle: no full-screen stretch
        // covers the margins, so the column piece is drawn.
        {"full-height quad slanted on the right", -10, 330, 0, 240, {"draw_flat_rect(-53,0,43,240,"}, 0, 5},
        {"full-height quad slanted on the left", -10, 330, 0, 240, {"draw_flat_rect(330,0,43,240,"}, 5, 0},
    };
    for (const Case &c : cases) {
        qmgpu::g_log.clear();
        from_packet({0x28000000u, vertex(c.x0, c.y0), vertex(c.x1, c.y0), vertex(c.x0 + c.dx2, c.y2),
                     vertex(c.x1 + c.dx3, c.y2)});
        gpu_ws_tag_screen_mask_quad(kPacket);
        execute();
        const auto rects = calls_starting("draw_flat_rect");
        ASSERT_GE(rects.size(), c.pieces.size()) << c.name;
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(rects[i].rfind(c.pieces[i], 0), 0u) << c.name << ": " << rects[i];
        if (c.pieces.empty()) {
            ASSERT_EQ(rects.size(), 1u) << c.name << ": only the quad itself, as one wide rectangle";
            EXPECT_EQ(rects[0].rfind("draw_flat_rect(-53,0,426,240,", 0), 0u) << rects[0];
        }
    }
}

TEST_F(Gp0Widescreen, TiledStripDrawsTilesOrOneTileOverItsLimit) {
    // Tiles of width 2 every P pixels from x 1 over the unsqueezed screen 0..S (S = 240 * N / D):
    // indices run from -1 to (S - 1) / P + 1. While the last index minus the first is at most
    // 128 (129 tiles) the strip is tiled; a wider span is one tile.
    struct Case {
        int num, den;
        s32 period;
        size_t tiles;  // 0: drawn once through the normal path
    } cases[] = {
        {16, 10, 4, 96},   // S 384: indices -1..96, tiles at 1, 5, ..., 381 inside the screen
        {11, 7, 3, 126},   // S 377: indices -1..126, span 127, tiled
        {19, 12, 3, 127},  // S 380: indices -1..127, span 128, tiled: tiles at 1, 4, ..., 379
        {16, 10, 3, 0},    // S 384: indices -1..128, span 129, one tile
    };
    for (const Case &c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        qmgpu::g_log.clear();
        const std::initializer_list<u32> words = {0x64808080u, vertex(1, 20), 0x00000000u, 8u << 16 | 2u};
        from_packet(words);
        gpu_ws_tag_tiled_strip(kPacket, 0, c.period, 2);
        execute();
        const auto scaled = calls_starting("draw_textured_rect_scaled");
        const auto plain = calls_starting("draw_textured_rect(");
        if (c.tiles == 0) {
            EXPECT_EQ(scaled.size() + plain.size(), 1u) << c.num << ":" << c.den << " P " << c.period;
        } else {
            EXPECT_EQ(plain.size(), 0u) << c.num << ":" << c.den;
            EXPECT_EQ(scaled.size(), c.tiles) << c.num << ":" << c.den << " P " << c.period;
        }
    }
}

TEST_F(Gp0Widescreen, RepeatCopiesFillTheMarginsOfADisplayWideDrawArea) {
    // A 16-wide rectangle at 100 repeated every 32: copies reach both 53-pixel margins.
    for (u32 right : {319u, 299u}) {
        gp0({0xE4000000u | right | (239u << 10)});
        qmgpu::g_log.clear();
        const std::initializer_list<u32> words = {0x64808080u, vertex(100, 20), 0x00000000u, 8u << 16 | 16u};
        from_packet(words);
        gpu_ws_tag_repeat_rect(kPacket, 32);
        execute();
        const auto rects = calls_starting("draw_textured_rect(");
        if (right == 299u) {
            EXPECT_EQ(rects.size(), 1u) << "a draw area narrower than the display gets no copies";
            continue;
        }
        ASSERT_GT(rects.size(), 1u);
        EXPECT_EQ(rects[0].rfind("draw_textured_rect(100,20,16,8,0,0,", 0), 0u) << rects[0];
        // Left margin [-53, 0): copies at -60 (piece -53..-44 from u 7) and -28; right margin
        // [320, 373): copies at 324 and 356.
        EXPECT_EQ(rects.size(), 5u);
        EXPECT_EQ(rects[1].rfind("draw_textured_rect(-53,20,9,8,7,0,", 0), 0u) << rects[1];
    }
}

TEST_F(Gp0Widescreen, SharedSplitScreenUiIsDrawnOncePerHalf) {
    gpu_ws_configure(16, 9, 0, 0, 1);  // projection, 3/4
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    const u32 words[3] = {0x60000000u, vertex(150, 10), 10u << 16 | 20u};
    from_packet({words[0], words[1], words[2]});
    ws_auto_ui_reset_prepass();
    ws_ui_prepass[0] = WsUiItem{};
    ws_ui_prepass[0].packet_key = psx_gpu_packet_key(kPacket + 4);
    ws_ui_prepass[0].guard = WsTagGuard{3, ws_tag_guard_hash(words, 3)};
    ws_ui_prepass[0].anchor_x = 160;
    ws_ui_prepass[0].shared = 1;
    ws_ui_prepass_count = 1;
    execute();
    // SQ(150, 160) = 152, width SW(20) = 15; copies at -80 and +80.
    EXPECT_EQ(calls_starting("draw_flat_rect"),
              (std::vector<std::string>{"draw_flat_rect(72,10,15,10,0)", "draw_flat_rect(232,10,15,10,0)"}));
    EXPECT_EQ(ws_shared_ui_copy, -1);
    ws_ui_prepass[0].shared = 0;
    qmgpu::g_log.clear();
    from_packet({words[0], words[1], words[2]});
    execute();
    EXPECT_EQ(calls_starting("draw_flat_rect"), (std::vector<std::string>{"draw_flat_rect(152,10,15,10,0)"}));
    ws_auto_ui_reset_prepass();
    split_recent_left_age = split_recent_right_age = 255;
}

// Index of the first logged call starting with prefix, or -1.
long first_call(const std::string &prefix) {
    for (size_t i = 0; i < qmgpu::g_log.size(); ++i)
        if (qmgpu::g_log[i].text.compare(0, prefix.size(), prefix) == 0) return static_cast<long>(i);
    return -1;
}

TEST_F(Gp0Widescreen, SplitDividerStaysOnTheNativeTarget) {
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    ASSERT_NE(gpu_ws_netplay_local_viewport_width(), 0) << "the split-screen layout applies";
    struct Case {
        const char *name;
        std::vector<u32> words;
        const char *divider;  // the native draw, or null when drawn as usual
        size_t draws = 1;
    } cases[] = {
        {"black rectangle across the centre", {0x60000000u, vertex(159, 0), 240u << 16 | 2u}, "draw_flat_rect(159,0,2,240,0)"},
        {"black quad", {0x28000000u, vertex(159, 0), vertex(161, 0), vertex(159, 240), vertex(161, 240)},
         "draw_flat_rect(159,0,2,240,0)"},
        {"black vertical line", {0x40000000u, vertex(160, 0), vertex(160, 239)}, "draw_line(160,0,160,239,0)"},
        // The size limit drops a line before anything else looks at it.
        {"black vertical line beyond the size limit", {0x40000000u, vertex(160, -300), vertex(160, 239)}, nullptr, 0},
        {"black vertical polyline", {0x48000000u, vertex(160, 0), vertex(160, 239), 0x55555555u},
         "draw_line(160,0,160,239,0)"},
        {"black polyline segment beyond the size limit", {0x48000000u, vertex(160, -300), vertex(160, 239), 0x55555555u},
         nullptr, 0},
        {"grey rectangle", {0x60101010u, vertex(159, 0), 240u << 16 | 2u}, nullptr},
        {"semi-transparent black", {0x62000000u, vertex(159, 0), 240u << 16 | 2u}, nullptr},
        {"off the centre", {0x60000000u, vertex(150, 0), 240u << 16 | 2u}, nullptr},
        // The bar's edges lie within one pixel of the centre line (c = 160): a 2-pixel bar
        // from x = c reaches c + 2.
        {"rectangle one pixel right of the centre", {0x60000000u, vertex(160, 0), 240u << 16 | 2u}, nullptr},
        {"quad one pixel right of the centre",
         {0x28000000u, vertex(160, 0), vertex(162, 0), vertex(160, 240), vertex(162, 240)}, nullptr, 2},
        {"1-pixel rectangle at the centre", {0x60000000u, vertex(160, 0), 240u << 16 | 1u},
         "draw_flat_rect(160,0,1,240,0)"},
        {"vertical line one pixel right of the centre", {0x40000000u, vertex(161, 0), vertex(161, 239)},
         "draw_line(161,0,161,239,0)"},
        {"vertical line two pixels left of the centre", {0x40000000u, vertex(158, 0), vertex(158, 239)}, nullptr},
        {"short of the bottom", {0x60000000u, vertex(159, 0), 200u << 16 | 2u}, nullptr},
    };
    for (const Case &c : cases) {
        qmgpu::g_log.clear();
        for (u32 w : c.words) gpu_write_gp0(w);
        const long disable = first_call("wide_disable_target");
        if (!c.divider) {
            EXPECT_EQ(disable, -1) << c.name;
            EXPECT_EQ(calls_starting("draw_").size(), c.draws) << c.name;
            continue;
        }
        const long draw = first_call(c.divider);
        ASSERT_GE(disable, 0) << c.name;
        EXPECT_GT(draw, disable) << c.name;
        EXPECT_GT(first_call("wide_set_target"), draw) << c.name << ": the wide target comes back";
        EXPECT_EQ(calls_starting("draw_").size(), 1u) << c.name;
    }
    gpu_ws_set_netplay_local_viewport(0, 0);
    qmgpu::g_log.clear();
    gp0({0x60000000u, vertex(159, 0), 240u << 16 | 2u});
    EXPECT_EQ(first_call("wide_disable_target"), -1) << "no split screen, no divider";
    split_recent_left_age = split_recent_right_age = 255;
}

// A polyline's segments take the steps of a line command: each is shifted with the HUD on its
// own extent and culled against the widened drawing area, flat or shaded.
TEST_F(Gp0Widescreen, PolylineSegmentsAreShiftedAndCulledLikeLines) {
    gpu_ws_set_nw_hud_corners(1);
    struct Case {
        const char *name;
        std::vector<u32> words;
        std::vector<std::string> draws;  // prefixes, in order
    } cases[] = {
        {"line in the right third", {0x40101010u, vertex(280, 10), vertex(300, 10)}, {"draw_line(333,10,353,10,"}},
        {"flat polyline in the right third",
         {0x48101010u, vertex(280, 10), vertex(300, 10), vertex(300, 30), 0x55555555u},
         {"draw_line(333,10,353,10,", "draw_line(353,10,353,30,"}},
        {"shaded polyline in the right third", {0x58101010u, vertex(280, 10), 0x00202020u, vertex(300, 10), 0x55555555u},
         {"draw_shaded_line(333,10,"}},
        {"polyline in the middle", {0x48101010u, vertex(150, 10), vertex(170, 10), 0x55555555u},
         {"draw_line(150,10,170,10,"}},
        // Beyond the drawing area even with its margin (right edge 319 + 53).
        {"polyline right of the widened area", {0x48101010u, vertex(500, 30), vertex(520, 30), 0x55555555u}, {}},
    };
    for (const Case &c : cases) {
        qmgpu::g_log.clear();
        for (u32 w : c.words) gpu_write_gp0(w);
        EXPECT_EQ(gp0_state, GP0_STATE_IDLE) << c.name;
        const std::vector<std::string> drawn = calls_starting("draw_");
        ASSERT_EQ(drawn.size(), c.draws.size()) << c.name;
        for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i].rfind(c.draws[i], 0), 0u) << c.name << ": " << drawn[i];
    }
}

// With the local viewport on, only the local half of the split screen is drawn wide: a draw
// area anywhere else (the other player's half, a known framebuffer base, or anything while the
// split screen is not drawn) gets neither a wide target nor a side margin; without it a known
// framebuffer base off the display is drawn wide.
TEST_F(Gp0Widescreen, TheOtherPlayersHalfIsDrawnNeitherWideNorShifted) {
    enum { kNoLayout, kLayoutConfigured, kLayoutApplies };
    struct Case {
        u32 left;
        bool base;  // left is a known framebuffer base
        int layout;
        const char *target;
        bool shifted;
    } cases[] = {{0, false, kLayoutApplies, "wide_set_target(0)", true},
                 {160, false, kLayoutApplies, "wide_disable_target()", false},
                 {160, true, kLayoutApplies, "wide_disable_target()", false},
                 {512, true, kLayoutApplies, "wide_disable_target()", false},
                 {512, true, kLayoutConfigured, "wide_disable_target()", false},
                 {0, false, kLayoutConfigured, "wide_disable_target()", false},
                 {512, true, kNoLayout, "wide_set_target(512)", true}};
    for (const Case &c : cases) {
        gpu_ws_set_netplay_local_viewport(c.layout != kNoLayout ? 1 : 0, 0);
        split_recent_left_age = split_recent_right_age = c.layout == kLayoutApplies ? 0 : 255;
        s32 half = 0;
        ASSERT_EQ(ws_local_viewport_layout(nullptr, &half, nullptr, nullptr), c.layout == kLayoutApplies ? 1 : 0);
        if (c.layout == kLayoutApplies) {
            ASSERT_EQ(half, 160);
        }
        ws_fb_base[0] = static_cast<s32>(c.left);
        ws_fb_n = c.base ? 1 : 0;
        qmgpu::g_log.clear();
        gp0({0xE3000000u | c.left, 0xE4000000u | (c.left + 159) | 239u << 10});
        const auto targets = calls_starting("wide_");
        ASSERT_FALSE(targets.empty()) << c.left;
        EXPECT_EQ(targets.back(), c.target) << c.left << " layout " << c.layout;
        EXPECT_EQ(draw_area_wide_x_margin() != 0, c.shifted) << c.left << " layout " << c.layout;
    }
    gpu_ws_set_netplay_local_viewport(0, 0);
    split_recent_left_age = split_recent_right_age = 255;
    ws_fb_n = 0;
}

// The native-wide target follows the display as it follows the drawing area: a display that
// moves onto or off the drawing area, is switched off or on, turns 24-bit, widens over the
// drawing area or loses its height re-chooses the target without any drawing-area command.
TEST_F(Gp0Widescreen, TheWideTargetFollowsADisplayChange) {
    const struct {
        const char *name;
        u32 draw_left;
        std::vector<u32> gp1;
        const char *target;
    } cases[] = {
        {"display moves onto the drawing area", 512, {0x05000000u | 512u}, "wide_set_target(512)"},
        {"display moves off the drawing area", 0, {0x05000000u | 512u}, "wide_disable_target()"},
        {"display switched off", 0, {0x03000001u}, "wide_disable_target()"},
        {"display switched back on", 0, {0x03000001u, 0x03000000u}, "wide_set_target(0)"},
        {"24-bit display", 0, {0x08000011u}, "wide_disable_target()"},
        // x range 0..4095 at the 320-mode divider 8 shows 512 pixels, reaching the area at 320.
        {"display widened over the drawing area", 320, {0x06000000u | 4095u << 12}, "wide_set_target(0)"},
        // Lines 300..310 lie below the last NTSC line: nothing is shown.
        {"display of no height", 0, {0x07000000u | 310u << 10 | 300u}, "wide_disable_target()"},
        {"reset", 0, {0x00000000u}, "wide_disable_target()"},
    };
    for (const auto &c : cases) {
        display_area_x = display_area_y = 0;
        h_display_x1 = h_display_x2 = 0;
        v_display_y1 = 16;
        v_display_y2 = 256;
        hres1 = 1;
        display_depth = display_disabled = 0;
        ws_fb_n = 0;
        gp0({0xE3000000u | c.draw_left, 0xE4000000u | (c.draw_left + 319) | 239u << 10});
        qmgpu::g_log.clear();
        for (u32 w : c.gp1) gpu_write_gp1(w);
        const auto targets = calls_starting("wide_");
        if (targets.empty()) {
            ADD_FAILURE() << c.name << ": the wide target was not chosen again";
            continue;
        }
        EXPECT_EQ(targets.back(), c.target) << c.name;
    }
    ws_fb_n = 0;
}

TEST_F(Gp0Widescreen, TaggedRevealClearsTheMarginsOverItsRows) {
    const std::initializer_list<u32> words = {0x64808080u, vertex(40, 10), 0x00000000u, 8u << 16 | 16u};
    // A framebuffer at x 512, off the display, is a known native-wide base. Without a
    // local-viewport layout its reveals are cleared; with one (configured, whether or not the
    // split screen is drawn) only the local half's are.
    ws_fb_base[0] = 512;
    ws_fb_n = 1;
    enum { kNoLayout, kLayoutConfigured, kLayoutApplies };
    struct Case {
        bool tagged;
        u32 top, left;
        int layout;
        const char *clear;
    } cases[] = {{true, 0, 0, kNoLayout, "wide_clear_margins(0,10,8,0,3)"},
                 {true, 12, 0, kNoLayout, "wide_clear_margins(0,12,6,0,3)"},
                 {false, 0, 0, kNoLayout, nullptr},
                 {true, 0, 512, kNoLayout, "wide_clear_margins(512,10,8,0,3)"},
                 {true, 0, 512, kLayoutConfigured, nullptr},
                 {true, 0, 512, kLayoutApplies, nullptr}};
    for (const Case &c : cases) {
        gpu_ws_set_netplay_local_viewport(c.layout != kNoLayout ? 1 : 0, 0);
        split_recent_left_age = split_recent_right_age = c.layout == kLayoutApplies ? 0 : 255;
        ASSERT_EQ(gpu_ws_netplay_local_viewport_width() != 0, c.layout == kLayoutApplies);
        gp0({0xE3000000u | c.top << 10 | c.left, 0xE4000000u | (c.left + 319) | 239u << 10, 0xE5000000u | c.left});
        qmgpu::g_log.clear();
        from_packet(words);
        if (c.tagged) gpu_ws_tag_black_reveal_rect(kPacket);
        execute();
        const auto clears = calls_starting("wide_clear_margins");
        if (!c.clear) {
            EXPECT_TRUE(clears.empty()) << c.left << " " << c.layout;
            EXPECT_GE(first_call("draw_textured_rect"), 0) << "drawn all the same";
            ws_tags_reset();
            continue;
        }
        ASSERT_EQ(clears.size(), 1u) << c.top << " " << c.left;
        EXPECT_EQ(clears[0], c.clear);
        EXPECT_LT(first_call("wide_clear_margins"), first_call("draw_textured_rect")) << "cleared before drawing";
        ws_tags_reset();
    }
    gpu_ws_set_netplay_local_viewport(0, 0);
    split_recent_left_age = split_recent_right_age = 255;
    ws_fb_n = 0;
}

TEST_F(Gp0Widescreen, ViewStepClearsPaddedMarginsOncePerFrameAndHandsOnEachView) {
    // Camera 10 from both bounds: reveal 10 on each side, 43 of padding each.
    constexpr u32 kCam = 0x80060000u;
    psx_host_write_half(kCam, 110);
    psx_host_write_half(kCam + 2, 100);
    psx_host_write_half(kCam + 4, 120);
    psx_host_write_byte(kCam + 6, 1);
    gpu_ws_set_view_anchor(kCam, kCam + 2, kCam + 4, kCam + 6);
    ws_fb_base[0] = 0;
    ws_fb_n = 1;
    ws_view_sample();
    qmgpu::g_log.clear();
    const u32 rect[3] = {0x60202020u, vertex(100, 10), 10u << 16 | 20u};
    for (int i = 0; i < 2; ++i) gp0({rect[0], rect[1], rect[2]});
    EXPECT_EQ(calls_starting("wide_clear_margins"), (std::vector<std::string>{"wide_clear_margins(0,0,240,0,3)"}));
    EXPECT_EQ(calls_starting("wide_set_view"),
              (std::vector<std::string>{"wide_set_view(1,0,43,43)", "wide_set_view(1,0,43,43)"}));
    s_frame_count = 5001;
    qmgpu::g_log.clear();
    gpu_ws_set_nw_left_hud_packet_range(kPacket, kPacket + 0x100);
    from_packet({rect[0], rect[1], rect[2]});
    execute();
    EXPECT_EQ(calls_starting("wide_clear_margins").size(), 1u) << "a new frame clears again";
    EXPECT_EQ(calls_starting("wide_set_view"), (std::vector<std::string>{"wide_set_view(1,0,0,0)"}))
        << "left-HUD packets are not shifted";
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    ws_fb_n = 0;
}

TEST_F(Gp0Widescreen, AHostArenaWorldPrimitiveKeepsItsViewUnderAHudAnchor) {
    // A host-arena packet (link word at kArena, command words after it, then the view's
    // shift, left and right padding and the host marker) that a mod anchored to the HUD.
    constexpr u32 kArena = 0x80160000u;
    gpu_ws_bg2d_set_host_arena(kArena, 0x400);
    const u32 rect[3] = {0x60202020u, vertex(100, 10), 10u << 16 | 20u};
    psx_host_write_word(kArena, 0x00FFFFFFu);
    for (u32 i = 0; i < 3; ++i) psx_host_write_word(kArena + 4 + 4 * i, rect[i]);
    psx_host_write_word(kArena + 16, 7);            // shift
    psx_host_write_word(kArena + 20, 3);            // left padding
    psx_host_write_word(kArena + 24, 4);            // right padding
    psx_host_write_word(kArena + 28, 0x5A344247u);  // host marker
    gpu_ws_tag_hud_prim(kArena, 1);
    const auto run = [&] {
        qmgpu::g_log.clear();
        for (u32 i = 0; i < 3; ++i) gp0_cmd_buf[i] = rect[i];
        gp0_cmd_source_addr = kArena + 4;
        gp0_words_needed = 3;
        execute();
        return calls_starting("wide_set_view");
    };
    EXPECT_EQ(run(), (std::vector<std::string>{"wide_set_view(0,0,0,0)"})) << "a HUD-anchored packet is not shifted";
    gpu_ws_tag_world_primitive(kArena, 1);
    EXPECT_EQ(run(), (std::vector<std::string>{"wide_set_view(0,7,3,4)"}))
        << "a world primitive the arena streams keeps its view";
    gpu_ws_bg2d_set_host_arena(0, 0);
}

TEST_F(Gp0Widescreen, BackgroundStageStartClearsTheFramebufferMarginsOncePerFrame) {
    gpu_ws_set_clear_reveal(1);
    ws_fb_base[0] = 0;
    ws_fb_base[1] = 320;
    ws_fb_n = 2;
    const u32 generation = g_vessat_void_generation;
    psx_ws_vessat_bg_stage_init();
    psx_ws_vessat_bg_stage_init();
    EXPECT_EQ(calls_starting("wide_clear_margins"),
              (std::vector<std::string>{"wide_clear_margins(0,0,512,0,3)", "wide_clear_margins(320,0,512,0,3)"}));
    EXPECT_EQ(g_vessat_void_generation, generation + 1);
    s_frame_count = 5001;
    gpu_ws_bg2d_set_host_arena(0x80160000u, 0x400);
    qmgpu::g_log.clear();
    psx_ws_vessat_bg_stage_init();
    EXPECT_EQ(g_vessat_void_generation, generation + 2);
    EXPECT_TRUE(calls_starting("wide_clear_margins").empty()) << "the host side clears while an arena streams";
    gpu_ws_bg2d_set_host_arena(0, 0);
    ws_fb_n = 0;
}

// The integers of a logged call's text, in order.
std::vector<s32> ints_of(const std::string &text) {
    std::vector<s32> out;
    const char *p = text.c_str() + text.find('(') + 1, *end = text.c_str() + text.size();
    while (p < end) {
        s32 v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec == std::errc()) out.push_back(v);
        p = next + 1;
    }
    return out;
}

// A vertex the GTE clamped to the screen edge (x 1023 or -1024) takes the precise x the GTE
// recorded for its word, with native-wide projection correction on in native-wide mode and the
// packet's address known: only a record with a depth, the same integer y, and an x within
// 4096 pixels and beyond the clamp (at least 1024.0 for 1023, below -1024.0 for -1024). The
// precise x then moves with the vertex by the offset the GPU applied.
TEST_F(Gp0Widescreen, AClampedXTakesThePreciseXTheGteRecorded) {
    qmprec::reset();
    psx_mod_set_native_wide_projection_correction(1);
    gp0({0xE5000000u | 100u});
    constexpr s32 kOne = 65536;
    struct Case {
        const char *name;
        s32 x;              // vertex 0's x
        s32 gx, gy;         // the record's 16.16 position (none when gz is 0 and gx is 0)
        u16 gz;
        bool known = true;  // the packet's address
        bool taken;
    } cases[] = {
        {"1023, precise 1030.25", 1023, 1030 * kOne + kOne / 4, 10 * kOne + 3 * kOne / 4, 5, true, true},
        {"1023, precise exactly 1024.0", 1023, 1024 * kOne, 10 * kOne, 5, true, true},
        {"1023, precise 1023.75: not beyond the clamp", 1023, 1023 * kOne + 3 * kOne / 4, 10 * kOne, 5, true, false},
        {"1023, precise 4096.0", 1023, 4096 * kOne, 10 * kOne, 5, true, true},
        {"1023, precise past 4096 pixels", 1023, 4096 * kOne + 1, 10 * kOne, 5, true, false},
        {"1023, a record without depth", 1023, 1030 * kOne, 10 * kOne, 0, true, false},
        {"1023, a record of another row", 1023, 1030 * kOne, 11 * kOne, 5, true, false},
        {"-1024, precise exactly -1024.0", -1024, -1024 * kOne, 10 * kOne, 5, true, false},
        {"-1024, precise -1024.5", -1024, -1024 * kOne - kOne / 2, 10 * kOne, 5, true, true},
        {"-1024, precise -4096.0", -1024, -4096 * kOne, 10 * kOne, 5, true, true},
        {"-1024, precise past -4096 pixels", -1024, -4096 * kOne - 1, 10 * kOne, 5, true, false},
        {"1000 is not clamped", 1000, 1030 * kOne, 10 * kOne, 5, true, false},
        {"the packet's address unknown", 1023, 1030 * kOne, 10 * kOne, 5, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmprec::g_prec.gte.clear();
        qmprec::g_prec.gte.push_back({kPacket + 8, c.gx, c.gy, c.gz});  // the word at index 1
        qmgpu::g_log.clear();
        // The other two vertices lie on screen (drawn at the offset of 100 set below).
        const s32 x1 = c.x > 0 ? 100 : -30, x2 = c.x > 0 ? 150 : -10;
        const u64 before = s_native_wide_projection_vertices;
        from_packet({0x20000000u, vertex(c.x, 10), vertex(x1, 10), vertex(x2, 30)});
        if (!c.known) gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;
        execute();
        const std::vector<qmgpu::Call> draws = qmgpu::calls_named("draw_flat_triangle");
        ASSERT_EQ(draws.size(), 1u);
        const std::vector<s32> xy = ints_of(draws[0].text);  // final x0, y0, x1, y1, x2, y2, colour
        ASSERT_EQ(xy.size(), 7u);
        const std::vector<std::string> precise = calls_starting("set_precise_triangle");
        ASSERT_EQ(precise.size(), 1u);
        EXPECT_EQ(s_native_wide_projection_vertices, before + (c.taken ? 1u : 0u));
        if (!c.taken) {
            EXPECT_EQ(precise[0], "set_precise_triangle(0,0,0,0,0,0,0)");
            continue;
        }
        const std::vector<s32> expected = {1,
                                           c.gx + (xy[0] - c.x) * kOne,
                                           xy[1] * kOne,
                                           xy[2] * kOne,
                                           xy[3] * kOne,
                                           xy[4] * kOne,
                                           xy[5] * kOne};
        EXPECT_EQ(ints_of(precise[0]), expected);
    }
    psx_mod_set_native_wide_projection_correction(0);
    qmprec::reset();
}

class Gp0ProjectiveRedraw : public Gp0Widescreen {
protected:
    void SetUp() override {
        Gp0Widescreen::SetUp();
        qmprec::reset();
        psx_mod_set_native_wide_projection_correction(1);
        qmprec::g_prec.projection_tracking = 1;
        qmprec::g_prec.projective_supported = 1;
        s_texture_correction_enabled = 1;
        gp0({0xE5000000u | 5u | 7u << 11});  // draw offset (5, 7)
        qmgpu::g_log.clear();
    }
    void TearDown() override {
        psx_mod_set_native_wide_projection_correction(0);
        s_texture_correction_enabled = 0;
        qmprec::reset();
        Gp0Widescreen::TearDown();
    }
    static void record(u32 address, float p0, float p1, float p2, float p3) {
        qmprec::g_prec.projections.push_back(qmprec::Projection{address, {p0, p1, p2, p3}});
    }
};

TEST_F(Gp0ProjectiveRedraw, TexturedPolygonsAtTheCoordinateLimitAreDrawnFromTheirProjections) {
    // Flat textured triangle: CLUT (32, 480), page 0x1A5 in vertex 1's texture word.
    const u32 tex0 = 480u << 22 | 2u << 16 | 5u << 8 | 4u, tex1 = 0x1A5u << 16 | 6u << 8 | 7u, tex2 = 9u << 8 | 8u;
    struct Case {
        const char *name;
        s32 x0;            // vertex 0's x; the others sit at (100, 20) and (50, 90)
        bool all_records;  // vertex 2 has none otherwise
        float p3;          // vertex 1's p3 (its p2 is 1)
        int supported;
        bool projective;
    } cases[] = {
        {"vertex at the x limit", 1023, true, 0.5f, 1, true},
        {"a vertex without a record", 1023, false, 0.5f, 1, false},
        {"inside the limits", 10, true, 0.5f, 1, false},
        {"inside, but a record's p3 beyond p2", 10, true, 2.0f, 1, true},
        {"renderer without the projected path", 1023, true, 0.5f, 0, false},
    };
    for (const Case &c : cases) {
        qmprec::g_prec.projections.clear();
        qmprec::g_prec.projected.clear();
        qmprec::g_prec.projective_supported = c.supported;
        qmgpu::g_log.clear();
        record(kPacket + 8, 2046.0f, 20.0f, 2.0f, 1.0f);
        record(kPacket + 16, 100.0f, 20.0f, 1.0f, c.p3);
        if (c.all_records) record(kPacket + 24, 100.0f, 180.0f, 2.0f, 1.0f);
        from_packet({0x24203040u, vertex(c.x0, 10), tex0, vertex(100, 20), tex1, vertex(50, 90), tex2});
        execute();
        const auto &drawn = qmprec::g_prec.projected;
        if (!c.projective) {
            EXPECT_TRUE(drawn.empty()) << c.name;
            EXPECT_EQ(calls_starting("draw_textured_triangle").size(), 1u) << c.name << ": drawn as usual";
            continue;
        }
        ASSERT_EQ(drawn.size(), 1u) << c.name;
        EXPECT_TRUE(calls_starting("draw_textured_triangle").empty()) << c.name;
        const qmprec::ProjectedTriangle &t = drawn[0];
        // Clip x = p0 + p2 * 5, clip y = p1 + p2 * 7; texels; colour bytes / 255.
        const double want0[8] = {2056.0, 34.0, 2.0, 4.0, 5.0, 0x40 / 255.0, 0x30 / 255.0, 0x20 / 255.0};
        for (int j = 0; j < 8; ++j) EXPECT_DOUBLE_EQ(t.v[0][j], want0[j]) << c.name << " field " << j;
        EXPECT_DOUBLE_EQ(t.v[1][0], 105.0);
        EXPECT_DOUBLE_EQ(t.v[2][1], 194.0);
        EXPECT_DOUBLE_EQ(t.v[2][3], 8.0);
        EXPECT_EQ(t.texpage, 0x1A5u);
        EXPECT_EQ(t.clut_x, 32);
        EXPECT_EQ(t.clut_y, 480);
        EXPECT_EQ(t.raw, 0);
        EXPECT_EQ(t.semi, -1);
        EXPECT_EQ(t.perspective, 1);
        EXPECT_EQ(texpage_x, 5u);
        EXPECT_EQ(semi_transparency, 1u);
        EXPECT_EQ(texpage_colors, 3u);
    }
}

TEST_F(Gp0ProjectiveRedraw, ShadedSemiTransparentQuadIsDrawnAsTwoProjectedTriangles) {
    const u32 page = 0x025u;  // semi mode 1
    for (u32 i = 0; i < 4; ++i) record(kPacket + 8 + 12 * i, 10.0f * (i + 1), 20.0f, 1.0f, i == 3 ? 1.5f : 0.0f);
    from_packet({0x3E000010u, vertex(10, 20), 0x0u, 0x00000020u, vertex(20, 20), page << 16, 0x00000030u,
                 vertex(10, 30), 0x0u, 0x00000040u, vertex(20, 30), 0x0u});
    execute();
    const auto &drawn = qmprec::g_prec.projected;
    ASSERT_EQ(drawn.size(), 2u);
    // (0, 1, 2) then (2, 1, 3), each vertex with its own colour.
    const double x_first[3] = {15.0, 25.0, 35.0}, x_second[3] = {35.0, 25.0, 45.0};
    const double red_second[3] = {0x30 / 255.0, 0x20 / 255.0, 0x40 / 255.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(drawn[0].v[i][0], x_first[i]);
        EXPECT_DOUBLE_EQ(drawn[1].v[i][0], x_second[i]);
        EXPECT_DOUBLE_EQ(drawn[1].v[i][5], red_second[i]);
    }
    EXPECT_EQ(drawn[0].semi, 1);
    EXPECT_EQ(drawn[1].texpage, page);
    EXPECT_TRUE(calls_starting("draw_").empty());
}

}  // namespace
}  // namespace gputest
