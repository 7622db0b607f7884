// The SDL software present path on a real window (Xvfb): at scale 1 it makes the renderer, a
// 640 x 576 streaming texture and 368,640 staging pixels; without a window it answers -1. A
// netplay session's forced software GPU draws through it at scale 1.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>

#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_present.h"
#include "host/host_services.h"
#include "host/host_sw_present.h"

namespace {

TEST(SoftwarePresent, MadeOnAWindowRefusedWithout) {
    ASSERT_EQ(sdl_window, nullptr);
    EXPECT_EQ(ensure_sw_sdl_present(), -1);
    EXPECT_EQ(sdl_renderer, nullptr);
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdl_window = SDL_CreateWindow("sw present", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    g_video_scale = 1;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    EXPECT_EQ(ensure_sw_sdl_present(), 0);
    ASSERT_NE(sdl_renderer, nullptr);
    ASSERT_NE(sdl_texture, nullptr);
    Uint32 format = 0;
    int access = 0, w = 0, h = 0;
    ASSERT_EQ(SDL_QueryTexture(sdl_texture, &format, &access, &w, &h), 0);
    EXPECT_EQ(access, SDL_TEXTUREACCESS_STREAMING);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(sdl_pixel_buf_capacity, 368640u);
    EXPECT_NE(sdl_pixel_buf, nullptr);
    EXPECT_EQ(g_logical_w, 640);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(sdl_renderer, &lw, &lh);
    EXPECT_EQ(lw, 640);
    EXPECT_EQ(lh, 480);
    SDL_Texture *texture = sdl_texture;
    EXPECT_EQ(ensure_sw_sdl_present(), 0) << "nothing missing: nothing made again";
    EXPECT_EQ(sdl_texture, texture);

    SDL_DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
    SDL_DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Without OpenGL the forced GPU is the software renderer at scale 1 with faithful authority;
// it locks only once its present path exists, and a second call then changes nothing more.
TEST(SoftwarePresent, ForcingTheSoftwareGpuForNetplay) {
    ASSERT_EQ(sdl_window, nullptr);
    g_gl_active = 0;
    g_video_scale = 3;
    const auto force = [] {
        testing::internal::CaptureStderr();
        psx_frontend_netplay_force_sw_gpu();
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(force(), "quillmere: netplay SW GPU forced but present path failed (expect black/empty window "
                       "\xE2\x80\x94 will retry)\n");
    EXPECT_EQ(sw_faithful_authority(), 1);
    EXPECT_EQ(gr_backend(), GPU_RENDERER_SOFTWARE);
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(g_gl_fbo_present, 1);
    EXPECT_EQ(netplay_gl_dual_quality(), 0);
    const char *d = std::getenv("DISPLAY");
    if (d && *d) {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdl_window = SDL_CreateWindow("forced sw", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        EXPECT_EQ(force(), "quillmere: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
        EXPECT_NE(sdl_texture, nullptr);
        EXPECT_EQ(force(), "") << "locked: only the scale is applied again";
        EXPECT_EQ(netplay_gl_dual_quality(), 0);
        SDL_DestroyTexture(sdl_texture);
        sdl_texture = nullptr;
        SDL_DestroyRenderer(sdl_renderer);
        sdl_renderer = nullptr;
        SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    netplay_present_unlock();
    sw_set_faithful_authority(0);
    g_video_scale = 1;
}

}  // namespace
