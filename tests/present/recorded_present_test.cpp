// Recorded presents end to end on the product's surface: a shown SDL window (CI runs under
// Xvfb) whose context the render thread takes. A present recorded with a 640 x 480 OSD image
// and replayed on the render thread gives the same shot as the direct present; a present whose
// OSD would not fit in half the ring is presented directly after taking the render thread.
// A native-wide present replayed on the render thread, of a surface made before the thread
// started and of one first drawn while recording, gives the same shot as the direct one.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_tool.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/context/gl_surface.h"
#include "gl/context/sdl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/present_host_hooks.h"
#include "host/present_shot.h"
#include "present/presentation.h"
#include "present/present_swap.h"
#include "present/present_thread.h"
#include "present/render_thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

// The OSD image in use: a pattern of the chosen size; the OSD always asks for a present.
std::vector<u32> s_img;
int s_img_w = 0, s_img_h = 0;
int pattern_osd(const u32 **px, int *w, int *h) {
    *px = s_img.data();
    *w = s_img_w;
    *h = s_img_h;
    return 1;
}
int wants_present() { return 1; }
const PresentOsdSource k_osd = {pattern_osd, nullptr, nullptr, wants_present};

void use_image(int w, int h) {
    s_img_w = w;
    s_img_h = h;
    s_img.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s_img[static_cast<size_t>(y) * w + x] = (x / 8 + y / 8) % 2 ? 0xFF20C040u : 0u;
}

// One present with a shot taken at its swap; the picture read back.
qmtest::Picture shot(const fs::path &png, void (*present)()) {
    const unsigned seq = present_shot_seq();
    EXPECT_EQ(present_shot_request(png.c_str()), 1);
    presenttest::capture_stdout([&] { present(); });
    rt_drain();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    return qmtest::read_png(png);
}

void present_vram() { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }

// A 16:9 native-wide picture around a 320-wide frame at base x: the wide surface cleared to a
// colour, a frame filled with another and a triangle crossing into both margins.
constexpr int kWideW = 426, kWideOff = 53;
int s_wide_base_x = 0;
int s_wide_answer = -1;
void draw_wide(int base) {
    gr_wide_set_target(base);
    gr_wide_clear(base, 0, 240, 0x001F);
    gr_fill_rect(base, 0, 320, 240, 0x4210);
    gr_set_draw_area(base, 0, base + 319, 239);
    gr_set_draw_offset(base, 0);
    gr_draw_flat_triangle(-40, 200, 160, 20, 360, 200, 0x03E0);
    gr_wide_disable_target();
}
void present_wide() { s_wide_answer = gl_renderer_present_wide_fbo(s_wide_base_x, 0, 240, 0); }


TEST(RecordedPresent, ReplayedPresentShotEqualsTheDirectOne) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no X display (TEST_REQUIRE_GL=1; run under xvfb-run)";
        GTEST_SKIP() << "no X display; run under xvfb-run";
    }
#if defined(__SANITIZE_ADDRESS__)
    // The X11 GL stack of a shown window keeps small blocks for the life of the process.
    __lsan::ScopedDisabler system_gl_allocations;
#endif
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    gl_sdl_request_attributes();
    SDL_Window *window = SDL_CreateWindow("quillmere recorded present test", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gl_surface_use(presenttest::sdl_surface_unchecked());
    presenttest::capture_stdout([&] { ASSERT_EQ(gl_renderer_init_context(window), 1); });
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_reset_state(0);
    gr_fill_rect(0, 0, 320, 240, 0x7C00);
    gr_fill_rect(40, 40, 100, 60, 0x03E0);
    use_image(640, 480);
    present_osd_use(&k_osd);
    char tmpl[] = "/tmp/qm_recpresent_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);

    const qmtest::Picture direct = shot(fs::path(tmpl) / "direct.png", present_vram);
    ASSERT_EQ(direct.w, 800);

    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    RtStats before, after;
    rt_get_stats(&before);
    const u64 presents = s_rth_presents.load();
    const qmtest::Picture replayed = shot(fs::path(tmpl) / "replayed.png", present_vram);
    rt_get_stats(&after);
    EXPECT_EQ(after.records, before.records + 1);
    EXPECT_EQ(after.bytes, before.bytes + 16 + 80 + 1228800);
    EXPECT_EQ(s_rth_presents.load(), presents + 1);
    EXPECT_EQ(after.acquires, 0u);
    EXPECT_EQ(replayed.w, direct.w);
    EXPECT_EQ(replayed.h, direct.h);
    EXPECT_TRUE(replayed.rgb == direct.rgb);
    EXPECT_EQ(replayed.rgb_at(100, 100), direct.rgb_at(100, 100));
    gl_renderer_render_thread_frame_boundary();

    // An OSD image of 17 MB does not fit in half of the 32 MiB ring: taken, presented here.
    use_image(2100, 2100);
    const u64 swaps = s_swaps_total;
    shot(fs::path(tmpl) / "oversize.png", present_vram);
    EXPECT_EQ(s_swaps_total, swaps + 1);
    EXPECT_EQ(rt_held(), 1);
    RtAcquireEvent ev[1];
    ASSERT_EQ(rt_acquire_events(ev, 1), 1);
    EXPECT_STREQ(ev[0].reason, "present_oversize");
    rt_get_stats(&after);
    EXPECT_EQ(after.oversize, 1u);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_render_thread_stop();

    // Native-wide: the direct presents of two bases, then the same replayed on the render
    // thread, base 0 kept from before the start and base 320 drawn again while recording.
    use_image(64, 64);
    gr_wide_configure(kWideW, kWideOff);
    draw_wide(0);
    draw_wide(320);
    qmtest::Picture wide_direct[2];
    for (int i = 0; i < 2; ++i) {
        s_wide_base_x = 320 * i;
        wide_direct[i] = shot(fs::path(tmpl) / ("wide_direct" + std::to_string(i) + ".png"), present_wide);
        EXPECT_EQ(s_wide_answer, 1);
    }
    // The margins show the wide clear's blue and the triangle's green beyond the frame.
    EXPECT_NE(wide_direct[0].rgb_at(10, 300), wide_direct[0].rgb_at(400, 300));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_render_thread_frame_boundary();
    draw_wide(320);
    rt_get_stats(&before);
    for (int i = 0; i < 2; ++i) {
        s_wide_base_x = 320 * i;
        const qmtest::Picture wide_replayed =
            shot(fs::path(tmpl) / ("wide_replayed" + std::to_string(i) + ".png"), present_wide);
        EXPECT_EQ(s_wide_answer, 1);
        EXPECT_TRUE(wide_replayed.rgb == wide_direct[i].rgb) << "base " << 320 * i;
    }
    rt_get_stats(&after);
    EXPECT_EQ(after.acquires, before.acquires);
    EXPECT_EQ(after.records, before.records + 2);
    // A base without a surface is not recorded: the host presents another way.
    s_wide_base_x = 640;
    present_wide();
    EXPECT_EQ(s_wide_answer, 0);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();

    present_osd_use(nullptr);
    fs::remove_all(tmpl);
    gl_renderer_shutdown();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gl_surface_use(nullptr);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
