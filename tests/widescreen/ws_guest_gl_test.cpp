// The guest culling and drawing program on the OpenGL renderer at 2x, native-wide 16:9 (an
// EGL pbuffer of 1920 x 1080; skipped without a GL 3.3 context unless TEST_REQUIRE_GL=1):
// the wide surface holds the margin triangles where the software run has them, fast
// compositing copies the 4:3 centre from the high-resolution picture, and the native-wide
// present fills a 16:9 drawable.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/gte/gte_projection.h"
#include "elf_symbols.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/context/gl_surface.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "gpu/renderer.h"
#include "present/presentation.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_tags.h"
#include "ws_test_util.h"

namespace ws_test {
namespace {

constexpr int kW = 426, kOff = 53;

class WsGuestGl : public WsTest {
protected:
    void *win_ = nullptr;
    int phase_mode_ = g_ws_bd_phase_mode;
    void SetUp() override {
        WsTest::SetUp();
        win_ = gl_egl_window_open(1920, 1080);
        if (!win_) {
            const char *req = std::getenv("TEST_REQUIRE_GL");
            if (req && req[0] == '1') FAIL() << "no EGL pbuffer (TEST_REQUIRE_GL=1)";
            GTEST_SKIP() << "no EGL pbuffer on this machine";
        }
        gl_surface_use(&GL_SURFACE_EGL);
    }
    void TearDown() override {
        gr_set_backend(0);
        gl_renderer_shutdown();
        gl_renderer_set_wide_fast(0);
        gl_renderer_set_display_aspect(4, 3);
        g_ws_bd_phase_mode = phase_mode_;
        if (win_) gl_egl_window_close(win_);
        gl_surface_use(nullptr);
        WsTest::TearDown();
    }
    // Runs ws_cull at 16:9 native-wide on the table of kind (0 software, 1 GL at 2x).
    void run(int kind) {
        const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("ws_cull"));
        std::filesystem::path elf = guest_harness::exe_path("ws_cull");
        elf.replace_extension(".elf");
        const auto syms = test_support::read_elf_symbols(elf);
        m.boot();
        m.load(exe);
        display(320);
        display_disabled = 0;
        gpu_ws_reset_config();
        if (kind == 1) {
            if (!s_ctx) {
                glb_set_scale(2);
                ASSERT_EQ(gl_renderer_init_context(win_), 1);
            }
            gl_renderer_restage_vram_after_savestate();
            gr_set_backend(1);
        }
        gpu_ws_set_gte_game_mode(1);
        const u32 slti[] = {syms.at("ws_site_slti")}, bltz[] = {syms.at("ws_site_bltz")};
        gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
        gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
        gpu_ws_configure(16, 9, 0, 0, 2);
        psx_ws_note_gte_project(3);
        m.run();
        ASSERT_EQ(m.mailbox(0), 26u);
        if (kind == 1) gl_renderer_flush_cpu_uploads();  // the pending batches, as a present would
    }
    // Row 120 of the wide surface at 1x: white (GL shows 5-bit 31 as 248) or not, per column.
    static std::vector<bool> row120(const std::vector<u32> &px, int width, int scale) {
        std::vector<bool> out(kW);
        for (int c = 0; c < kW; ++c)
            out[static_cast<size_t>(c)] = (px[static_cast<size_t>(120 * scale) * width + c * scale] & 0xF0F0F0u) ==
                                          0xF0F0F0u;
        return out;
    }
    static void starts(const std::vector<bool> &white, int *left, int *right, int *all) {
        *left = *right = *all = 0;
        for (int c = 0; c < kW; ++c) {
            if (!white[static_cast<size_t>(c)] || (c > 0 && white[static_cast<size_t>(c - 1)])) continue;
            ++*all;
            *left += c < kOff;
            *right += c >= kW - kOff;
        }
    }
};

TEST_F(WsGuestGl, MarginTrianglesCentreAndPresentOnGl) {
    run(0);
    std::vector<u32> sw(kW * 240);
    ASSERT_EQ(gr_render_wide_display(sw.data(), kW * 4, 0, 0, 240), kW * 240);
    const std::vector<bool> sw_row = row120(sw, kW, 1);

    run(1);
    ASSERT_EQ(s_out_scale, 2);
    std::vector<u32> gl(static_cast<size_t>(kW * 2) * 1024);
    int w = 0, h = 0;
    ASSERT_EQ(glb_wide_dump_full(gl.data(), static_cast<int>(gl.size()), &w, &h, 0), kW * 2 * 1024);
    ASSERT_EQ(w, kW * 2);
    const std::vector<bool> gl_row = row120(gl, w, 2);
    int left = 0, right = 0, all = 0;
    starts(gl_row, &left, &right, &all);
    EXPECT_EQ(all, 26);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 3);
    int differing = 0;
    for (int c = 0; c < kW; ++c) differing += sw_row[static_cast<size_t>(c)] != gl_row[static_cast<size_t>(c)];
    // A slanted edge may fall a column apart (the coverage class of the GL proof).
    EXPECT_LE(differing, 2);

    // Fast compositing: the centre comes from the high-resolution picture.
    gl_renderer_set_wide_fast(1);
    run(1);
    ASSERT_EQ(glb_wide_dump_full(gl.data(), static_cast<int>(gl.size()), &w, &h, 0), kW * 2 * 1024);
    std::vector<u32> hr(640 * 480);
    ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, hr.data(), 640 * 4, static_cast<int>(hr.size()), nullptr, nullptr),
              640 * 480);
    int centre_diff = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) centre_diff += gl[static_cast<size_t>(y) * w + kOff * 2 + x] != hr[static_cast<size_t>(y) * 640 + x];
    EXPECT_EQ(centre_diff, 0);
    starts(row120(gl, w, 2), &left, &right, &all);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 3);

    gl_renderer_set_display_aspect(16, 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("KESTRIX_PRESENT path=1 source=426x240 drawable=1920x1080 image_rect=0,0,1920,1080\n"),
              std::string::npos)
        << out;
}

// The frame end publishes what the frame drew for the debug server: every triangle the program
// drew, the backdrop stretches of the wide passes of those inside the 4:3 frame, the
// native-wide state and the debug gate's matches; a frame that draws nothing publishes none.
TEST_F(WsGuestGl, TheFrameEndPublishesWhatTheFrameDrew) {
    gl_perf_present_enter();  // a frame ends before the program runs
    ASSERT_EQ(g_ws_bd_stretch_on, 1);
    g_ws_bd_phase_mode = 0;  // backdrop: what lies within the 4:3 frame
    run(1);
    s_dbg_match_n = 3;  // the debug gate's matches in the frame
    testing::internal::CaptureStdout();
    const int presented = gl_renderer_present_wide_fbo(0, 0, 240, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(presented, 1);
    EXPECT_EQ(g_bdg_prims, static_cast<s32>(m.mailbox(0)));
    EXPECT_GT(g_bdg_applied, 0);
    EXPECT_EQ(g_bdg_cur, 1);
    EXPECT_EQ(g_bdg_w, kW);
    EXPECT_EQ(g_bdg_off, kOff);
    EXPECT_EQ(g_dbg_match_n, 3u);
    testing::internal::CaptureStdout();
    gl_renderer_present_wide_fbo(0, 0, 240, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_bdg_prims, 0);
    EXPECT_EQ(g_bdg_applied, 0);
    EXPECT_EQ(g_dbg_match_n, 0u);
}

}  // namespace
}  // namespace ws_test
