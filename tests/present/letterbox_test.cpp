// The letterbox rule and the presentation settings, on a real window.
#include <cmath>
#include <vector>

#include "present_fixture.h"
#include "present/presentation.h"
#include "gl/coherence/vram_coherence.h"
#include "present/present_state.h"

namespace {

using presenttest::capture_stdout;
using presenttest::fill_vram;
using presenttest::PresentTest;
using presenttest::set_env;

class Letterbox : public PresentTest {};

// Colours are packed as 0xRRGGBB from three bytes a pixel. The width must be that of the window
// that was read, since it is also the row stride, and the first differing pixel ends the check.
bool row_is(const std::vector<u8> &rgb, int width, int row, u32 colour) {
    for (int x = 0; x < width; ++x) {
        const u8 *p = &rgb[(static_cast<size_t>(row) * width + x) * 3];
        if ((static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2]) != colour) return false;
    }
    return true;
}

TEST_F(Letterbox, SixteenByNineInAWideWindowHasBarsAboveAndBelow) {
    ASSERT_TRUE(start(1920, 1200));
    set_env("PS1_KESTRIX_OUTPUT_ASPECT", "16:9");
    fill_vram(0, 0, 320, 240, 0x001F);  // red
    const std::string first = capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_EQ(first, "KESTRIX_PRESENT path=0 source=320x240 drawable=1920x1200 image_rect=0,60,1920,1080\n");
    const std::vector<u8> rgb = read_window();
    // 1920 wide at 16:9 is 1080 high, leaving (1200 - 1080) / 2 = 60 rows for each bar, so the
    // rows checked are the first and last of each band. Red reads as F8, not FF, because the 5-bit
    // 31 becomes 31 << 3 = 248.
    for (int row : {0, 59, 1140, 1199}) EXPECT_TRUE(row_is(rgb, 1920, row, 0x000000)) << row;
    for (int row : {60, 600, 1139}) EXPECT_TRUE(row_is(rgb, 1920, row, 0xF80000)) << row;
    fill_vram(0, 0, 8, 8, 0x001F);  // redrawn, so it presents again with the same geometry
    // Empty output is the expected result: the geometry line is not printed again while the
    // geometry stays the same.
    EXPECT_EQ(capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }), "");
}

TEST_F(Letterbox, OverridesAndTheShortPicture) {
    ASSERT_TRUE(start(1920, 1200));
    struct Case {
        const char *aspect, *fill;
        const char *rect;
    };
    // Without an accepted override the picture is 4:3: 1200 * 4 / 3 = 1600 wide, with (1920 -
    // 1600) / 2 = 160 at each side. For 21:9, 1920 * 9 / 21 = 822.86 is cut to 822, with 189
    // above. Filling wins over the aspect.
    const Case cases[] = {
        {"16:9 ", "", "image_rect=160,0,1600,1200"},  // trailing blank: not an override
        {"21:9", "", "image_rect=0,189,1920,822"},
        {"16:9", "10", "image_rect=0,0,1920,1200"},   // only the first character counts
        {"", "0", "image_rect=160,0,1600,1200"},
    };
    for (const Case &c : cases) {
        set_env("PS1_KESTRIX_OUTPUT_ASPECT", c.aspect);
        set_env("PS1_KESTRIX_FILL_SCREEN", c.fill);
        // VRAM is not redrawn between cases, so the present has to be forced for the new settings
        // to show.
        gl_renderer_invalidate_present();
        const std::string out = capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
        EXPECT_NE(out.find(c.rect), std::string::npos) << c.aspect << "|" << c.fill << ": " << out;
    }
}

