// A renderer on an EGL pbuffer with frame interpolation following guest flips at 60 source
// frames per second (hold mode, in-between frames from render passes) and one 320 x 240
// picture captured, so that render passes are available.
#pragma once
#include "present_fixture.h"

namespace passgltest {

class PassGlTest : public presenttest::PresentTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Presents the 320 x 240 VRAM picture at the origin (a guest frame for the blending).
    void present_frame();
    int scale_ = 1;
};

// The pixel at x, y of image index of generation slot (RGB of the RGBA8 texel as read).
u32 generation_pixel(int slot, u32 index, int x, int y);

}  // namespace passgltest
