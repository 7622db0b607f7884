// The product's SDL surface on a shown window (an X server: CI runs the tests under Xvfb).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "gl/context/gl_surface.h"
#include "gl/context/sdl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"

namespace {

TEST(SdlSurface, RefusedAdaptiveIntervalIsStoredAsOne) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no X display (TEST_REQUIRE_GL=1; run under xvfb-run)";
        GTEST_SKIP() << "no X display; run under xvfb-run";
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    gl_sdl_request_attributes();
    SDL_Window *window = SDL_CreateWindow("quillmere gl test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320,
                                          240, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    gl_surface_use(nullptr);
    ASSERT_EQ(gl_surface_ops(), &GL_SURFACE_SDL);

    gl_renderer_set_swap_interval(-1);  // stored until the context exists
    EXPECT_EQ(s_swap_interval, -1);
    ASSERT_EQ(gl_renderer_init_context(window), 1);
    EXPECT_EQ(s_swap_interval, 1);
    // Where the display has swap control it reports 1; Xvfb has none, so it cannot tell.
    const int reported = gl_renderer_get_swap_interval();
    EXPECT_TRUE(reported == 1 || reported == -2) << reported;
    gl_renderer_set_swap_interval(0);
    EXPECT_EQ(s_swap_interval, 0);  // a refusal of a non-adaptive interval keeps it
    gl_renderer_set_swap_interval(-1);
    EXPECT_EQ(s_swap_interval, 1);

    GlScaleReport r{};
    ASSERT_EQ(gl_renderer_scale_info(&r), 1);
    EXPECT_EQ(r.drawable_w, 320);
    EXPECT_EQ(r.drawable_h, 240);

    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
