// In-game text translation.
#pragma once
#include "core/types.h"

extern "C" {
// Applies pending translated-glyph patches that overlap an uploaded VRAM rectangle.
void text_xlate_vram_upload(u32 x, u32 y, u32 w, u32 h);
}
