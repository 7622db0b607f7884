// Display read-out: 15-bit and 24-bit pixels, 24-bit rows, the upload span and present hold,
// and the screen colour table choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "gpu_control_doubles.h"
#include "gpu_test_util.h"

namespace {

using namespace gputest;
using Texts = std::vector<std::string>;

u32 gp1(u32 cmd, u32 param = 0) { return cmd << 24 | (param & 0xFFFFFFu); }

// Byte k of every VRAM row is (k * 7 + row) & 0xFF, so each byte says where it came from.
u8 pattern_byte(u32 row, u32 k) { return static_cast<u8>(k * 7 + row); }
void fill_pattern() {
    for (u32 row = 0; row < 512; ++row)
        for (u32 x = 0; x < 1024; ++x)
            pixel(static_cast<int>(x), static_cast<int>(row)) =
                static_cast<u16>(pattern_byte(row, 2 * x) | pattern_byte(row, 2 * x + 1) << 8);
}

class DisplayReadout : public RecordingGpu {
protected:
    void SetUp() override {
        RecordingGpu::SetUp();
        ctl::reset();
        gpu_set_screen_kind(0);
        unsetenv("PSX_SCREEN");
    }
    void TearDown() override {
        // Leave the plain expansion in force for the other tests.
        ctl::g_fake_lut = false;
        unsetenv("PSX_SCREEN");
        gpu_set_screen_kind(1);
        gpu_set_screen_kind(0);
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        gpu_display_pixel_argb(&d, 0, 0);
        ctl::reset();
        RecordingGpu::TearDown();
    }
    GpuDisplayInfo info() {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        return d;
    }
    void display_24bit(u32 x, u32 y) {
        gpu_write_gp1(gp1(0x05, x | y << 10));
        gpu_write_gp1(gp1(0x08, 0x11));
    }
};

TEST_F(DisplayReadout, Depth24PixelsStayInsideTheRow) {
    fill_pattern();
    struct Row {
        u32 display_x, display_y, x, y;
        bool black;
    };
    const Row rows[] = {
        {0, 0, 0, 0, false},   {0, 0, 681, 0, false},  // bytes 2043..2045
        {0, 0, 682, 0, true},                          // bytes 2046..2048
        {1, 3, 10, 2, false},  {1, 0, 681, 0, false},  // starts at byte 2: bytes 2045..2047
        {1, 0, 682, 0, true},
        {0, 511, 5, 1, false},                          // rows wrap
        {1023, 0, 0, 0, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.display_x << "," << r.display_y << " @ " << r.x << "," << r.y);
        display_24bit(r.display_x, r.display_y);
        const GpuDisplayInfo d = info();
        ASSERT_EQ(d.depth24, 1);
        u8 cr = 1, cg = 1, cb = 1;
        gpu_display_pixel_rgb(&d, r.x, r.y, &cr, &cg, &cb);
        const u32 row = (r.display_y + r.y) & 511, k = 3 * r.x + 2 * r.display_x;
        if (r.black) {
            EXPECT_EQ(cr | cg | cb, 0);
        } else {
            EXPECT_EQ(cr, pattern_byte(row, k));
            EXPECT_EQ(cg, pattern_byte(row, k + 1));
            EXPECT_EQ(cb, pattern_byte(row, k + 2));
        }
    }
    EXPECT_EQ(gpu_display_is_depth24(), 1);
}

TEST_F(DisplayReadout, Depth24PresentRow) {
    fill_pattern();
    std::vector<u32> out(700, 0x12345678u);

    display_24bit(0, 5);
    GpuDisplayInfo d = info();
    gpu_depth24_present_row(&d, 2, out.data(), 700);
    const auto rgb = [](u32 row, u32 k) {
        return 0xFF000000u | static_cast<u32>(pattern_byte(row, k)) << 16 | static_cast<u32>(pattern_byte(row, k + 1)) << 8 |
               pattern_byte(row, k + 2);
    };
    EXPECT_EQ(out[0], rgb(7, 0));
    EXPECT_EQ(out[681], rgb(7, 2043));
    for (u32 i = 682; i < 700; ++i) ASSERT_EQ(out[i], 0xFF000000u) << i;

    // At display x 1023 the row's first byte is 2046: not one pixel fits.
    display_24bit(1023, 0);
    d = info();
    std::fill(out.begin(), out.end(), 0x12345678u);
    gpu_depth24_present_row(&d, 0, out.data(), 700);
    for (u32 v : out) ASSERT_EQ(v, 0xFF000000u);

    // A short request converts only what was asked for.
    display_24bit(2, 0);
    d = info();
    std::fill(out.begin(), out.end(), 0x12345678u);
    gpu_depth24_present_row(&d, 0, out.data(), 3);
    EXPECT_EQ(out[2], rgb(0, 4 + 6));
    EXPECT_EQ(out[3], 0x12345678u);
}

TEST_F(DisplayReadout, Depth15PixelsExpandAndWrap) {
    pixel(1, 4) = 0x8000 | 31 | 1 << 5 | 16 << 10;
    gpu_write_gp1(gp1(0x05, 1020 | 3 << 10));
    const GpuDisplayInfo d = info();
    u8 r = 0, g = 0, b = 0;
    gpu_display_pixel_rgb(&d, 5, 1, &r, &g, &b);  // (1025, 4) wraps to (1, 4)
    EXPECT_EQ(r, 0xF8);
    EXPECT_EQ(g, 0x08);
    EXPECT_EQ(b, 0x80);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 5, 1), 0xFFF80880u);
    // A copy of VRAM is read the same way.
    std::vector<u16> copy(vram, vram + 1024 * 512);
    pixel(1, 4) = 0;
    gpu_display_pixel_rgb_in(copy.data(), &d, 5, 1, &r, &g, &b);
    EXPECT_EQ(r, 0xF8);
    EXPECT_TRUE(ctl::entries("lut_").empty());
}

