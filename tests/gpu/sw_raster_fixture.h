// A fixture for the software rasteriser driven directly through its slots, on the GPU's
// own VRAM image, cleared and at scale 1 with no wide surfaces before and after each test.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"

namespace swtest {

// Switches the backdrop fake of the wide tests.
extern int g_backdrop_answer;

inline u16 rgb(int r, int g, int b) { return static_cast<u16>(r | g << 5 | b << 10); }

class SwRaster : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        sw_set_faithful_authority(0);
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_renderer_init(vram);
        sw_set_texture_filter(0);  // the player's setting, which init keeps
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        gpu_vram_dirty_set_tracking(0);
        g_backdrop_answer = 0;
        std::fill(std::begin(vram), std::end(vram), u16{0});
    }

    static u16 &px(int x, int y) { return vram[y * 1024 + x]; }
    // A pixel of the internal-scale surface.
    static u16 hr(int x, int y) { return g_hr[static_cast<size_t>(y) * g_hr_w + x]; }
    // A pixel of a wide surface of the current width and scale.
    static u16 wide(const u16 *surf, int x, int y) { return surf[static_cast<size_t>(y) * g_wide_w * g_scale + x]; }

    // Inclusive [first, last] of the pixels set on a row of the 1x image, {-1, -1} when none.
    static std::pair<int, int> span(int y, int x_from = 0, int x_to = 1023) {
        int first = -1, last = -1;
        for (int x = x_from; x <= x_to; ++x)
            if (px(x, y)) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
};

}  // namespace swtest
