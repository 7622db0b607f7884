// What the recording table and the present recorder write into the ring, and the executor's
// stale-present rule, on a ring with stub callbacks (no OpenGL: the recording side never
// touches GL, and a replayed present without a context does nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "framegen/fg_state.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "gpu/backdrop_stretch.h"
#include "gpu/gpu.h"
#include "present/present_host_hooks.h"
#include "present/present_test_seams.h"
#include "present/presentation.h"
#include "present/render_thread.h"
#include "widescreen/ws_tags.h"

// The widescreen layer's classification of the primitive being drawn, as the test sets it
// (linked with --wrap; -1 forwards to the real answer).
namespace {
int g_backdrop = -1, g_tagged = -1;
}
extern "C" int __real_psx_ws_prim_in_backdrop(void);
extern "C" int __real_psx_ws_prim_is_tagged(void);
extern "C" int __wrap_psx_ws_prim_in_backdrop(void) {
    return g_backdrop >= 0 ? g_backdrop : __real_psx_ws_prim_in_backdrop();
}
extern "C" int __wrap_psx_ws_prim_is_tagged(void) { return g_tagged >= 0 ? g_tagged : __real_psx_ws_prim_is_tagged(); }

namespace {

struct Rec {
    RtCmdHeader h;
    std::vector<u8> payload;
    u32 u32_at(size_t off) const {
        u32 v;
        std::memcpy(&v, payload.data() + off, 4);
        return v;
    }
};
std::vector<Rec> g_recs;  // render thread until drained

void capture(void *, const RtCmdHeader *h, const u8 *p) { g_recs.push_back(Rec{*h, std::vector<u8>(p, p + h->payload)}); }
void no_ctx(void *, int) {}

// The render thread is on (as far as the recorders can tell) with the ring's callbacks given.
class Recording : public ::testing::Test {
protected:
    void start(void (*exec)(void *, const RtCmdHeader *, const u8 *), int max_frames = 2) {
        g_recs.clear();
        RtStartDesc d{};
        d.ring_bytes = 32u << 20;
        d.max_frames = max_frames;
        d.exec = exec;
        d.ctx = no_ctx;
        ASSERT_EQ(rt_start(&d), 1);
        s_rth_on = 1;
        s_rthm_wide_w = 0;
        s_rthe_bg_full = s_rthe_vp_w = s_rthe_flat_bd = -1;
    }
    void TearDown() override {
        rt_stop();
        s_rth_on = 0;
        s_rthm_wide_w = 0;
        g_backdrop = g_tagged = -1;
        ws_nw_phase_backdrop = 0;
        present_osd_use(nullptr);
    }
    // Drained records, then forgotten.
    std::vector<Rec> take() {
        rt_drain();
        std::vector<Rec> out;
        out.swap(g_recs);
        return out;
    }
};

TEST_F(Recording, PayloadLayouts) {
    start(capture);
    const u16 pixels[2] = {1, 2};
    struct Case {
        const char *what;
        void (*call)(const u16 *);
        u16 op;
        u32 bytes;
        u32 off;  // a field to check, and its value
        u32 value;
    };
    const Case cases[] = {
        {"textured triangle", [](const u16 *) { GL_RT_BACKEND.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 768, 480, 0x1F); },
         11, 60, 48, 768},
        {"shaded textured triangle",
         [](const u16 *) {
             GL_RT_BACKEND.draw_shaded_textured_triangle(1, 2, 3, 4, 0x112233, 5, 6, 7, 8, 0, 9, 10, 11, 12, 0, 320,
                                                         481, 0x9F, 1);
         },
         12, 76, 64, 481},
        {"empty upload", [](const u16 *px) { GL_RT_BACKEND.vram_transfer_in(5, 6, 0, 4, px); }, 19, 16, 12, 4},
        {"upload", [](const u16 *px) { GL_RT_BACKEND.vram_transfer_in(5, 6, 2, 1, px); }, 19, 20, 16, 0x00020001},
        {"texture window", [](const u16 *) { GL_RT_BACKEND.set_texture_window(0xE2012345u); }, 3, 4, 0, 0xE2012345u},
        {"dither", [](const u16 *) { GL_RT_BACKEND.set_dither(7); }, 41, 4, 0, 1},
        {"fill", [](const u16 *) { GL_RT_BACKEND.fill_rect(1, 2, 3, 4, 0x7FFF); }, 7, 20, 16, 0x7FFF},
        {"copy", [](const u16 *) { GL_RT_BACKEND.copy_rect(1000, 0, 0, 500, 64, 32); }, 8, 24, 20, 32},
        {"draw area", [](const u16 *) { GL_RT_BACKEND.set_draw_area(0, 0, 319, 239); }, 20, 16, 12, 239},
        {"projected triangle",
         [](const u16 *) {
             const GlProjectedVertex v[3] = {{1, 2, 1, 0, 0, 1, 1, 1}, {3, 4, 1, 8, 0, 1, 1, 1}, {5, 6, 1, 0, 8, 1, 1, 1}};
             gl_renderer_draw_projected_triangle(v, 0x1000F, 0x10, 480, 0, 2, 1);
         },
         28, 216, 192, 0x000F},
    };
    for (const Case &c : cases) {
        c.call(pixels);
        const std::vector<Rec> r = take();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].h.op, c.op) << c.what;
        EXPECT_EQ(r[0].h.payload, c.bytes) << c.what;
        EXPECT_EQ(r[0].h.flags, 0) << c.what;
        EXPECT_EQ(r[0].u32_at(c.off), c.value) << c.what;
    }
    // The draw area answered from the mirror while recording.
    int a[4];
    GL_RT_BACKEND.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[2], 319);
    EXPECT_EQ(a[3], 239);

    // A VRAM present with no OSD image: 80 bytes, flags 0, the six arguments and their count.
    gl_renderer_present_vram(16, 8, 320, 240, 1, 0);
    std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].h.op, 31);
    EXPECT_EQ(r[0].h.payload, 80u);
    EXPECT_EQ(r[0].h.flags, 0);
    EXPECT_EQ(r[0].u32_at(4), 0u);
    EXPECT_EQ(r[0].u32_at(44), 16u);
    EXPECT_EQ(r[0].u32_at(56), 240u);
    EXPECT_EQ(r[0].u32_at(60), 1u);
    EXPECT_EQ(r[0].u32_at(76), 6u);
    EXPECT_EQ(s_rth_presents.load() > 0, true);

    // A 640 x 480 OSD image travels with the present: 80 + 1,228,800 bytes, flag bit 0.
    static std::vector<u32> osd(640 * 480, 0xFF00FF00u);
    static const PresentOsdSource source = {[](const u32 **px, int *w, int *h) {
                                             *px = osd.data();
                                             *w = 640;
                                             *h = 480;
                                             return 1;
                                         },
                                         nullptr, nullptr, nullptr};
    present_osd_use(&source);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    r = take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].h.payload, 80u + 1228800u);
    EXPECT_EQ(r[0].u32_at(4), 1u);
    EXPECT_EQ(r[0].u32_at(8), 640u);
    EXPECT_EQ(r[0].u32_at(24), 480u);
    EXPECT_EQ(r[0].u32_at(80 + 4 * 1000), 0xFF00FF00u);
}

