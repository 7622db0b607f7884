// The swapchain copies of the OpenXR output on the GL side. With no OpenXR runtime in this
// build nothing asks for them; they draw into any texture they are given.
#pragma once
#include "util/types.h"

extern "C" {
// Draws texture into a w x h viewport of the bound framebuffer with linear filtering: turned
// upside down with flip 1, raised to 1/gamma when gamma is not 1, converted from sRGB to linear
// light when linear is set. The GL state it touches is put back. 0 when it cannot draw.
int openxr_color_draw(u32 texture, int w, int h, int flip, float gamma, int linear);
// Copies eye (0 left, 1 right) of the published stereo pair into the swapchain texture target
// of w x h; 1 on success.
int openxr_copy_eye(int eye, u32 target, int w, int h);
// Copies the desktop picture's native rectangle (the presentation's native surface) into the
// swapchain texture target of w x h; 1 when no GL error followed.
int openxr_copy_native(void *context, u32 target, int w, int h);
}
