// VRAM transfers mirrored into the internal-scale surface, and the scaled display read-out.
#include "sw_raster_fixture.h"

namespace {

using namespace swtest;

TEST_F(SwRaster, WholeImageTransferRebuildsTheScaledSurface) {
    sw_renderer_set_scale(2);
    std::vector<u16> image(1024 * 512);
    // Scattered values make a shifted or swapped pixel show up as a mismatch.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u16>(i * 2654435761u >> 16);
    sw_vram_transfer_in(0, 0, 1024, 512, image.data());
    int mismatches = 0;
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 2048; ++x) mismatches += hr(x, y) != image[(y / 2) * 1024 + x / 2];
    EXPECT_EQ(mismatches, 0);
}

// The block lands unchanged although both mask switches are on: 4 stays 4, not 0x8004. At scale 3
// pixel (11, 21) covers x 33-35 and y 63-65, so column 36 must stay empty.
TEST_F(SwRaster, BlockTransfersAndPixelWritesReachTheScaledSurface) {
    sw_renderer_set_scale(3);
    sw_set_mask_bits(1, 1);
    const u16 block[4] = {0x8001, 2, 3, 4};
    // Does not wrap at 1x, but goes the scaled way.
    sw_vram_transfer_in(10, 20, 2, 2, block);
    EXPECT_EQ(px(11, 21), 4);
    EXPECT_EQ(hr(30, 60), 0x8001);
    EXPECT_EQ(hr(35, 65), 4);
    EXPECT_EQ(hr(36, 65), 0);
    sw_vram_write(1023 + 1024, -1, 0x7777);  // wraps to (1023, 511); mask switches ignored
    EXPECT_EQ(px(1023, 511), 0x7777);
    EXPECT_EQ(hr(3069, 1533), 0x7777);
    EXPECT_EQ(hr(3071, 1535), 0x7777);
}

// Full red and full blue come out as opaque 32-bit pixels with red in bits 16-23. The 2 x 1 area
// becomes 4 x 2 at scale 2, hence the result 8.
TEST_F(SwRaster, HiresReadOut) {
    sw_renderer_set_scale(2);
    const u16 block[2] = {31, 31 << 10};
    sw_vram_transfer_in(1023, 7, 2, 1, block);  // wraps to (0, 7)
    // Rows are wider than the four pixels written, so the pitch matters and a write past the image
    // shows in column 4.
    u32 out[2][8] = {};
    EXPECT_EQ(sw_render_display_hires(&out[0][0], sizeof out[0], 1023, 7, 2, 1), 2 * 2 * 2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(out[r][0], 0xFFFF0000u);
        EXPECT_EQ(out[r][1], 0xFFFF0000u);
        EXPECT_EQ(out[r][2], 0xFF0000FFu);
        EXPECT_EQ(out[r][3], 0xFF0000FFu);
        EXPECT_EQ(out[r][4], 0u);
    }
    // An area of width 0 returns 0.
    EXPECT_EQ(sw_render_display_hires(&out[0][0], sizeof out[0], 0, 0, 0, 1), 0);
}

}  // namespace