// Each source line takes 960 / 240 = 4 window rows, so 191 lines give 764 rows starting at (960 -
// 764) / 2 = 98 and ending at 861. From 192 lines the picture is stretched to the full height
// instead.
TEST_F(Letterbox, AShortCpuPictureKeepsItsShareOfA240LineScreen) {
    ASSERT_TRUE(start(1280, 960));
    std::vector<u32> picture(320 * 191, 0xFF00FF00u);  // green, BGRA bytes
    const std::string out = capture_stdout([&] { gl_renderer_present(picture.data(), 320, 191, 0, 0, 0); });
    EXPECT_EQ(out, "KESTRIX_PRESENT path=2 source=320x191 drawable=1280x960 image_rect=0,98,1280,764\n");
    EXPECT_EQ(pixel(640, 97), 0x000000u);
    EXPECT_EQ(pixel(640, 98), 0x00FF00u);
    EXPECT_EQ(pixel(640, 861), 0x00FF00u);
    EXPECT_EQ(pixel(640, 862), 0x000000u);
    std::vector<u32> full(320 * 192, 0xFF00FF00u);
    const std::string tall = capture_stdout([&] { gl_renderer_present(full.data(), 320, 192, 0, 0, 0); });
    EXPECT_NE(tall.find("image_rect=0,0,1280,960"), std::string::npos);
}

TEST_F(Letterbox, SettersClampOrReplaceTheirValues) {
    // A zero term replaces the whole pair with 4:3, so the 9 is dropped too. The setter answers
    // the numerator now in use.
    EXPECT_EQ(gl_renderer_set_display_aspect(0, 9), 4);
    EXPECT_EQ(s_aspect_den, 3);
    EXPECT_EQ(gl_renderer_set_display_aspect(16, 9), 16);
    gl_renderer_set_display_aspect(4, 3);
    struct Gamma {
        float in, stored;
    };
    // Values very near 1 snap to exactly 1, NaN becomes 1, and the rest are held to 0.5..3.
    for (const Gamma g : {Gamma{0.997f, 1.0f}, Gamma{0.2f, 0.5f}, Gamma{NAN, 1.0f}, Gamma{9.0f, 3.0f}}) {
        gl_renderer_set_post_gamma(g.in);
        EXPECT_EQ(gl_renderer_get_post_gamma(), g.stored) << g.in;
    }
    gl_renderer_set_post_gamma(1.0f);
    // Cleared by hand after the change from 3.0 to 1.0, so only the repeated call below could
    // raise it.
    s_force_present_remaining = 0;
    gl_renderer_set_post_gamma(1.0f);  // the stored value again forces nothing
    EXPECT_EQ(s_force_present_remaining, 0);
    float strength = -1.0f;
    EXPECT_EQ(gl_renderer_set_scanlines(1, 3.0f), 1);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_EQ(strength, 1.0f);
    gl_renderer_set_scanlines(1, -2.0f);
    gl_renderer_get_scanlines(&strength);
    EXPECT_EQ(strength, 0.0f);
    gl_renderer_set_fmv_filter(2);
    // An unknown filter number is ignored rather than clamped, so the 2 stays.
    gl_renderer_set_fmv_filter(4);
    EXPECT_EQ(s_fmv_filter_cfg, 2);
    gl_renderer_set_fmv_filter(0);
}

}  // namespace

namespace {

TEST_F(Letterbox, TheBezelFillsTheBarsAndIsRemovedWithNoPixels) {
    std::vector<u8> red(4 * 4 * 4, 0);
    // Sets the first and fourth byte of each pixel, which is opaque red in R, G, B, A order.
    for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
    EXPECT_EQ(gl_renderer_set_bezel(red.data(), 4, 4), 0);  // no context yet
    ASSERT_TRUE(start(400, 240));
    ASSERT_EQ(gl_renderer_set_bezel(red.data(), 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    presenttest::fill_vram(0, 0, 320, 240, 0x7C00);  // blue picture, pillarboxed at x 40..359
    presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_EQ(pixel(10, 120), 0xFF0000u);
    EXPECT_EQ(pixel(200, 120), 0x0000F8u);
    // Null pixels are a successful removal, not an error, hence the answer 1.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    // The picture in VRAM is unchanged, so this forces the present that repaints the bars black.
    gl_renderer_invalidate_present();
    presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_EQ(pixel(10, 120), 0x000000u);
}

}  // namespace
