// The display colour table: the console's 15-bit colours as a kind of television screen
// would show them (its power curve and gain, its phosphor primaries converted to the output
// gamut, a black lift, sRGB encoding). The raw kind is the plain 5-to-8-bit expansion and is
// marked as a passthrough table.
#pragma once
#include "util/types.h"

extern "C" {

// Screen kinds and their names: 0 "raw", 1 "crt", 2 "composite", 3 "trinitron".
enum : s32 { SCREEN_KIND_RAW = 0, SCREEN_KIND_CRT = 1, SCREEN_KIND_COMPOSITE = 2, SCREEN_KIND_TRINITRON = 3 };
// Output gamuts: 1 Display P3, anything else sRGB.
enum : s32 { COLOR_GAMUT_SRGB = 0, COLOR_GAMUT_DISPLAY_P3 = 1 };

struct ColorLutParams {
    s32 kind;
    double strength;  // negative: the kind's default; above 1 counts as 1
    s32 output_gamut;
};
// One block of 98,305 bytes: 32,768 RGB entries (entry n for the 15-bit colour n), then the
// passthrough flag.
struct ColorLut;
enum : u32 { COLOR_LUT_BYTES = 98305 };

// A table for params (null: raw); null only when out of memory.
ColorLut *color_lut_create(const ColorLutParams *params);
void color_lut_destroy(ColorLut *table);
// The passthrough flag; 0 for null.
int color_lut_is_passthrough(const ColorLut *table);
// R, G, B of entry (pixel AND 0x7FFF).
void color_lut_map555(const ColorLut *table, u32 pixel, u8 *r, u8 *g, u8 *b);
// 1 with *kind set when name is a screen kind's name (exact); 0 for anything else or null.
int screen_kind_from_name(const char *name, s32 *kind);
}
