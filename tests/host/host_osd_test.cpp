// The on-screen display on SDL's software renderer: nothing is drawn or asked for without a
// toast and with the save-state menu closed, toasts and the volume bar are drawn where the
// OpenGL swap draws them and end on time, one ARGB image is stretched over the output, and the
// OpenGL presenter sees them through the seam the host arms.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "diag/debug_commands.h"
#include "host/host_osd.h"
#include "host/host_test_seams.h"
#include "host/present_shot.h"
#include "host/savestate_menu_image.h"
#include "present/present_host_hooks.h"
#include "present/present_test_seams.h"
#include "support.h"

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

constexpr u32 kPanel = 0xFF14161Cu, kEdge = 0xFF5A6273u, kInk = 0xFFF2F4F8u;

TEST(HostOsd, NothingIsDrawnOrAskedForWithoutAToastAndWithTheMenuClosed) {
    host_osd_clear();
    Canvas c(320, 240);
    ASSERT_TRUE(c.renderer) << SDL_GetError();
    c.fill_pattern();
    const std::vector<u32> before = c.pixels();
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_draw_sdl(c.renderer);
    host_osd_set_status("60 fps");
    host_osd_draw_sdl(c.renderer);
    host_osd_draw_sdl(nullptr);
    EXPECT_EQ(c.pixels(), before);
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
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    // An open menu asks for presents (its panel is not drawn yet).
    psx_savestate_menu_set_state(1, 3);
    EXPECT_EQ(host_osd_needs_present(), 1);
    psx_savestate_menu_set_state(0, 3);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// A toast: its text in the 8 x 8 font (lower case as capitals) on a framed panel, in the
// top-left corner 8n pixels in and n times its size for every 480 output lines.
TEST(HostOsd, AToastIsDrawnInTheCornerAndScalesWithTheOutput) {
    host_osd_clear();
    host_osd_push("Load failed slot 3", 2000);
    const u32 *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 8 * 18 + 8);
    EXPECT_EQ(h, 16);
    auto at = [&](int x, int y) { return px[y * w + x]; };
    EXPECT_EQ(at(0, 0), kEdge);
    EXPECT_EQ(at(w - 1, h - 1), kEdge);
    EXPECT_EQ(at(1, 1), kPanel);
    // 'L': its top row covers columns 0-3, its seventh columns 0-6.
    EXPECT_EQ(at(4, 4), kInk);
    EXPECT_EQ(at(7, 4), kInk);
    EXPECT_EQ(at(8, 4), kPanel);
    EXPECT_EQ(at(10, 10), kInk);
    EXPECT_EQ(at(11, 10), kPanel);

    for (const auto &[cw, ch, n] : {std::tuple{640, 480, 1}, std::tuple{1920, 1080, 2}}) {
        SCOPED_TRACE(cw);
        Canvas c(cw, ch);
        ASSERT_TRUE(c.renderer) << SDL_GetError();
        c.fill_pattern();
        const u32 outside = c.at(cw / 2, ch / 2);
        host_osd_draw_sdl(c.renderer);
        const int m = 8 * n;
        EXPECT_EQ(c.at(m, m), kEdge);
        EXPECT_EQ(c.at(m + n, m + n), kPanel);
        EXPECT_EQ(c.at(m + 4 * n, m + 4 * n), kInk);
        EXPECT_EQ(c.at(m + 8 * n, m + 4 * n), kPanel);
        EXPECT_EQ(c.at(m + n * w - 1, m + n * h - 1), kEdge);
        EXPECT_NE(c.at(m + n * w, m + n * h), kEdge);
        EXPECT_EQ(c.at(cw / 2, ch / 2), outside);
    }
    host_osd_clear();
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
}