TEST_F(DisplayReadout, UploadSpanAndPresentHold) {
    // A 24-bit picture 256 pixels wide reaches column 256.
    display_24bit(0, 0);
    gp0({0xA0000000u, 0, 0x00010100u});
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
    EXPECT_EQ(s_d24_upload_x1, 256);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 170u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100u);
    EXPECT_EQ(gpu_depth24_rgb_limit(255, 10), 0u);  // 2*1 < 3
    EXPECT_EQ(gpu_depth24_rgb_limit(256, 10), 0u);
    EXPECT_EQ(gpu_depth24_rgb_limit(1024 + 10, 100), 100u);  // x wraps to 10: 2*246/3 = 164 > 100

    // A height change in 24-bit mode holds the previous picture for three frames and
    // restarts the span.
    gpu_write_gp1(gp1(0x07, 16 | 256 << 10));
    EXPECT_EQ(s_d24_present_hold, 0);
    gpu_write_gp1(gp1(0x07, 16 | 200 << 10));
    EXPECT_EQ(s_d24_present_hold, 3);
    EXPECT_EQ(s_d24_upload_x1, 0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 10), 0u);
    // Uploads during the hold do not count.
    gp0({0xA0000000u, 0, 0x00010100u});
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
    EXPECT_EQ(s_d24_upload_x1, 0);
    int held = 0;
    while (gpu_depth24_present_hold_tick()) ++held;
    EXPECT_EQ(held, 3);

    // A depth change restarts the span; in 15-bit mode the limit is n and heights arm nothing.
    gp0({0xA0000000u, 0, 0x00010100u});
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
    EXPECT_EQ(s_d24_upload_x1, 256);
    gpu_write_gp1(gp1(0x08, 0x01));
    EXPECT_EQ(s_d24_upload_x1, 0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 10), 10u);
    gpu_write_gp1(gp1(0x07, 16 | 100 << 10));
    EXPECT_EQ(s_d24_present_hold, 0);

    s_d24_present_hold = 2;
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST_F(DisplayReadout, ScreenColourTableChoice) {
    ctl::g_fake_lut = true;
    pixel(0, 0) = 0x1234;
    const GpuDisplayInfo d = info();
    u8 r = 0, g = 0, b = 0;
    const auto read = [&] { gpu_display_pixel_rgb(&d, 0, 0, &r, &g, &b); };

    // Kinds 4 and above act as 0: no table.
    gpu_set_screen_kind(7);
    read();
    EXPECT_EQ(r, (0x1234 & 31) << 3);
    EXPECT_TRUE(ctl::entries("lut_create").empty());

    // A kind with a table: built once at the next read, then used for every 15-bit pixel.
    gpu_set_screen_kind(2);
    read();
    read();
    gpu_set_screen_kind(2);
    read();
    EXPECT_EQ(ctl::entries("lut_create"), Texts{"lut_create(2)"});
    EXPECT_EQ(ctl::entries("lut_map").size(), 3u);
    EXPECT_EQ(r, ctl::kFakeR);
    EXPECT_EQ(g, ctl::kFakeG);
    EXPECT_EQ(b, ctl::kFakeB);

    // PSX_SCREEN names the kind at the next rebuild, over a configured 0.
    setenv("PSX_SCREEN", "crt", 1);
    gpu_set_screen_kind(0);
    read();
    EXPECT_EQ(ctl::entries("lut_create"), (Texts{"lut_create(2)", "lut_create(1)"}));
    EXPECT_EQ(ctl::entries("lut_destroy").size(), 1u);
    EXPECT_EQ(r, ctl::kFakeR);

    // A name that is not a kind leaves the configuration in force: the real trinitron table.
    setenv("PSX_SCREEN", "sepia", 1);
    ctl::g_fake_lut = false;
    gpu_set_screen_kind(3);
    read();
    EXPECT_EQ(ctl::entries("lut_create").back(), "lut_create(3)");
    const ColorLutParams trinitron{3, -1.0, COLOR_GAMUT_SRGB};
    ColorLut *table = color_lut_create(&trinitron);
    u8 tr = 0;
    color_lut_map555(table, 0x1234, &tr, nullptr, nullptr);
    color_lut_destroy(table);
    EXPECT_EQ(r, tr);
    EXPECT_EQ(ctl::entries("lut_map").size(), 4u);
}

}  // namespace
