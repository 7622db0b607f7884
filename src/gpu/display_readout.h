// Display read-out: the picture of the display area, including the 24-bit display.
#pragma once
#include "core/types.h"

extern "C" {
// How far 24-bit uploads of the current frame have reached (exclusive x end, 0 for none),
// and the frames for which the 24-bit present holds on to its previous picture.
extern s32 s_d24_upload_x1;
extern s32 s_d24_present_hold;
}