// With the save-state menu open, the menu covers the output and the toast it gives ("Slot 4
// is empty") is drawn over it, in the empty rows between the slot rows and the footer: the
// menu's title and every row stay as the menu drew them (in the corner the toast covered the top
// half of the title).
TEST(HostOsd, AToastOverTheSaveStateMenuCoversNoneOfIt) {
    for (const auto &[cw, ch] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(ch);
        host_osd_clear();
        psx_savestate_menu_set_state(1, 3);
        Canvas bare(cw, ch), shown(cw, ch);
        ASSERT_TRUE(bare.renderer && shown.renderer) << SDL_GetError();
        host_osd_draw_sdl(bare.renderer);
        host_osd_push("Slot 4 is empty", 1200);
        host_osd_draw_sdl(shown.renderer);
        psx_savestate_menu_set_state(0, 3);
        host_osd_clear();
        // Where the toast differs from the menu alone.
        int top = ch, bottom = -1, ink = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                if (shown.at(x, y) == bare.at(x, y)) continue;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ink += shown.at(x, y) == kInk;
            }
        const int n = std::max(ch / 480, 1);
        EXPECT_EQ(bottom - top + 1, 16 * n);  // the whole toast is seen
        EXPECT_GT(ink, 100 * n * n);
        // The menu's rows, in its own 480 rows: the title at 14-29, the last slot row ends at
        // 393, the footer starts at 410.
        EXPECT_GE(top * 480, 394 * ch);
        EXPECT_LT(bottom * 480, 410 * ch);
        EXPECT_EQ(shown.at(cw / 8, 22 * ch / 480), bare.at(cw / 8, 22 * ch / 480));
    }
}

// A toast lasts its time and at least as many presents as that time holds at 60 Hz, so a
// slow present still shows it; a newer toast replaces it.
TEST(HostOsd, AToastEndsAfterItsTimeAndItsPresents) {
    host_osd_clear();
    host_osd_push("Saved slot 1", 50);  // three presents at 60 Hz
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);

    host_osd_push("Saved slot 1", 2000);
    host_osd_push("Slot 2", 2000);
    int w = 0;
    ASSERT_EQ(host_osd_image(nullptr, &w, nullptr), 1);
    EXPECT_EQ(w, 8 * 6 + 8);
    host_osd_clear();
}

// A shot of the toast through the debug server looks without presenting: however many are
// taken, the toast stays on the screen for its full count of presents, and the presenter
// still asks for the present that takes it off.
TEST(HostOsd, ShotsThroughTheDebugServerLeaveTheToastItsPresents) {
    host_osd_clear();
    qmtest::TempDir dir;
    const std::string path = (dir.path() / "osd.png").string();
    auto shot = [&] {
        debug_reply_begin();
        debug_run_line(("{\"id\":5,\"cmd\":\"host_osd_shot\",\"path\":\"" + path + "\"}").c_str());
        debug_reply_end();
        return debug_reply_text();
    };
    Canvas c(640, 480);
    ASSERT_TRUE(c.renderer) << SDL_GetError();
    host_osd_push("Saved slot 1", 50);  // three presents at 60 Hz
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shot(), "{\"id\":5,\"ok\":true,\"width\":104,\"height\":16}\n") << i;
    EXPECT_TRUE(std::filesystem::exists(path));
    for (int present = 0; present < 4; ++present) {
        SCOPED_TRACE(present);
        EXPECT_EQ(host_osd_needs_present(), 1);
        c.fill_pattern();
        const u32 corner = c.at(8, 8);
        host_osd_draw_sdl(c.renderer);
        if (present < 3) {
            EXPECT_EQ(c.at(8, 8), kEdge);
            int ink = 0;
            for (int y = 12; y < 20; ++y)
                for (int x = 12; x < 12 + 8 * 12; ++x) ink += c.at(x, y) == kInk;
            EXPECT_GT(ink, 100);  // the text
        } else {
            EXPECT_EQ(c.at(8, 8), corner);  // the present that takes it off
        }
    }
    EXPECT_EQ(host_osd_needs_present(), 0);
    EXPECT_EQ(shot(), "{\"id\":5,\"ok\":false,\"error\":\"no host OSD text image\"}\n");
    host_osd_clear();
}

// A presenter skips a frame that has not changed unless the OSD asks for it: a toast and the
// volume bar ask while they are shown and for the present that finds them over (that one
// takes them off the screen), then no more.
TEST(HostOsd, AToastOrTheVolumeBarAsksForPresentsUntilThePresentThatTakesItOff) {
    host_osd_clear();
    host_arm_present_hooks();
    EXPECT_EQ(present_osd_needs_present(), 0);
    host_osd_push("Saved slot 1", 50);  // three presents at 60 Hz
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(present_osd_needs_present(), 1) << i;
        EXPECT_EQ(present_osd_image(nullptr, nullptr, nullptr), 1) << i;
    }
    EXPECT_EQ(present_osd_needs_present(), 1);
    EXPECT_EQ(present_osd_image(nullptr, nullptr, nullptr), 0);  // drawn without it
    EXPECT_EQ(present_osd_needs_present(), 0);
    host_osd_show_volume();
    EXPECT_EQ(present_osd_needs_present(), 1);
    host_osd_clear();
    EXPECT_EQ(present_osd_needs_present(), 0);
    present_set_host_hooks(nullptr);
}

