// The on-screen display on SDL's software renderer: nothing is drawn or asked for while the
// save-state menu is closed and rewind is inert, toasts leave the picture alone, the image
// queries answer "none", and one ARGB image is stretched over the whole output.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/host_osd.h"
#include "host/savestate_menu_image.h"

namespace {

struct Canvas {
    SDL_Surface *surface;
    SDL_Renderer *renderer;
    Canvas(int w, int h) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    }
    ~Canvas() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
    u32 at(int x, int y) const {
        return static_cast<const u32 *>(surface->pixels)[static_cast<size_t>(y) * (surface->pitch / 4) + x];
    }
    std::vector<u32> pixels() const {
        std::vector<u32> v;
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x) v.push_back(at(x, y));
        return v;
    }
    void fill_pattern() {
        for (int y = 0; y < surface->h; ++y)
            for (int x = 0; x < surface->w; ++x)
                static_cast<u32 *>(surface->pixels)[static_cast<size_t>(y) * (surface->pitch / 4) + x] =
                    0xFF000000u | static_cast<u32>(x * 7 + y * 13);
    }
};

TEST(HostOsd, ClosedMenuAndToastsLeaveTheScreenUnchanged) {
    Canvas c(320, 240);
    ASSERT_TRUE(c.renderer) << SDL_GetError();
    c.fill_pattern();
    const std::vector<u32> before = c.pixels();
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_draw_sdl(c.renderer);
    host_osd_push("Fast forward: 4x", 900);
    host_osd_set_status("60 fps");
    host_osd_draw_sdl(c.renderer);
    host_osd_draw_sdl(nullptr);
    EXPECT_EQ(c.pixels(), before);
    // An open menu asks for presents (its panel is not drawn yet).
    psx_savestate_menu_set_state(1, 3);
    EXPECT_EQ(host_osd_needs_present(), 1);
    psx_savestate_menu_set_state(0, 3);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST(HostOsd, ImageQueriesAnswerNone) {
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
    u32 dummy = 0;
    const u32 *px = &dummy;
    int w = 5, h = 6;
    EXPECT_EQ(host_osd_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w + h, 0);
    px = &dummy;
    w = h = 9;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w + h, 0);
}

TEST(HostOsd, ImageIsStretchedOverTheOutputAndItsTextureFollowsItsSize) {
    Canvas c(1920, 1080);
    ASSERT_TRUE(c.renderer) << SDL_GetError();
    host_osd_draw_sdl(c.renderer);  // the renderer the overlays draw on
    // A 640 × 480 image: left half opaque red, right half opaque blue.
    std::vector<u32> img(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) img[y * 640 + x] = x < 320 ? 0xFFFF0000u : 0xFF0000FFu;
    SDL_Texture *tex = nullptr;
    int tw = 0, th = 0;
    sdl_blit_argb(c.renderer, &tex, &tw, &th, img.data(), 640, 480, 0, 1920, 1080);
    ASSERT_TRUE(tex);
    EXPECT_EQ(c.at(0, 0) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(c.at(955, 1079) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(c.at(965, 0) & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(c.at(1919, 1079) & 0xFFFFFFu, 0x0000FFu);
    // Same size: the texture is kept; another size makes a new one.
    SDL_Texture *first = tex;
    sdl_blit_argb(c.renderer, &tex, &tw, &th, img.data(), 640, 480, 0, 0, 0);
    EXPECT_EQ(tex, first);
    sdl_blit_argb(c.renderer, &tex, &tw, &th, img.data(), 320, 240, 100, 0, 0);
    EXPECT_EQ(tw, 320);
    EXPECT_EQ(th, 240);
    // Drawn at its own size below the given top: red fills x 0..319 of rows 100..339 only.
    EXPECT_EQ(c.at(10, 120) & 0xFFFFFFu, 0xFF0000u);
    SDL_DestroyTexture(tex);
}

}  // namespace
