// The present thread: the generic slot hand-over with stand-in callbacks, then the OpenGL side
// on a shown SDL window (CI runs under Xvfb), where the render and present contexts are
// current on one window in two threads. Pictures are checked with present shots (they read the
// current slot through the redirect) and by reading the window's front buffer.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headless_tool.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "x_screen.h"
#include "gl/context/gl_api.h"
#include "gl/context/gl_surface.h"
#include "gl/context/sdl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present_host_hooks.h"
#include "host/present_shot.h"
#include "present/presentation.h"
#include "present/present_thread.h"
#include "present/render_thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

// Stand-in callbacks: a present that takes 20 ms and answers fence numbers 1, 2, ...
std::atomic<int> s_ctx_ok{1};
std::atomic<u64> s_next_fence{0};
std::mutex s_disposed_lock;
std::vector<u64> s_disposed;
int fake_ctx(void *, int make_current) { return make_current ? s_ctx_ok.load() : 1; }
u64 slow_present(void *, int, u64) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ++s_next_fence;
}
void fake_dispose(void *, u64 fence) {
    std::lock_guard<std::mutex> g(s_disposed_lock);
    s_disposed.push_back(fence);
}

TEST(PresentThread, SlotsCirculateAndASlowPresentMakesTheRendererWait) {
    gl_renderer_set_present_thread(1, 1);
    EXPECT_EQ(s_pt_want, 1);
    EXPECT_EQ(s_pt_slots, 2);
    gl_renderer_set_present_thread(1, 6);
    EXPECT_EQ(s_pt_slots, 4);
    gl_renderer_set_present_thread(0, 3);
    EXPECT_EQ(s_pt_want, 0);

    PtStartDesc d{};
    d.ctx = fake_ctx;
    d.present = slow_present;
    d.dispose = fake_dispose;
    for (int slots : {1, 5}) {
        d.slots = slots;
        EXPECT_EQ(pt_start(&d), 0) << slots;
    }
    d.slots = 2;
    PtStartDesc no_present = d;
    no_present.present = nullptr;
    EXPECT_EQ(pt_start(&no_present), 0);
    EXPECT_EQ(pt_start(nullptr), 0);
    u64 done = 7, waited = 7;
    EXPECT_EQ(pt_submit(0, &done, &waited), -1);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(pt_current(), -1);
    s_ctx_ok = 0;  // a context that cannot be made current
    EXPECT_EQ(pt_start(&d), 0);
    EXPECT_EQ(pt_running(), 0);
    s_ctx_ok = 1;

    ASSERT_EQ(pt_start(&d), 1);
    EXPECT_EQ(pt_start(&d), 0);  // already running
    EXPECT_EQ(pt_current(), 0);
    u64 total_wait = 0;
    std::vector<u64> handed;
    for (int i = 0; i < 6; ++i) {
        const int slot = pt_submit(100 + i, &done, &waited);
        EXPECT_EQ(slot, (i + 1) % 2);
        total_wait += waited;
        if (done) handed.push_back(done);
    }
    pt_drain();
    pt_stop();
    EXPECT_EQ(pt_current(), -1);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 6u);
    EXPECT_EQ(st.presents, 6u);
    EXPECT_EQ(st.slots, 2);
    EXPECT_LE(st.queued_high, 2);
    EXPECT_GT(st.waits, 0u);
    EXPECT_GT(st.wait_ns, 0u);
    EXPECT_EQ(total_wait, st.wait_ns);
    EXPECT_GE(st.swap_ns_max, 1u);
    // Every present-done fence is handed to the renderer or disposed of, once.
    std::vector<u64> all = handed;
    all.insert(all.end(), s_disposed.begin(), s_disposed.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<u64>{1, 2, 3, 4, 5, 6}));
    pt_get_stats(nullptr);
}


// A transparent OSD that always asks for a present (an unchanged picture is otherwise skipped).
std::vector<u32> s_clear_osd(16 * 8, 0u);
int clear_osd(const u32 **px, int *w, int *h) {
    *px = s_clear_osd.data();
    *w = 16;
    *h = 8;
    return 1;
}
int wants_present() { return 1; }
const PresentOsdSource k_osd = {clear_osd, nullptr, nullptr, wants_present};

class PresentThreadWindow : public ::testing::Test {
protected:
    SDL_Window *window = nullptr;
    char dir[32] = "/tmp/qm_pthread_XXXXXX";

    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) {
            const char *req = std::getenv("TEST_REQUIRE_GL");
            if (req && req[0] == '1') FAIL() << "no X display (TEST_REQUIRE_GL=1; run under xvfb-run)";
            GTEST_SKIP() << "no X display; run under xvfb-run";
        }
