// Dynamic-resolution steps on a real context: what is kept at high resolution (the display
// rectangle and the drawing area, rescaled by nearest) and what is reseeded from the 1x
// snapshot, the native-wide surfaces (reallocated, rescaled in place, released), deferral
// while a render pass is open, the level limits, refusals and the statistics.
#include <string>
#include <thread>
#include <vector>

#include "framegen/fg_state.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gl_internal.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/dynres/dynres.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "platform/env.h"
#include "present/interp_state.h"
#include "present/presentation.h"

namespace {

using gltest::GlTest;

constexpr int kWideW = 426, kWideOff = 53;

u32 pattern(int x, int y) {
    u32 h = static_cast<u32>(x) * 0x9E3779B1u ^ static_cast<u32>(y) * 0x85EBCA77u;
    h ^= h >> 13;
    h *= 0xC2B2AE3Du;
    return (h ^ (h >> 16)) & 0x00FFFFFFu;  // alpha (mask bit) clear
}

// An image of w x h texels read back from a framebuffer.
struct Image {
    int w = 0, h = 0;
    std::vector<u32> px;
    u32 at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Image read(GLuint fbo, int w, int h) {
    Image im{w, h, std::vector<u32>(static_cast<size_t>(w) * h)};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl_read_pixels_finished(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, im.px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return im;
}

void paint(GLuint tex, int w, int h) {
    std::vector<u32> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = pattern(x, y);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Texels of a VRAM rectangle at scale n that differ from the picture at scale s rescaled by
// nearest (kept == true) or from its 1x snapshot enlarged (kept == false).
int mismatches(const Image &before, int s, const Image &after, int n, int x, int y, int w, int h, bool kept) {
    int bad = 0;
    const auto src = [&](int p) { return kept ? (p / n) * s + ((p % n) * s) / n : (p / n) * s; };
    for (int py = y * n; py < (y + h) * n; ++py)
        for (int px = x * n; px < (x + w) * n; ++px) bad += after.at(px, py) != before.at(src(px), src(py));
    return bad;
}

DynresStepStats stats() {
    DynresStepStats st{};
    gl_renderer_dynres_stats(&st);
    return st;
}

// Every field a step or a refusal changes.
bool same_stats(const DynresStepStats &a, const DynresStepStats &b) {
    return a.level == b.level && a.pending == b.pending && a.steps == b.steps && a.deferred == b.deferred &&
           a.refused == b.refused && a.last_from == b.last_from && a.last_to == b.last_to && a.last_ms == b.last_ms &&
           a.rects == b.rects && a.hr_reallocs == b.hr_reallocs && a.wide_reallocs == b.wide_reallocs;
}

class DynresStep : public GlTest {
protected:
    void TearDown() override {
        s_dyn_on = 0;
        s_pass_active = 0;
        glw::s_wide_fast = 0;
        platform_env_set("PSX_DYNRES_TIMING", "", 0);
        GlTest::TearDown();
    }
    // A context at 4x with dynamic resolution on (and the renderbuffer wrapper installed, so
    // that an allocation failure can be injected later), a shown 320 x 240 display at (64, 16).
    void start() {
        gltest::fail_renderbuffer_width(1);
        s_dyn_on = 1;
        ASSERT_EQ(init(4), 1);
        ASSERT_NE(output().find("quillmere: GL dynamic resolution: levels 1x..4x (surfaces allocated at the level, "
                                "ceiling 4x)"),
                  std::string::npos)
            << output();
        glb_init(vram);
        gpu_init();
        show_display(true);
        flush_cpu_upload();  // the whole-VRAM upload of context creation, before anything is painted
    }
    void show_display(bool on) {
        for (u32 w : {0x05000000u | 64u | 16u << 10, 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12,
                      0x07000000u | 16u | (16u + 240u) << 10, 0x08000001u, on ? 0x03000000u : 0x03000001u})
            gpu_write_gp1(w);
    }
    Image hr() { return read(s_hr_fbo, 1024 * s_hr_scale, 512 * s_hr_scale); }
};

TEST_F(DynresStep, KeepsTheDisplayAndTheDrawingAreaAndReseedsTheRest) {
    start();
    if (HasFatalFailure()) return;
    struct Case {
        bool display;
        int ax1, ay1, ax2, ay2;  // drawing area
        int rects;
    };
    const Case cases[] = {
        {true, 64, 16, 383, 255, 1},    // the display covers the drawing area
        {true, 512, 256, 639, 383, 2},  // a drawing area outside it
        {false, 512, 256, 639, 383, 1}, // the display off: the drawing area alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rects + (c.display ? 0 : 10));
        show_display(c.display);
        glb_set_draw_area(c.ax1, c.ay1, c.ax2, c.ay2);
        paint(s_hr_tex, 4096, 2048);
        const Image at4 = hr();
        const u64 steps = stats().steps;

        ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
        EXPECT_EQ(s_hr_scale, 2);
        EXPECT_EQ(s_out_scale, 2);
        const Image at2 = hr();
        DynresStepStats st = stats();
        EXPECT_EQ(st.steps, steps + 1);
        EXPECT_EQ(st.last_from, 4);
        EXPECT_EQ(st.last_to, 2);
        EXPECT_EQ(st.level, 2);
        EXPECT_EQ(st.rects, c.rects);
        const int aw = c.ax2 - c.ax1 + 1, ah = c.ay2 - c.ay1 + 1;
        EXPECT_EQ(mismatches(at4, 4, at2, 2, c.ax1, c.ay1, aw, ah, true), 0);
        EXPECT_EQ(mismatches(at4, 4, at2, 2, 64, 16, 320, 240, c.display), 0);
        EXPECT_EQ(mismatches(at4, 4, at2, 2, 800, 400, 64, 64, false), 0);  // neither: from 1x

        ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
        const Image back = hr();
        st = stats();
        EXPECT_EQ(st.last_from, 2);
        EXPECT_EQ(st.last_to, 4);
        EXPECT_EQ(mismatches(at2, 2, back, 4, 64, 16, 320, 240, c.display), 0);
        EXPECT_EQ(mismatches(at2, 2, back, 4, c.ax1, c.ay1, aw, ah, true), 0);
    }
}

TEST_F(DynresStep, SameLevelDeferralAndLevelLimits) {
    start();
    if (HasFatalFailure()) return;
    const DynresStepStats before = stats();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_TRUE(same_stats(before, stats()));

    // An open render pass: left for the end of the next present.
    s_pass_active = 1;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    DynresStepStats st = stats();
    EXPECT_EQ(st.deferred, before.deferred + 1);
    EXPECT_EQ(st.pending, 2);
    EXPECT_EQ(st.steps, before.steps);
    EXPECT_EQ(s_hr_scale, 4);
    s_pass_active = 0;
    u64 ledger[6], ledger_after[6];
    gl_renderer_host_ledger(ledger);
    gl_renderer_present_vram(64, 16, 320, 240, 0, 0);
    gl_renderer_host_ledger(ledger_after);
    EXPECT_EQ(ledger_after[DYN_LEDGER_SWAPS], ledger[DYN_LEDGER_SWAPS] + 1);  // the present's swap
    st = stats();
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(st.steps, before.steps + 1);

    // Below 1x steps to 1x, above the ceiling to the ceiling.
    for (const auto &[asked, got] : {std::pair{0, 1}, {-3, 1}, {40, 4}}) {
        EXPECT_EQ(gl_renderer_step_internal_scale_now(asked), 1) << asked;
        EXPECT_EQ(s_hr_scale, got) << asked;
        EXPECT_EQ(stats().last_to, got) << asked;
    }

    // Switching off leaves a step back to the ceiling for the next present.
    gl_renderer_step_internal_scale_now(1);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    gl_renderer_present_vram(64, 16, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 4);
}

TEST_F(DynresStep, RefusedAllocationKeepsTheLevelAndTimingPrintsItsLine) {
    platform_env_set("PSX_DYNRES_TIMING", "1", 0);
    start();
    if (HasFatalFailure()) return;
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const std::string timing = testing::internal::GetCapturedStdout();
    EXPECT_EQ(timing.rfind("quillmere: dynamic resolution 4x -> 2x in ", 0), 0u) << timing;
    EXPECT_NE(timing.find(" ms (drain "), std::string::npos) << timing;
    EXPECT_NE(timing.find(", wide "), std::string::npos) << timing;

    gltest::fail_renderbuffer_width(4096);
    const u64 refused = stats().refused;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    const std::string refusal = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gltest::count_of(refusal, "quillmere: dynamic resolution 2x -> 4x refused (the surface could not be "
                                        "allocated)\n"),
              1)
        << refusal;
    EXPECT_EQ(gltest::count_of(refusal, " in "), 0) << refusal;  // no timing line for a refused step
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(s_hr_alloc, 2);
    EXPECT_EQ(stats().refused, refused + 1);
    EXPECT_EQ(stats().last_to, 2);

    // A step down that cannot allocate carries on in the larger surface.
    gltest::fail_renderbuffer_width(1024);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_hr_alloc, 2);
}

TEST_F(DynresStep, NotOfferedInWindowMode) {
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1);  // no context yet: the stored switch
    s_dyn_on = 0;
    platform_env_set("PSX_GL_HIRES_WINDOW", "1", 0);
    ASSERT_EQ(init(4), 1);
    ASSERT_TRUE(s_hiw);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    EXPECT_EQ(s_out_scale, 4);
}

// A render pass's backup of the surfaces, and the generations of in-between pictures, are made
// at the scale in force: after a step down and back up, neither is used again (a reused backup
// would put back a picture the reseeded surface no longer holds).
TEST_F(DynresStep, AStepDropsTheRenderPassBackupAndGenerations) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(pass_backup_take(64, 16, 32, 32, 0), 1);
    s_pgen[1].valid = s_pgen[1].promoted = 1;
    s_pgen_promote = 1;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    const u64 reused = s_pb_reused;
    ASSERT_EQ(pass_backup_take(64, 16, 32, 32, 1), 1);
    EXPECT_EQ(s_pb_reused, reused) << "the backup of the 4x surface before the steps was reused";
    EXPECT_EQ(s_pgen[1].valid, 0u);
    EXPECT_EQ(s_pgen[1].promoted, 0u);
    EXPECT_EQ(s_pgen_promote, -1);
}

