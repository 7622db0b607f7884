// The swap on the product's surface: a shown SDL window (CI runs under Xvfb). The shot is
// read before the swap, so it holds the presented picture with the OSD drawn over it.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "headless_tool.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/context/gl_surface.h"
#include "gl/context/sdl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/gpu.h"
#include "present/present_host_hooks.h"
#include "host/present_shot.h"
#include "present/presentation.h"
#include "present/present_thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

std::vector<u32> s_osd(16 * 8, 0xFFFFFFFFu);
int white_osd(const u32 **px, int *w, int *h) {
    *px = s_osd.data();
    *w = 16;
    *h = 8;
    return 1;
}
const PresentOsdSource k_osd = {white_osd, nullptr, nullptr, nullptr};

TEST(SdlSwap, AShownWindowSwapsTheLetterboxedPictureWithItsOsd) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no X display (TEST_REQUIRE_GL=1; run under xvfb-run)";
        GTEST_SKIP() << "no X display; run under xvfb-run";
    }
#if defined(__SANITIZE_ADDRESS__)
    // The X11 GL stack of a shown window keeps two small blocks for the life of the process,
    // reachable only from a library it has unloaded again by the exit check.
    __lsan::ScopedDisabler system_gl_allocations;
#endif
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    gl_sdl_request_attributes();
    SDL_Window *window = SDL_CreateWindow("quillmere present test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          400, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gl_surface_use(nullptr);
    presenttest::capture_stdout([&] { ASSERT_EQ(gl_renderer_init_context(window), 1); });
    glb_init(vram);
    glb_fill_rect(0, 0, 320, 240, 0x7C00);  // blue
    present_osd_use(&k_osd);
    char tmpl[] = "/tmp/qm_sdlswap_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path png = fs::path(tmpl) / "shot.png";
    const u64 swaps = s_swaps_total;
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(png.c_str()), 1);
    const std::string out = presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_EQ(out, "KESTRIX_PRESENT path=0 source=320x240 drawable=400x240 image_rect=40,0,320,240\n");
    EXPECT_EQ(s_swaps_total, swaps + 1);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    const qmtest::Picture pic = qmtest::read_png(png);
    ASSERT_EQ(pic.w, 400);
    EXPECT_EQ(pic.rgb_at(20, 120), 0x000000u);   // pillarbox
    EXPECT_EQ(pic.rgb_at(200, 120), 0x0000F8u);  // picture
    EXPECT_EQ(pic.rgb_at(8, 8), 0xFFFFFFu);      // OSD at (8, 8)
    EXPECT_EQ(pic.rgb_at(380, 120), 0x000000u);
    present_osd_use(nullptr);
    fs::remove_all(tmpl);
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