#if defined(__SANITIZE_ADDRESS__)
        // The X11 GL stack of a shown window keeps small blocks for the life of the process.
        __lsan_disable();
        lsan_off = true;
#endif
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        // Right after another test's SDL_Quit the X11 driver is now and then refused ("x11 not
        // available"): a few more tries.
        int init = SDL_Init(SDL_INIT_VIDEO);
        for (int i = 0; i < 20 && init != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            init = SDL_Init(SDL_INIT_VIDEO);
        }
        ASSERT_EQ(init, 0) << SDL_GetError();
        gl_sdl_request_attributes();
        // The front buffer is read from the X screen, where a window that another test shows
        // over this one would stand in its place (no backing store): each test of this fixture
        // takes its own spot in the right-hand strip, clear of the centred windows of the other
        // window tests and of each other.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const int spot = name.rfind("Resize", 0) == 0 ? 1 : name.rfind("Fallbacks", 0) == 0 ? 2 : 0;
        window = SDL_CreateWindow("quillmere present thread test", 1600, 300 * spot, 400, 240,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        gl_surface_use(presenttest::sdl_surface_unchecked());
        presenttest::capture_stdout([&] { ASSERT_EQ(gl_renderer_init_context(window), 1); });
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_reset_state(0);
        gr_fill_rect(0, 0, 320, 240, 0x7C00);  // blue
        gr_fill_rect(0, 0, 160, 240, 0x001F);  // left half red
        present_osd_use(&k_osd);
        ASSERT_NE(mkdtemp(dir), nullptr);
    }
    bool lsan_off = false;
    void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
        if (lsan_off) __lsan_enable();
#endif
        if (!window) return;
        fs::remove_all(dir);
        pt_end();
        present_osd_use(nullptr);
        gl_renderer_shutdown();
        gl_renderer_set_present_thread(0, 3);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        gl_surface_use(nullptr);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // One present with a shot taken at its swap; the picture read back.
    qmtest::Picture shot(const char *name) {
        const fs::path png = fs::path(dir) / name;
        const unsigned seq = present_shot_seq();
        EXPECT_EQ(present_shot_request(png.c_str()), 1);
        presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
        if (gl_renderer_render_thread_active()) rt_drain();
        EXPECT_EQ(present_shot_seq(), seq + 1);
        return qmtest::read_png(png);
    }
    u32 front_rgb(int x, int y) const { return x_screen_rgb(window, x, y); }
};

// The picture of the test: red left half, blue right half, pillarboxed into 400 x 240.
void expect_picture(const qmtest::Picture &pic) {
    ASSERT_EQ(pic.w, 400);
    EXPECT_EQ(pic.rgb_at(20, 120), 0x000000u);
    EXPECT_EQ(pic.rgb_at(100, 120), 0xF80000u);
    EXPECT_EQ(pic.rgb_at(300, 120), 0x0000F8u);
}

TEST_F(PresentThreadWindow, RenderThreadSwapsThroughThreeSlots) {
    gl_renderer_set_present_thread(1, 3);
    std::string out = presenttest::capture_stdout([] { ASSERT_EQ(gl_renderer_render_thread_start(2), 1); });
    EXPECT_EQ(out, "quillmere: present thread on (3 slots)\n");
    ASSERT_EQ(gl_renderer_present_thread_active(), 1);
    char json[4096];
    ASSERT_GT(gl_renderer_present_thread_json(json, sizeof json), 0);
    EXPECT_STREQ(json,
                 "\"present_thread\":{\"active\":1,\"slots\":3,\"submits\":0,\"presents\":0,\"waits\":0,"
                 "\"wait_ms\":0.000,\"swap_ms_avg\":0.000,\"swap_ms_max\":0.000,\"queued_high\":0}");
    const int n = gl_renderer_render_thread_json(json, sizeof json);
    EXPECT_NE(std::string(json, static_cast<size_t>(n)).find("],\"present_thread\":{\"active\":1,\"slots\":3,"),
              std::string::npos)
        << json;
    EXPECT_EQ(json[n - 1], '}');

    const u64 swaps = s_swaps_total;
    const u64 stale0 = s_rth_presents_stale.load();
    for (int i = 0; i < 59; ++i) {
        presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
        gl_renderer_render_thread_frame_boundary();
        rt_drain();  // no frame waits, so no present is skipped as stale
    }
    expect_picture(shot("60th.png"));
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    EXPECT_EQ(s_rth_presents_stale.load(), stale0);
    EXPECT_EQ(s_swaps_total, swaps + 60);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 60u);
    EXPECT_EQ(st.presents, 60u);
    // A slow present thread (a loaded machine) may hold every slot queued, never more.
    EXPECT_LE(st.queued_high, 3);
    // The last slot went to the window 1:1.
    EXPECT_EQ(front_rgb(100, 120), 0xF80000u);
    EXPECT_EQ(front_rgb(300, 120), 0x0000F8u);
    EXPECT_EQ(front_rgb(20, 120), 0x000000u);
}