TEST_F(DynresStep, WideSurfacesAreReallocatedRescaledInPlaceOrReleased) {
    start();
    if (HasFatalFailure()) return;
    glb_set_draw_area(0, 0, 1023, 511);
    glb_wide_configure(kWideW, kWideOff);
    struct Case {
        const char *name;
        int from, to;
        int fail_width;  // renderbuffer width that cannot be allocated (0 none)
        int fast;        // fast compositing: only the margins are kept
    };
    const Case cases[] = {
        {"reallocated", 4, 2, 0, 0},
        {"reallocated, margins only", 4, 2, 0, 1},
        {"rescaled in place", 4, 2, kWideW * 2, 0},
        {"released going up", 2, 4, kWideW * 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gltest::fail_renderbuffer_width(1);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(c.from), 1);
        wide_free_all();  // the slot is allocated afresh at the starting level
        glw::s_wide_fast = c.fast;
        ASSERT_NE(wide_fbo_for(0), 0u);
        const int slot = wide_slot_of(wide_fbo_for(0));
        const int alloc = glw::s_wide_as[slot];
        paint(glw::s_wide_tex[slot], kWideW * alloc, 512 * alloc);
        const Image before = read(glw::s_wide_fbo[slot], kWideW * c.from, 512 * c.from);
        const GLuint old_fbo = glw::s_wide_fbo[slot];
        glw::s_dyn_wide_y0[slot] = 16;
        glw::s_dyn_wide_y1[slot] = 256;  // four bands of 64 rows, the last one shorter
        const u64 reallocs = stats().wide_reallocs;
        gltest::fail_renderbuffer_width(c.fail_width ? c.fail_width : 1);

        ASSERT_EQ(gl_renderer_step_internal_scale_now(c.to), 1);
        if (c.to > c.from) {
            EXPECT_EQ(glw::s_wide_fbo[slot], 0u);
            EXPECT_EQ(glw::s_wide_base[slot], -1);
            EXPECT_EQ(stats().wide_reallocs, reallocs);
            continue;
        }
        const bool in_place = c.fail_width != 0;
        EXPECT_EQ(glw::s_wide_fbo[slot] == old_fbo, in_place);
        EXPECT_EQ(glw::s_wide_as[slot], in_place ? alloc : c.to);
        EXPECT_EQ(stats().wide_reallocs, reallocs + (in_place ? 0 : 1));
        EXPECT_EQ(glw::s_wst_x1[slot], kWideW);  // the whole surface's stencil is to be repaired
        EXPECT_EQ(glw::s_wst_y1[slot], 512);
        const Image after = read(glw::s_wide_fbo[slot], kWideW * c.to, 512 * c.to);
        EXPECT_EQ(mismatches(before, c.from, after, c.to, 0, 16, kWideOff, 240, true), 0);
        EXPECT_EQ(mismatches(before, c.from, after, c.to, kWideW - kWideOff, 16, kWideOff, 240, true), 0);
        if (!c.fast) {
            EXPECT_EQ(mismatches(before, c.from, after, c.to, kWideOff, 16, kWideW - 2 * kWideOff, 240, true), 0);
        } else {
            EXPECT_EQ(after.at(kWideW * c.to / 2, 100 * c.to), 0u);  // a new surface: the centre is not carried
        }
    }
}