// Native-wide on: op 33 goes ahead of the first command and again only when a switch changes;
// draw records carry 1 + 4 x backdrop class in phase mode, 3 for a tagged primitive with the
// phase mode off, 1 untagged, and nothing but draws carry flags.
TEST_F(Recording, DrawFlagsAndWidescreenSwitches) {
    start(capture);
    s_rthm_wide_w = 428;
    g_ws_bd_stretch_on = 1;
    ws_nw_phase_backdrop = 1;
    g_backdrop = 2;
    GL_RT_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
    std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].h.op, 33);
    EXPECT_EQ(r[0].h.payload, 12u);
    EXPECT_EQ(r[1].h.op, 9);
    EXPECT_EQ(r[1].h.flags, 1 + 4 * 2);

    struct Case {
        int phase, backdrop, tagged;
        u16 flags;
    };
    for (const Case &c : {Case{1, 3, 0, 13}, Case{1, 0, 1, 1}, Case{0, 3, 1, 3}, Case{0, 0, 0, 1}}) {
        ws_nw_phase_backdrop = c.phase;
        g_backdrop = c.backdrop;
        g_tagged = c.tagged;
        GL_RT_BACKEND.draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 480, 8);
        GL_RT_BACKEND.set_mask_bits(1, 0);
        r = take();
        ASSERT_EQ(r.size(), 2u);  // unchanged switches: no op 33
        EXPECT_EQ(r[0].h.flags, c.flags) << c.phase << c.backdrop << c.tagged;
        EXPECT_EQ(r[1].h.flags, 0);
    }
    // Backdrop stretch off, or no wide width: flags 0.
    g_ws_bd_stretch_on = 0;
    GL_RT_BACKEND.draw_line(0, 0, 5, 5, 0x1F);
    g_ws_bd_stretch_on = 1;
    s_rthm_wide_w = 0;
    GL_RT_BACKEND.draw_line(0, 0, 5, 5, 0x1F);
    r = take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].h.flags, 0);
    EXPECT_EQ(r[1].h.flags, 0);
}

