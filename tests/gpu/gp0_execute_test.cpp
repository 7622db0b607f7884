// Complete GP0 commands as they reach the renderer front: the environment setters, fill,
// polygons, lines, copies, rectangles and the precision inputs of every triangle.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/bios/mod_arenas.h"
#include "core/gte/gte_fgsrc.h"
#include "util/debug_rings.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/precision_doubles.h"
#include "gpu_test_util.h"
#include "support.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_census.h"

namespace {

using namespace gputest;
using Texts = std::vector<std::string>;

// Texture words: T0 carries the CLUT, T1 the page.
u32 tex_clut(int u, int v, int clut_x, int clut_y) {
    // The CLUT's x is counted in steps of 16 pixels in the low six bits, with y from bit 6 up.
    // CLUT (32, 480) becomes 2 | 480 << 6 = 0x7802 in the upper half. An x that is not a multiple
    // of 16 loses its remainder.
    return static_cast<u32>(u | v << 8) | static_cast<u32>((clut_x / 16) | clut_y << 6) << 16;
}
u32 tex_page(int u, int v, int page) { return static_cast<u32>(u | v << 8) | static_cast<u32>(page) << 16; }
u32 uv(int u, int v) { return static_cast<u32>(u | v << 8); }
// Nothing is masked here, so x must stay within 0..1023 and y must not be negative; otherwise one
// field spills into the other or into the opcode.
u32 area_tl(int x, int y) { return 0xE3000000u | static_cast<u32>(x | y << 10); }
u32 area_br(int x, int y) { return 0xE4000000u | static_cast<u32>(x | y << 10); }
// Unlike the area corners, the offset is signed. Each half is cut to 11 bits of two's complement,
// so x = -10 is sent as 0x7F6 and cannot run into y.
u32 offset(int x, int y) { return 0xE5000000u | (static_cast<u32>(x) & 0x7FF) | (static_cast<u32>(y) & 0x7FF) << 11; }

// The log text of a cleared perspective input. A textured triangle logs it twice, before and after
// the precise input; an untextured one logs it once.
const std::string kPersp0 = "set_perspective_triangle(0,0,0,0)";
// A draw-area change re-synchronises the native-wide target: with widescreen off it is dropped.
const std::string kWideOff[2] = {"wide_set_view(0,0,0,0)", "wide_disable_target()"};
const std::string kPrecise0 = "set_precise_triangle(0,0,0,0,0,0,0)";

// Fixture for whole commands. The GPU state, the call log and the precision doubles are shared
// globals, so each test puts them into a known state through start() and the resets below.
class Gp0Exec : public RecordingGpu {
protected:
    void SetUp() override {
        RecordingGpu::SetUp();
        qmprec::reset();
    }
    void TearDown() override {
        qmprec::reset();
        // The correction switch is set separately from the precision doubles, so it is turned off
        // by hand. Left on, it could put perspective weights into the logs of later tests.
        gpu_texture_correction_set(0);
        RecordingGpu::TearDown();
    }
    // A fresh GPU with the given drawing area and no log.
    void start(int l = 0, int t = 0, int r = 1023, int b = 511) {
        // The reset comes first, because the area words must be read as new commands and not as
        // the rest of one that an earlier case left open, such as an A0h upload still waiting for
        // its pixels.
        gpu_reset_state(1);
        gpu_set_gp0_source(GP0_SOURCE_UNKNOWN);
        gp0({area_tl(l, t), area_br(r, b)});
        // The area setters log calls of their own. Clearing last lets the expected lists hold just
        // what the case itself causes.
        qmgpu::g_log.clear();
    }
    // Sends a command whose first word comes from guest address source.
    static void from(u32 source, std::initializer_list<u32> words) {
        // The source is put back to unknown afterwards, so commands sent later through plain gp0()
        // do not inherit this address and pick up depths or precise positions by accident.
        gpu_set_gp0_source(source);
        gp0(words);
        gpu_set_gp0_source(GP0_SOURCE_UNKNOWN);
    }
};

// One command stream with the full log it must produce. The check is optional and looks at
// registers that leave no trace in the log; an empty function is skipped.
struct StreamCase {
    const char *name;
    std::vector<u32> words;
    Texts calls;
    std::function<void()> check;
};

TEST_F(Gp0Exec, CommandStreamsReachTheFrontInOrder) {
    const StreamCase cases[] = {
        {"E1h draw mode", {0xE1000A5Fu}, {"set_dither(1)"},
         [] {
             // 0xA5F by its fields: bits 0-3 give page x 15, bit 4 page y 1, bits 5-6 transparency
             // 2, bits 7-8 colours 0, bit 9 dither, bit 10 display 0 and bit 11 texture disable 1.
             // Dither is seen in the log instead.
             EXPECT_EQ(texpage_x, 15u);
             EXPECT_EQ(texpage_y, 1u);
             EXPECT_EQ(semi_transparency, 2u);
             EXPECT_EQ(texpage_colors, 0u);
             EXPECT_EQ(draw_to_display, 0u);
             EXPECT_EQ(texture_disable, 1u);
         }},
        {"E2h texture window", {0xE2FFFFFFu}, {"set_texture_window(1048575)"}, {}},
        {"E3h top is 10 bits", {0xE30FFFFFu}, {"set_draw_area(1023,1023,1023,511)", kWideOff[0], kWideOff[1]},
         [] { EXPECT_EQ(draw_area_top, 1023u); }},
        {"E4h", {area_br(100, 200)}, {"set_draw_area(0,0,100,200)", kWideOff[0], kWideOff[1]}, {}},
        {"E5h sign-extends both halves", {0xE53FF800u}, {"set_draw_offset(0,-1)"},
         [] {
             // The word holds x = 0 in bits 0-10 and y = 0x7FF in bits 11-21. The eleventh bit is
             // the sign, so y reads as -1 and not 2047.
             EXPECT_EQ(draw_offset_x, 0);
             EXPECT_EQ(draw_offset_y, -1);
         }},
        {"E6h", {0xE6000003u}, {"set_mask_bits(1,1)"}, {}},
        {"fill rounds x down and the width up to 16", {0x0200F800u, 17 | 5u << 16, 1 | 3u << 16},
         {"fill_rect(16,5,16,3,992)"}, {}},
        {"flat triangle with the draw offset", {offset(10, 20), 0x200000F8u, vertex(0, 0), vertex(10, 0), vertex(0, 10)},
         {"set_draw_offset(10,20)", "set_semi_transparency(0,0)", kPersp0, kPrecise0,
          "draw_flat_triangle(10,20,20,20,10,30,31)"},
         {}},
        {"textured triangle writes its page",
         {0x26102030u, vertex(0, 0), tex_clut(1, 2, 32, 480), vertex(16, 0), tex_page(17, 2, 0xB5), vertex(0, 16),
          uv(1, 18)},
         {"set_color_modulation(48,32,16,0)", "set_semi_transparency(1,1)", kPersp0, kPrecise0, kPersp0,
          "draw_textured_triangle(0,0,1,2,16,0,17,2,0,16,1,18,32,480,181)"},
         [] {
             // The page word 0xB5 (181) arrives with the second vertex and replaces the page
             // registers: x 5, y 1, transparency 1, colours 1. The set_semi_transparency call in
             // the log already carries the new mode.
             EXPECT_EQ(texpage_x, 5u);
             EXPECT_EQ(texpage_y, 1u);
             EXPECT_EQ(semi_transparency, 1u);
             EXPECT_EQ(texpage_colors, 1u);
         }},
        {"gouraud quad as (P0, P1, P2) and (P2, P1, P3)",
         {0x380000F8u, vertex(0, 0), 0x00F800u, vertex(10, 0), 0xF80000u, vertex(0, 10), 0xF8F8F8u, vertex(10, 10)},
         {"set_semi_transparency(0,0)", kPersp0, kPrecise0, "draw_gouraud_triangle(0,0,31,10,0,992,0,10,31744)",
          kPersp0, kPrecise0, "draw_gouraud_triangle(0,10,31744,10,0,992,10,10,32767)"},
         {}},
        {"shaded textured quad keeps 24-bit colours",
         {0x3D000080u, vertex(0, 0), tex_clut(0, 0, 0, 0), 0x008000u, vertex(8, 0), tex_page(8, 0, 0), 0x800000u,
          vertex(0, 8), uv(0, 8), 0x808080u, vertex(8, 8), uv(8, 8)},
         {"set_semi_transparency(0,0)", kPersp0, kPrecise0, kPersp0,
          "draw_shaded_textured_triangle(0,0,0,0,128,8,0,8,0,32768,0,8,0,8,8388608,0,0,0,1)", kPersp0, kPrecise0,
          kPersp0, "draw_shaded_textured_triangle(0,8,0,8,8388608,8,0,8,0,32768,8,8,8,8,8421504,0,0,0,1)"},
         {}},
        {"line", {0x420000F8u, vertex(1, 2), vertex(30, 40)},
         {"set_semi_transparency(1,0)", "draw_line(1,2,30,40,31)"}, {}},
        {"shaded line with 5-5-5 colours", {0x500000F8u, vertex(1, 2), 0x00F800u, vertex(30, 40)},
         {"set_semi_transparency(0,0)", "draw_shaded_line(1,2,31,30,40,992)"}, {}},
        {"copy with size 0", {0x80000000u, 1 | 2u << 16, 3 | 4u << 16, 0}, {"copy_rect(1,2,3,4,1024,512)"}, {}},
        {"A0h size 0 is 1024 x 512", {0xA0000000u, 0, 0}, {},
         [] {
             // No pixel data follows, so the upload stays open and its registers can be read. The
             // next case's start() has to end it.
             EXPECT_EQ(vram_write_w, 1024);
             EXPECT_EQ(vram_write_h, 512);
             EXPECT_EQ(gp0_state, GP0_STATE_CPU_TO_VRAM);
         }},
        {"C0h size 0 is 1024 x 512", {0xC0000000u, 0, 0}, {},
         [] {
             // As with the upload, zero stands for the full size of each axis, and the read stays
             // active because nothing fetches its pixels.
             EXPECT_EQ(vram_read_w, 1024);
             EXPECT_EQ(vram_read_h, 512);
             EXPECT_EQ(vram_read_active, 1u);
         }},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (u32 w : c.words) gpu_write_gp0(w);
        // The whole log is compared, so an extra, missing or reordered call fails the case, not
        // just a wrong argument.
        EXPECT_EQ(qmgpu::texts(), c.calls);
        if (c.check) c.check();
    }
}

// Like StreamCase, but it lists the draw calls alone; setters that precede them are not compared.
struct DrawCase {
    const char *name;
    std::vector<u32> words;
    Texts draws;
};

// Clears the log but leaves the GPU state, so consecutive cases share the drawing area, page and
// draw offset. A case that changes one of them must restore it within its own words.
void expect_draws(const DrawCase &c) {
    SCOPED_TRACE(c.name);
    qmgpu::g_log.clear();
    for (u32 w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(calls_starting("draw_"), c.draws);
}

// The limits apply to the distance between vertices, not to the coordinates: -512 to 511 spans
// 1023 and passes, while -512 to 512 spans 1024 and is dropped.
TEST_F(Gp0Exec, SizeLimitAndCull) {
    const DrawCase cases[] = {
        {"x extent 1023 is drawn", {0x20000000u, vertex(-512, 0), vertex(511, 0), vertex(0, 10)},
         {"draw_flat_triangle(-512,0,511,0,0,10,0)"}},
        {"x extent 1024 is dropped", {0x20000000u, vertex(-512, 0), vertex(512, 0), vertex(0, 10)}, {}},
        {"y extent 512 is dropped", {0x20000000u, vertex(0, -256), vertex(10, 0), vertex(0, 256)}, {}},
        {"a quad whose first half breaks the limit draws only the second",
         {0x28000000u, vertex(-600, 0), vertex(0, 0), vertex(500, 10), vertex(0, 10)},
         {"draw_flat_triangle(500,10,0,0,0,10,0)"}},
        {"line longer than 1023", {0x40000000u, vertex(-512, 0), vertex(512, 0)}, {}},
        {"line taller than 511", {0x40000000u, vertex(0, -256), vertex(0, 256)}, {}},
        {"shaded line taller than 511", {0x50000000u, vertex(0, -256), 0, vertex(0, 256)}, {}},
    };
    start();
    // A quad is judged one triangle at a time. In the quad case, P0, P1 and P2 span -600..500 =
    // 1100 and are dropped, while P2, P1 and P3 span 0..500 and are drawn.
    for (const DrawCase &c : cases) expect_draws(c);

    // Wholly outside the drawing area: nothing at all reaches the front.
    const std::vector<u32> outside[] = {
        {0x20000000u, vertex(0, 0), vertex(10, 0), vertex(0, 10)},
        {0x2C000000u, vertex(0, 0), 0, vertex(8, 0), 0, vertex(0, 8), 0, vertex(8, 8), 0},
        {0x40000000u, vertex(0, 0), vertex(50, 99)},
        {0x60000000u, vertex(0, 0), 100 | 100u << 16},
    };
    // The primitives below lie to the left of x 100 or above y 100. The line ends at (50, 99), one
    // row short of the area.
    start(100, 100, 200, 200);
    for (const auto &words : outside) {
        for (u32 w : words) gpu_write_gp0(w);
        // This compares the full log and not only the draws, so a culled primitive must not send
        // its setters either. The log is not cleared between commands, so one stray call also
        // fails those after it.
        EXPECT_EQ(qmgpu::texts(), Texts{}) << std::hex << words[0];
    }
}

TEST_F(Gp0Exec, TexturedQuadsLaidOutAsRectangles) {
    // Builds an upright quad from y 20 to 36 with v 0 to 16. The vertex at x0 has u 0 and the one
    // at x1 has u1, so swapping x0 and x1 mirrors the picture.
    const auto quad = [](int x0, int x1, int u1) -> std::vector<u32> {
        return {0x2C808080u,   vertex(x0, 20), tex_clut(0, 0, 64, 500), vertex(x1, 20), tex_page(u1, 0, 0x2A),
                vertex(x0, 36), uv(0, 16),     vertex(x1, 36),          uv(u1, 16)};
    };
    const auto tri_count = [] { return calls_starting("draw_textured_triangle").size(); };
    start();
    // The offset is already included in the rectangles below: the left edge 10 becomes 13 and the
    // top 20 becomes 24.
    gp0({offset(3, 4)});
    // The width 42 - 10 = 32 equals the u range, so the unscaled call is enough. With a u range of
    // 64 over the same width, the scaled call has to carry the source size as well.
    expect_draws({"texels 1:1", quad(10, 42, 32), {"draw_textured_rect(13,24,32,16,0,0,64,500,42)"}});
    expect_draws({"u range 2:1", quad(10, 42, 64), {"draw_textured_rect_scaled(13,24,32,16,0,0,64,16,64,500,42)"}});
    // Here x0 = 42 carries u 0 and x1 = 10 carries u 32. The rectangle still starts at its left
    // edge, 10 + 3 = 13, so its u runs from 32 down to 0.
    expect_draws({"mirrored: the left edge's texels come from the right vertex", quad(42, 10, 32),
                  {"draw_textured_rect_scaled(13,24,32,16,32,0,0,16,64,500,42)"}});
    qmgpu::g_log.clear();
    for (u32 w : quad(10, 10, 32)) gpu_write_gp0(w);
    EXPECT_EQ(tri_count(), 2u) << "x0 = x1 stays two triangles";

    // Geometry correction with every vertex precise: drawn as triangles, the bypass noted.
    const u32 source = 0x80030000u;
    const std::vector<u32> words = quad(10, 42, 32);
    // Correction is on in both passes and only the probe's answer differs. With 2 the quad stays
    // two triangles and one bypass is noted; with 0 it is still drawn as a rectangle and nothing
    // is noted.
    for (int probe : {2, 0}) {
        SCOPED_TRACE(probe);
        qmprec::reset();
        qmprec::g_prec.geometry_correction = 1;
        qmprec::g_prec.probe_answer = probe;
        qmgpu::g_log.clear();
        // The words sit in a vector, which from() cannot take, so the source is set and cleared by
        // hand around the loop.
        gpu_set_gp0_source(source);
        for (u32 w : words) gpu_write_gp0(w);
        gpu_set_gp0_source(GP0_SOURCE_UNKNOWN);
        EXPECT_EQ(tri_count(), probe == 2 ? 2u : 0u);
        EXPECT_EQ(qmprec::g_prec.rect_bypass_notes, probe == 2 ? std::vector<int>{1} : std::vector<int>{});
    }
}

TEST_F(Gp0Exec, RectanglesAndSprites) {
    // Page from the registers: x 3, y 0, semi-transparency 1, 15-bit.
    const u32 draw_mode = 0xE1000000u | 0x123;
    // Sprites carry no page word, so the page number in the expected calls must come from the E1h
    // command sent before the cases.
    const int page = 0x123;
    const std::string tp = "," + std::to_string(page) + ")";
    const u32 t = tex_clut(5, 6, 16, 300);
    const DrawCase cases[] = {
        {"60h width 2000 and height 600 are clamped", {0x60000000u, vertex(0, 0), 2000 | 600u << 16},
         {"draw_flat_rect(0,0,1023,511,0)"}},
        {"64h with size word 0 draws nothing", {0x64808080u, vertex(150, 150), t, 0}, {}},
        {"64h", {0x64808080u, vertex(150, 150), t, 40 | 30u << 16}, {"draw_textured_rect(150,150,40,30,5,6,16,300" + tp}},
        {"78h outside the area is drawn", {0x78000000u, vertex(0, 0)}, {"draw_flat_rect(0,0,16,16,0)"}},
        {"6Ch outside the area is drawn", {0x6C808080u, vertex(0, 0), t}, {"draw_textured_rect(0,0,1,1,5,6,16,300" + tp}},
        {"70h outside the area is not", {0x70000000u, vertex(0, 0)}, {}},
        {"68h outside the area is not", {0x68000000u, vertex(0, 0)}, {}},
        {"70h inside", {0x700000F8u, vertex(150, 150)}, {"draw_flat_rect(150,150,8,8,31)"}},
        {"74h kept at 8 x 8", {0x74808080u, vertex(150, 150), t}, {"draw_textured_rect(150,150,8,8,5,6,16,300" + tp}},
        {"7Ch", {0x7C808080u, vertex(299, 299), t}, {"draw_textured_rect(299,299,16,16,5,6,16,300" + tp}},
        {"7Ch just outside", {0x7C808080u, vertex(301, 150), t}, {}},
        {"60h touching the area's left edge from outside", {0x60000000u, vertex(90, 150), 10 | 10u << 16}, {}},
        {"60h with draw offset", {offset(-10, 5), 0x60000000u, vertex(160, 150), 10 | 10u << 16, offset(0, 0)},
         {"draw_flat_rect(150,155,10,10,0)"}},
    };
    // Rectangles are tested by overlap, not trimmed: the 16 x 16 sprite at (299, 299) is passed on
    // whole, while one at x 301 is dropped. The 60h at x 90, 10 wide, ends at 99 and so misses the
    // area by one pixel.
    start(100, 100, 300, 300);
    gp0({draw_mode});
    for (const DrawCase &c : cases) expect_draws(c);
    // The opposite of textured polygons, whose second texture word rewrites these registers.
    EXPECT_EQ(texpage_x, 3u) << "textured rectangles leave the page registers alone";
    EXPECT_EQ(texpage_colors, 2u);

    // Modulation and semi-transparency come before the draw.
    qmgpu::g_log.clear();
    // The colour word is blue, green, red from the top: 0x102030 gives red 48, green 32 and blue
    // 16. The transparency mode 1 comes from the E1h page.
    gp0({0x76102030u, vertex(150, 150), t});
    EXPECT_EQ(qmgpu::texts(), (Texts{"set_color_modulation(48,32,16,0)", "set_semi_transparency(1,1)",
                                     "draw_textured_rect(150,150,8,8,5,6,16,300" + tp}));
}

struct PerspectiveCase {
    const char *name;
    int correction;
    u32 source;
    std::vector<u16> depths;  // of the vertex words 1, 3 and 5; fewer: the rest have none
    Texts perspective;
    // The one outcome counter that must move. The test requires the others to stay still.
    int counter;
};

TEST_F(Gp0Exec, PerspectiveWeightsFromGteDepths) {
    const u32 src = 0x80040000u;
    // The leading 1 switches the weights on. Each weight is 100 divided by the vertex's depth:
    // 100/100 = 1, 100/200 = 0.5 and 100/400 = 0.25.
    const std::string armed = "set_perspective_triangle(1,1,0.5,0.25)";
    const PerspectiveCase cases[] = {
        {"depths 100, 200, 400", 1, src, {100, 200, 400}, {kPersp0, kPersp0, armed}, GPU_TEXCORR_ARMED},
        {"unknown source", 1, GP0_SOURCE_UNKNOWN, {100, 200, 400}, {kPersp0, kPersp0}, GPU_TEXCORR_NO_SOURCE},
        {"a vertex without depth", 1, src, {100, 200}, {kPersp0, kPersp0}, GPU_TEXCORR_NO_DEPTH},
        {"a zero depth", 1, src, {100, 0, 400}, {kPersp0, kPersp0}, GPU_TEXCORR_NO_DEPTH},
        {"correction off", 0, src, {100, 200, 400}, {kPersp0, kPersp0}, GPU_TEXCORR_OFF},
    };
    for (const PerspectiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        qmprec::reset();
        gpu_texture_correction_set(c.correction);
        // Depths are found by the guest address of the vertex word. Texture words lie between the
        // vertices, so they are words 1, 3 and 5: src + 4, src + 12 and src + 20.
        for (size_t k = 0; k < c.depths.size(); ++k)
            qmprec::g_prec.gte.push_back({psx_gpu_packet_key(src + 4 * (1 + 2 * static_cast<u32>(k))), 0, 0, c.depths[k]});
        // The counters keep adding up over the cases, so only differences from this copy can be
        // checked.
        const u64 before[5] = {s_texcorr[0], s_texcorr[1], s_texcorr[2], s_texcorr[3], s_texcorr[4]};
        from(c.source, {0x24808080u, vertex(0, 0), 0, vertex(16, 0), 0, vertex(0, 16), 0});
        EXPECT_EQ(calls_starting("set_perspective"), c.perspective);
        // An attempt is counted for each case, even with correction off. The loop below then
        // covers the outcomes, of which exactly one goes up.
        EXPECT_EQ(s_texcorr[GPU_TEXCORR_ATTEMPTS], before[GPU_TEXCORR_ATTEMPTS] + 1);
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(s_texcorr[i], before[i] + (i == c.counter ? 1u : 0u)) << "counter " << i;
        // The perspective inputs sit between the precise input and the draw.
        const Texts all = qmgpu::texts();
        ASSERT_FALSE(all.empty());
        // A prefix test on the last entry: the draw must close the log, since weights sent after
        // it would miss this triangle.
        EXPECT_EQ(all.back().rfind("draw_textured_triangle(", 0), 0u);
    }
}

TEST_F(Gp0Exec, PrecisePositionsFollowTheDrawOffset) {
    const u32 src = 0x80050000u;
    start();
    gp0({offset(100, 0)});
    qmprec::g_prec.geometry_correction = 1;
    // Positions are 16.16 fixed point and belong to the address of the first vertex word. After
    // the draw offset, x is (10.5 + 100) * 65536 = 7241728. The two vertices without an entry use
    // their whole coordinates in the same format, such as 120 * 65536 = 7864320.
    qmprec::g_prec.pgxp.push_back({src + 4, 10 * 65536 + 32768, 5 * 65536, 0});  // x 10.5 for word 1
    from(src, {0x20000000u, vertex(10, 5), vertex(20, 5), vertex(10, 15)});
    EXPECT_EQ(calls_starting("set_precise"),
              Texts{"set_precise_triangle(1,7241728,327680,7864320,327680,7208960,983040)"});

    // No vertex precise: the input is cleared.
    qmgpu::g_log.clear();
    // The same coordinates from another address find no entry, which shows that the lookup goes by
    // address and not by screen position.
    from(src + 64, {0x20000000u, vertex(10, 5), vertex(20, 5), vertex(10, 15)});
    EXPECT_EQ(calls_starting("set_precise"), Texts{kPrecise0});
}

// Frame generation's projection source per vertex. The GTE may know one or two sources for a
// vertex's screen word; a vertex with one takes it, one with none gets none, and one with two
// is settled by the other vertices in order (P0: P1, P2; P1: P0, P2; P2: P0, P1): first a
// single-source neighbour with the same key (the second word), else the first single-source
// neighbour by the nearer fifth word, the second source winning only when strictly nearer.
namespace fg {
std::vector<std::vector<GteFgSource>> s_chosen;  // per call: the three choices ({} for none)
std::vector<std::vector<s32>> s_positions;       // per call: xs then ys
// A marker that stands in for a null pointer, so that a vertex without a source can be kept and
// compared like the others. No test source may use this first word.
GteFgSource none_chosen() { return GteFgSource{0xDEADu, 0, 0, 0, 0, 0}; }
int frame_generation_on() { return 1; }
// Copies the sources by value, so the checks made after the draw do not depend on how long the
// pointers stay valid.
void note(const GteFgSource *const sources[3], const s32 xs[3], const s32 ys[3]) {
    std::vector<GteFgSource> call;
    for (int k = 0; k < 3; ++k) call.push_back(sources[k] ? *sources[k] : none_chosen());
    s_chosen.push_back(call);
    s_positions.push_back({xs[0], xs[1], xs[2], ys[0], ys[1], ys[2]});
}
// A source told apart by its first word; key and fifth word as given.
GteFgSource src(u32 tag, u32 key, s32 fifth) { return GteFgSource{tag, key, 7, 8, fifth, 9}; }
}  // namespace fg

TEST_F(Gp0Exec, EachVertexGetsOneFrameGenerationSource) {
    // The hook table is copied and only two entries are replaced, so the other hooks keep working.
    // The saved copy later serves as the state with frame generation off.
    const GpuGlHooks saved = g_gpu_gl;
    GpuGlHooks hooks = saved;
    hooks.frame_generation = fg::frame_generation_on;
    hooks.fg_source = fg::note;
    gpu_set_gl_hooks(&hooks);
    using Sources = std::vector<GteFgSource>;
    // The keys are set in pairs: a2 matches b (key 2), a1 matches c (key 1) and d matches neither.
    // In the case where P1 holds a1 and a2, P0 = b selects a2 although P2 = c would select a1,
    // which proves the order of asking.
    const GteFgSource a1 = fg::src(0xA1, 1, 10), a2 = fg::src(0xA2, 2, 20), b = fg::src(0xB0, 2, 100),
                      c = fg::src(0xC0, 1, 100), d = fg::src(0xD0, 3, 100);
    struct Case {
        const char *name;
        Sources p[3];       // the sources the GTE knows for each vertex
        // Worked values for the cases without a common key: fifth words 100 and 50 against a
        // neighbour's 60 are 40 and 10 away, so the second wins. With 50 and 70 both are 10 away,
        // and the first is kept.
        u32 expected[3];    // first word of the source chosen, 0xDEAD for none
    } cases[] = {
        {"one source is taken, none gives none", {{a1}, {b}, {}}, {0xA1, 0xB0, 0xDEAD}},
        {"a neighbour's key picks the second", {{a1, a2}, {b}, {}}, {0xA2, 0xB0, 0xDEAD}},
        {"P1 asks P0 before P2", {{b}, {a1, a2}, {c}}, {0xB0, 0xA2, 0xC0}},
        {"P2 asks P0, then P1 when P0's key differs", {{d}, {b}, {a1, a2}}, {0xD0, 0xB0, 0xA2}},
        {"no key in common: the first single neighbour's nearer value",
         {{fg::src(0xA1, 4, 100), fg::src(0xA2, 5, 50)}, {fg::src(0xB0, 6, 60)}, {fg::src(0xC0, 7, 100)}},
         {0xA2, 0xB0, 0xC0}},
        {"equally near: the first", {{fg::src(0xA1, 4, 50), fg::src(0xA2, 5, 70)}, {fg::src(0xB0, 6, 60)}, {}},
         {0xA1, 0xB0, 0xDEAD}},
        {"two sources and no single-source neighbour: none", {{a1, a2}, {a1, a2}, {}}, {0xDEAD, 0xDEAD, 0xDEAD}},
        {"more than two sources count as none", {{a1, a2, b}, {c}, {}}, {0xDEAD, 0xC0, 0xDEAD}},
    };
    // The GTE's sources are looked up by screen word, so the three words must differ or vertices
    // would share a list.
    const u32 words[3] = {vertex(10, 5), vertex(20, 5), vertex(10, 15)};
    start();
    gp0({offset(3, 4)});
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        qmprec::g_prec.fg_cells.clear();
        // The key is the vertex word as sent, before the draw offset of (3, 4). The offset shows
        // up only in the positions handed to the hook.
        for (int k = 0; k < 3; ++k) qmprec::g_prec.fg_cells.push_back({words[k], cs.p[k]});
        fg::s_chosen.clear();
        fg::s_positions.clear();
        gp0({0x20000000u, words[0], words[1], words[2]});
        EXPECT_EQ(qmprec::g_prec.fg_sources_on, 1) << "the GTE's sources follow frame generation";
        // Stops here if the hook was not called exactly once, because the loop below indexes the
        // first call.
        ASSERT_EQ(fg::s_chosen.size(), 1u);
        for (int k = 0; k < 3; ++k) {
            const GteFgSource &got = fg::s_chosen[0][k];
            EXPECT_EQ(got.hash, cs.expected[k]) << "P" << k;
            // Every word but the key reaches the renderer as the GTE gave it.
            for (const Sources &list : cs.p)
                for (const GteFgSource &want : list)
                    if (want.hash == got.hash && got.hash != 0xDEADu) {
                        EXPECT_EQ(got.x, want.x);
                        EXPECT_EQ(got.y, want.y);
                        EXPECT_EQ(got.z, want.z);
                        EXPECT_EQ(got.h, want.h);
                    }
        }
        // The x values 10, 20, 10 gain 3 and the y values 5, 5, 15 gain 4.
        EXPECT_EQ(fg::s_positions[0], (std::vector<s32>{13, 23, 13, 9, 9, 19})) << "final positions";
    }

    // Frame generation off: the GTE's sources are switched off and none are handed on.
    gpu_set_gl_hooks(&saved);
    // The GTE cells of the last case are still filled, so an empty record here is due to the
    // switch and not to missing sources.
    fg::s_chosen.clear();
    gp0({0x20000000u, words[0], words[1], words[2]});
    EXPECT_EQ(qmprec::g_prec.fg_sources_on, 0);
    EXPECT_TRUE(fg::s_chosen.empty());
}

TEST_F(Gp0Exec, ModTextureBanksNeedOpenGl) {
    const std::vector<u32> tri = {0x34808080u, vertex(0, 0), 0, 0x808080u, vertex(16, 0), 0, 0x808080u, vertex(0, 16), 0};
    struct Case {
        const char *name;
        int backend;
        u32 bank;
        int selectable;
        size_t draws;
        // Every bank number asked for, in order. A successful selection is followed by 0 to undo
        // it; a refused one leaves just the request, and the triangle is dropped.
        std::vector<u32> selections;
    };
    const Case cases[] = {
        {"no bank", GPU_RENDERER_OPENGL, 0, 0, 1, {}},
        {"bank selected and reset afterwards", GPU_RENDERER_OPENGL, 7, 1, 1, {7, 0}},
        {"bank that cannot be selected", GPU_RENDERER_OPENGL, 7, 0, 0, {7}},
        {"bank without OpenGL", GPU_RENDERER_SOFTWARE, 7, 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmgpu::offer_opengl(qmgpu::recording_backend(false, false));
        select_backend(c.backend);
        start();
        // Clears the bank and the recorded selections of the previous case before the new ones are
        // set.
        qmprec::reset();
        qmprec::g_prec.texture_bank = c.bank;
        qmprec::g_prec.bank_selectable = c.selectable;
        for (u32 w : tri) gpu_write_gp0(w);
        // Draw calls are counted only on the OpenGL backend. The software case is judged by its
        // empty selection list: the bank is not even requested.
        if (c.backend == GPU_RENDERER_OPENGL) {
            EXPECT_EQ(calls_starting("draw_").size(), c.draws);
        }
        EXPECT_EQ(qmprec::g_prec.bank_selections, c.selections);
    }
    // The last case leaves the software backend selected, and that choice would outlive the loop.
    select_backend(GPU_RENDERER_OPENGL);
}

TEST_F(Gp0Exec, ClassCountersAndShadedQuadCapture) {
    start();
    // The counters are running totals that a reset does not clear, so the test works with
    // differences.
    const u64 nop = gp0_nop_count, fill = gp0_fill_count, draw = gp0_draw_count, env = gp0_env_count,
              copy = gp0_copy_count;
    const u32 tri = gp0_opcode_count[0x20];
    // Parameter words must not be counted as commands: the zeros after the fill and the copy would
    // otherwise raise the no-op count above 1. E7h counts neither as environment nor as no-op,
    // which leaves two environment commands.
    gp0({0x00000000u, 0x02000000u, 0, 0, 0xE1000000u, 0xE2000000u, 0xE7000000u, 0x80000000u, 0, 0, 0x00010001u,
         0x20000000u, vertex(0, 0), vertex(1, 0), vertex(0, 1), 0x68000000u, vertex(0, 0)});
    EXPECT_EQ(gp0_nop_count - nop, 1u);
    EXPECT_EQ(gp0_fill_count - fill, 1u);
    EXPECT_EQ(gp0_env_count - env, 2u);
    EXPECT_EQ(gp0_copy_count - copy, 1u);
    EXPECT_EQ(gp0_draw_count - draw, 2u);
    EXPECT_EQ(gp0_opcode_count[0x20] - tri, 1u);
    gpu_reset_state(1);
    EXPECT_EQ(gp0_draw_count - draw, 2u) << "statistics survive a reset";

    start();
    sq_cap_armed = 1;
    sq_cap_count = 0;
    gp0({offset(5, 6), 0x38112233u, vertex(0, 0), 0xFF445566u, vertex(10, 0), 0x778899u, vertex(0, 10), 0xAABBCCu,
         vertex(10, 10)});
    sq_cap_armed = 0;
    ASSERT_EQ(sq_cap_count, 1u);
    const GpuShadedQuadRecord &rec = sq_cap_buf[0];
    // The capture stores final positions: the last vertex (10, 10) plus the offset (5, 6) gives
    // (15, 16).
    EXPECT_EQ(rec.x[3], 15);
    EXPECT_EQ(rec.y[3], 16);
    EXPECT_EQ(rec.c[0], 0x112233u);
    // Only the low 24 bits of a colour word are kept: the 0xFF on top of the second colour is
    // gone, as is the command byte of the first.
    EXPECT_EQ(rec.c[1], 0x445566u);
}

// The census records only while its reader, the debug server, has the rings recorded.
TEST_F(Gp0Exec, CensusRecordsDrawingCommands) {
    start();
    ws_census_on = 1;
    const u64 before = ws_census_seq;
    // The census switch is on but the rings are not, so this triangle must leave the sequence
    // number unchanged.
    from(0x80060000u, {0x20000000u, vertex(-7, 9), vertex(1, 0), vertex(0, 1)});
    EXPECT_EQ(ws_census_seq, before);
    psx_debug_rings_enable(1);
    from(0x80060000u, {0x20000000u, vertex(-7, 9), vertex(1, 0), vertex(0, 1)});
    // A setter, not a drawing command: the sequence may rise by one for the triangle alone.
    gp0({0xE1000000u});
    // Both switches go off before the assertions, so a failed one cannot leave recording on for
    // later tests.
    psx_debug_rings_enable(0);
    ws_census_on = 0;
    ASSERT_NE(ws_census, nullptr);
    ASSERT_EQ(ws_census_seq, before + 1);
    // The sequence number counts all rows ever written, so the new row's slot is the old count
    // modulo the table size. Its position is that of the first vertex.
    const WsCensusRow &rec = ws_census[before % WS_CENSUS_ROWS];
    EXPECT_EQ(rec.src_addr, 0x80060000u);
    EXPECT_EQ(rec.x, -7);
    EXPECT_EQ(rec.y, 9);
    EXPECT_EQ(rec.opcode, 0x20);
}

TEST(Gp0ExecDeath, UnimplementedCommandHalts) {
    // In this style the death test starts the test binary afresh for the dying statement instead
    // of continuing from a bare fork. The reset is therefore inside the statement, where the new
    // process runs it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            gpu_reset_state(1);
            gpu_write_gp0(0x1F000000u);
        },
        testing::ExitedWithCode(1), "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
}

#if !defined(__SANITIZE_ADDRESS__)
// The GTE's projection-source table follows frame generation on the OpenGL backend. When it
// cannot be had, the triangles after do not ask for it again; switching frame generation off
// and on asks once more.
int s_frame_generation = 0;

TEST_F(Gp0Exec, AProjectionSourceTableThatCannotBeHadIsAskedForOnlyWhenFrameGenerationTurnsOn) {
    // Runs in a child process, so the lowered address-space limit and the changed hooks cannot
    // affect the other tests.
    const auto r = qmtest::run_in_child({}, [&] {
        GpuGlHooks hooks = g_gpu_gl;
        hooks.frame_generation = [] { return s_frame_generation; };
        gpu_set_gl_hooks(&hooks);
        start();
        qmprec::g_prec.fg_sources_real = true;
        // The switch is noticed when a triangle is drawn, so each change of it below is followed
        // by one.
        const auto triangle = [] { gp0({0x20000000u, vertex(0, 0), vertex(8, 0), vertex(0, 8)}); };
        // Address space for what the process holds now and a little more, far less than the table.
        rlimit old{};
        // The 16 MiB of headroom keeps the process itself running. The code 10 tells a limit that
        // could not be set from a failed check, which returns 1.
        if (!qmtest::limit_address_space(16u << 20, &old)) return 10;
        s_frame_generation = 1;
        triangle();
        const int refused = gte_fg_source_enabled();
        // The limit is lifted before the next triangle, so a table could be had now. If it is
        // still absent, that is because it was not asked for again, not because a second request
        // failed.
        setrlimit(RLIMIT_AS, &old);
        triangle();
        const int kept_refused = gte_fg_source_enabled();
        // The triangle drawn while the switch is off is essential: without it the change from off
        // to on would go unseen and no new request would be made.
        s_frame_generation = 0;
        triangle();
        s_frame_generation = 1;
        triangle();
        const int asked_again = gte_fg_source_enabled();
        s_frame_generation = 0;
        triangle();
        // The stages are printed because the parent shows the child's output on failure, and the
        // exit code alone would not tell which stage went wrong.
        std::printf("refused %d kept %d again %d freed %d\n", refused, kept_refused, asked_again, gte_fg_source_enabled());
        return refused == 0 && kept_refused == 0 && asked_again == 1 && gte_fg_source_enabled() == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
#endif

}  // namespace
