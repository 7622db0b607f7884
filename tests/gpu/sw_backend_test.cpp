/*
 * Checks the software backend both through GP0 words and by calling its sw_ functions directly on
 * the shared vram image. The tests write pixels, run a transfer, pixel access or display
 * conversion, and compare VRAM, returned values or dirty-row counts. Dirty tracking is global, so
 * a test that counts rows turns it on and clears it first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gpu/sw_renderer.h"
#include "gpu_test_util.h"

namespace {

using namespace gputest;

TEST(SwBackend, TableNameAndNullSlots) {
    EXPECT_STREQ(SW_BACKEND.name, "software");
    // Views the table as pointer-sized words to find empty slots without naming them. The
    // assertion stops the build when the table's size changes, so that this count and the indices
    // below get updated with it.
    std::uintptr_t slots[44];
    static_assert(sizeof slots == sizeof(GpuRendererBackend));
    std::memcpy(slots, &SW_BACKEND, sizeof slots);
    std::vector<int> null_slots;
    for (int i = 1; i < 44; ++i)
        if (!slots[i]) null_slots.push_back(i - 1);
    EXPECT_EQ(null_slots, (std::vector<int>{11, 40, 41, 42}));
}

// The software backend on the GPU's own image.
class SwVram : public ::testing::Test {
protected:
    void SetUp() override {
        qmgpu::reset();
        select_backend(GPU_RENDERER_SOFTWARE);
        gpu_vram_dirty_set_tracking(0);
        gpu_reset_state(1);
    }
    void TearDown() override {
        gpu_reset_state(1);
        gpu_vram_dirty_set_tracking(0);
    }
};

// The mask check protects (10,10), whose top bit is set, so it keeps 0x8001 while (11,10) takes
// the 5. The first pixel comes back in the low half of the word.
TEST_F(SwVram, CheckMaskUploadAndReadBackThroughGp0) {
    pixel(10, 10) = 0x8001;
    gp0({0xE6000002u, 0xA0000000u, 10 | 10u << 16, 2 | 1u << 16, 0x00050004u});
    gp0({0xC0000000u, 10 | 10u << 16, 2 | 1u << 16});
    EXPECT_EQ(gpu_read_gpuread(), 0x00058001u);
}

TEST_F(SwVram, BlocksWrapBothWaysAndMarkTheirRows) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    const u16 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Columns run 1022, 1023, 0, 1 and rows 511, 0. Only those two rows may be marked dirty, not
    // the range between them.
    sw_vram_transfer_in(1022, 511, 4, 2, block);
    EXPECT_EQ(pixel(1022, 511), 1);
    EXPECT_EQ(pixel(1, 511), 4);
    EXPECT_EQ(pixel(1022, 0), 5);
    EXPECT_EQ(pixel(1, 0), 8);
    u16 back[8] = {};
    sw_vram_transfer_out(1022, 511, 4, 2, back);
    EXPECT_EQ(std::vector<u16>(back, back + 8), std::vector<u16>(block, block + 8));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);

    // A block that does not wrap is marked as its rectangle.
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(100, 200, 2, 4, block);
    EXPECT_EQ(pixel(101, 203), 8);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
}

TEST_F(SwVram, WholeImageRoundTrip) {
    std::vector<u16> image(1024 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u16>(i * 7);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(0, 0, 1024, 512, image.data());
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    std::vector<u16> back(image.size());
    sw_vram_transfer_out(0, 0, 1024, 512, back.data());
    EXPECT_EQ(back, image);
}

// Both mask switches are on and the target has its mask bit set, yet the write lands and adds no
// mask bit. Coordinates wrap, so 1027 and -1021 both mean column 3.
TEST_F(SwVram, PixelWriteIgnoresTheMaskSwitches) {
    sw_set_mask_bits(1, 1);
    pixel(3, 3) = 0x8000;
    sw_vram_write(3 + 1024, 3 + 512, 0x1234);
    EXPECT_EQ(pixel(3, 3), 0x1234);
    EXPECT_EQ(sw_vram_read(3 - 1024, 3), 0x1234);
}

// Five-bit channels widen by repeating their top bits: 16 becomes 128 + 4 = 0x84 and 31 becomes
// 0xFF. Red moves from the low bits to bits 16 to 23, alpha is full and the mask bit is dropped.
// The row wraps from column 1023 to 0.
TEST_F(SwVram, DisplayConversion) {
    pixel(1023, 0) = 0x801F;                       // red 31 with the mask bit
    pixel(0, 0) = static_cast<u16>(16 << 5);       // green 16
    pixel(1, 0) = static_cast<u16>(31 << 10 | 1);  // blue 31, red 1
    u32 out[2][4] = {};
    EXPECT_EQ(sw_render_display(&out[0][0], sizeof out[0], 1023, 0, 3, 1), 3);
    EXPECT_EQ(out[0][0], 0xFFFF0000u);
    EXPECT_EQ(out[0][1], 0xFF008400u);
    EXPECT_EQ(out[0][2], 0xFF0800FFu);
    EXPECT_EQ(out[0][3], 0u);
    u32 hires[2][4] = {};
    EXPECT_EQ(sw_render_display_hires(&hires[0][0], sizeof hires[0], 1023, 0, 3, 1), 3);
    EXPECT_EQ(std::memcmp(hires, out, sizeof out), 0);
    // An empty width returns 0, while the calls above return the width they wrote.
    EXPECT_EQ(sw_render_display(&out[0][0], sizeof out[0], 0, 0, 0, 1), 0);
}

}  // namespace