// The presenting thread adds to the ledger while the host frame reads it: every counter reads
// whole and never goes back, and nothing is counted while dynamic resolution is off.
TEST(DynresLedger, CountsWhileOnAndReadsWhileWritten) {
    u64 base[6];
    gl_renderer_host_ledger(base);
    s_dyn_on = 0;
    dyn_ledger_add(DYN_LEDGER_SWAPS, 1);
    u64 now[6];
    gl_renderer_host_ledger(now);
    EXPECT_EQ(now[DYN_LEDGER_SWAPS], base[DYN_LEDGER_SWAPS]);
    gl_renderer_host_ledger(nullptr);

    s_dyn_on = 1;
    constexpr int kAdds = 200000;
    std::thread writer([] {
        for (int i = 0; i < kAdds; ++i) {
            dyn_ledger_add(DYN_LEDGER_SWAP, 3);
            dyn_ledger_add(DYN_LEDGER_SWAPS, 1);
        }
    });
    u64 last = base[DYN_LEDGER_SWAP];
    int backwards = 0;
    for (int i = 0; i < 20000; ++i) {
        gl_renderer_host_ledger(now);
        backwards += now[DYN_LEDGER_SWAP] < last;
        last = now[DYN_LEDGER_SWAP];
    }
    writer.join();
    s_dyn_on = 0;
    gl_renderer_host_ledger(now);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(now[DYN_LEDGER_SWAP], base[DYN_LEDGER_SWAP] + 3u * kAdds);
    EXPECT_EQ(now[DYN_LEDGER_SWAPS], base[DYN_LEDGER_SWAPS] + kAdds);
}

}  // namespace