// The volume bar: a 12 x 108 gauge with one row per per cent, at the right edge, centred.
TEST(HostOsd, TheVolumeBarShowsTheVolumeAtTheRightEdge) {
    host_osd_clear();
    const int before = host_volume_get();
    host_volume_set(40);
    host_osd_show_volume();
    const u32 *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 12);
    ASSERT_EQ(h, 108);
    EXPECT_EQ(px[0], kEdge);
    EXPECT_EQ(px[103 * w + 5], kInk);  // 0 %
    EXPECT_EQ(px[64 * w + 5], kInk);   // 40 %
    EXPECT_EQ(px[63 * w + 5], kPanel);
    host_volume_set(100);
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    EXPECT_EQ(px[4 * w + 5], kInk);

    Canvas c(640, 480);
    ASSERT_TRUE(c.renderer) << SDL_GetError();
    c.fill_pattern();
    host_osd_draw_sdl(c.renderer);
    const int x = 640 - 12 - 8, y = (480 - 108) / 2;
    EXPECT_EQ(c.at(x, y), kEdge);
    EXPECT_EQ(c.at(x + 5, y + 50), kInk);
    EXPECT_NE(c.at(x - 1, y + 50), kEdge);
    host_volume_set(before);
    host_osd_clear();
}

// The OpenGL presenter sees nothing of the host until the host arms its seam; then it sees the
// host's toast and menu wish, a test's source stands in for them while installed, and taking the
// source away returns to the host's. Screenshot requests reach the presenter's mailbox whether
// or not the seam is armed.
TEST(HostOsd, ThePresenterSeesTheHostsImagesOnceTheHostArmsItsSeam) {
    host_osd_clear();
    present_set_host_hooks(nullptr);
    host_osd_push("Saved", 2000);
    int w = 0;
    EXPECT_EQ(present_osd_image(nullptr, &w, nullptr), 0);
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    EXPECT_EQ(present_osd_toast_top(480, 16, 8, 1), 8);
    host_arm_present_hooks();
    ASSERT_EQ(present_osd_image(nullptr, &w, nullptr), 1);
    // The presenter places the toast by the host's rule: over the menu, above its footer.
    EXPECT_EQ(present_osd_toast_top(480, 16, 8, 0), 8);
    EXPECT_EQ(present_osd_toast_top(480, 16, 8, 1), 394);
    EXPECT_EQ(w, 8 * 5 + 8);
    psx_savestate_menu_set_state(1, 3);
    EXPECT_EQ(present_osd_needs_present(), 1);

    static u32 dot = 0xFF00FF00u;
    static const PresentOsdSource source = {nullptr,
                                            [](const u32 **px, int *iw, int *ih) {
                                                *px = &dot;
                                                *iw = *ih = 1;
                                                return 1;
                                            },
                                            nullptr, nullptr};
    present_osd_use(&source);
    const u32 *px = &dot;
    EXPECT_EQ(present_osd_image(&px, &w, nullptr), 0);
    EXPECT_EQ(px, nullptr);
    int h = 0;
    EXPECT_EQ(present_osd_volume_image(&px, &w, &h), 1);
    EXPECT_EQ(px, &dot);
    EXPECT_EQ(w + h, 2);
    EXPECT_EQ(present_osd_needs_present(), 0);
    present_osd_use(nullptr);
    EXPECT_EQ(present_osd_needs_present(), 1);
    EXPECT_EQ(present_osd_image(nullptr, nullptr, nullptr), 1);
    psx_savestate_menu_set_state(0, 3);
    present_set_host_hooks(nullptr);
    host_osd_clear();

    char path[16] = {};
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("/tmp/a.png"), 1);
    ASSERT_EQ(present_shot_take(path, sizeof path), 1);
    EXPECT_STREQ(path, "/tmp/a.png");
    EXPECT_EQ(present_shot_take(path, sizeof path), 0);
    present_shot_done(1);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_request(""), 0);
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