// A widescreen-switch record the ring refuses does not count as sent: the call takes the
// context and runs directly, as every refused record does, and once the context is back the
// next recorded call sends the switches ahead of itself.
TEST_F(Recording, ARefusedWidescreenSwitchRecordIsSentWithTheNextCall) {
    start(capture);
    s_rth_vram_pub = vram;
    s_rthm_wide_w = 428;
    u8 *open = rt_cmd_begin(RT_OP_SEMI, 0, 8);  // left open: the ring refuses the next record
    ASSERT_NE(open, nullptr);
    std::memset(open, 0, 8);
    EXPECT_EQ(rth_record_mode(), 0);
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(s_rthe_flat_bd, -1);
    rt_cmd_commit();
    rt_release();
    GL_RT_BACKEND.set_mask_bits(1, 0);
    const std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].h.op, RT_OP_SEMI);
    EXPECT_EQ(r[1].h.op, RT_OP_WS_SWITCHES);
    EXPECT_EQ(r[2].h.op, RT_OP_MASK);
    s_rth_vram_pub = nullptr;
}

// A projection-source record carries zeros for a vertex without a source, its screen
// position included, so that the frame recorder pairs it with no triangle but one at those
// positions. A sourced vertex's identity is the looked-up record's hash, not its key.
TEST_F(Recording, AProjectionSourceCarriesZerosForAVertexWithoutOne) {
    start(capture);
    s_fg_on = 1;
    const GteFgSource a{0xA1, 11, 100, 200, 300, 40}, c{0xC3, 33, 1, 2, 3, 50};
    const GteFgSource *const sources[3] = {&a, nullptr, &c};
    const s32 xs[3] = {10, 20, 30}, ys[3] = {40, 50, 60};
    gl_renderer_fg_source(sources, xs, ys);
    s_fg_on = 0;
    const std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].h.op, RT_OP_FG_SOURCE);
    ASSERT_EQ(r[0].h.payload, 84u);
    std::vector<u32> words(21);
    for (size_t i = 0; i < words.size(); ++i) words[i] = r[0].u32_at(4 * i);
    EXPECT_EQ(words, (std::vector<u32>{0xA1, 0, 0xC3, 10, 40, 0, 0, 30, 60, 100, 200, 300, 0, 0, 0, 1, 2, 3, 40, 0, 50}));
}

// The executor's stale rule: with the render thread stalled while six frames (each one
// present) are closed, it finds 5, 4, 3, 2, 1, 0 frames ahead at the presents and skips every
// other one while two or more are ahead, never two in a row.
std::atomic<bool> g_gate{false};
std::vector<int> g_present_stale;  // per executed present: 1 skipped
void gated(void *arg, const RtCmdHeader *h, const u8 *p) {
    while (!g_gate.load()) std::this_thread::yield();
    const u64 before = s_rth_presents_stale.load();
    gl_rth_exec(arg, h, p);
    if (h->op == 31) g_present_stale.push_back(s_rth_presents_stale.load() != before ? 1 : 0);
}

TEST_F(Recording, StalePresentsAreSkippedEveryOtherTime) {
    g_gate = false;
    g_present_stale.clear();
    start(gated, 8);
    for (int f = 0; f < 6; ++f) {
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        rt_frame_end();
    }
    g_gate = true;
    rt_drain();
    EXPECT_EQ(g_present_stale, (std::vector<int>{1, 0, 1, 0, 0, 0}));
}

}  // namespace