TEST_F(PresentThreadWindow, ResizeRebuildsTheCurrentSlotAndOtherSizesAreStretched) {
    gl_renderer_set_present_thread(1, 2);
    presenttest::capture_stdout([] { pt_begin(); });
    ASSERT_EQ(s_pt_on, 1);
    expect_picture(shot("before.png"));

    SDL_SetWindowSize(window, 500, 300);
    SDL_PumpEvents();
    const int cur = pt_current();
    const u32 gen = s_pts_gen[cur];
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(s_pts_gen[cur], gen + 1);
    EXPECT_EQ(s_pts_w[cur], 500);
    EXPECT_EQ(s_pts_h[cur], 300);
    const qmtest::Picture after = shot("after.png");
    ASSERT_EQ(after.w, 500);
    ASSERT_EQ(after.h, 300);
    EXPECT_EQ(after.rgb_at(20, 150), 0x000000u);   // pillarbox of 400 x 300 at x 50
    EXPECT_EQ(after.rgb_at(150, 150), 0xF80000u);
    EXPECT_EQ(after.rgb_at(400, 150), 0x0000F8u);
    pt_drain();
    EXPECT_EQ(front_rgb(150, 150), 0xF80000u);

    // The current slot drawn at 500 x 300 (left half green), then handed over after the window
    // shrank to 250 x 150: stretched over the whole window.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 250, 300);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
    SDL_SetWindowSize(window, 250, 150);
    SDL_PumpEvents();
    pt_submit(0, nullptr, nullptr);
    pt_drain();
    EXPECT_EQ(front_rgb(10, 75), 0x00FF00u);
    EXPECT_EQ(front_rgb(115, 75), 0x00FF00u);
    EXPECT_EQ(front_rgb(135, 75), 0x0000FFu);
    EXPECT_EQ(front_rgb(245, 5), 0x0000FFu);
    pt_end();
}

TEST_F(PresentThreadWindow, FallbacksKeepSwappingOnTheRenderingThread) {
    gl_renderer_set_present_thread(1, 3);
    // Without sync objects.
    const PFNGLFENCESYNCPROC fence = p_glFenceSync;
    p_glFenceSync = nullptr;
    std::string out = presenttest::capture_stdout([] { pt_begin(); });
    p_glFenceSync = fence;
    EXPECT_EQ(out, "quillmere: present thread: no sync objects; swaps stay on the render thread\n");
    EXPECT_EQ(s_pt_on, 0);
    u64 swaps = s_swaps_total;
    expect_picture(shot("nosync.png"));
    EXPECT_EQ(s_swaps_total, swaps + 1);

    // A slot framebuffer that cannot be complete (a depth format as its colour): reported once,
    // the present thread ends and the pictures go on.
    presenttest::capture_stdout([] { pt_begin(); });
    ASSERT_EQ(s_pt_on, 1);
    s_pt_format = GL_DEPTH_COMPONENT24;
    swaps = s_swaps_total;
    const fs::path png = fs::path(dir) / "incomplete.png";
    ASSERT_EQ(present_shot_request(png.c_str()), 1);
    out = presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    gl_drain_errors();
    EXPECT_NE(out.find("quillmere: present thread: slot FBO incomplete\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("incomplete"), out.rfind("incomplete"));
    EXPECT_EQ(s_pt_on, 0);
    EXPECT_EQ(pt_running(), 0);
    s_pt_format = GL_RGBA8;
    expect_picture(qmtest::read_png(png));
    expect_picture(shot("next.png"));
    EXPECT_EQ(s_swaps_total, swaps + 2);
    EXPECT_EQ(front_rgb(100, 120), 0xF80000u);
}

}  // namespace
