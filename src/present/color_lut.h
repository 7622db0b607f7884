// Screen colour tables: the mapping of 15-bit pixels to the look of a screen kind.
#pragma once
#include "core/util/types.h"

extern "C" {

// Screen kinds and their names: 0 "raw", 1 "crt", 2 "composite", 3 "trinitron".
enum : s32 { SCREEN_KIND_RAW = 0, SCREEN_KIND_CRT = 1, SCREEN_KIND_COMPOSITE = 2, SCREEN_KIND_TRINITRON = 3 };

struct ColorLutConfig {
    s32 kind;
    double strength;  // negative: the kind's default
    s32 flags;
};
struct ColorLut;

// A table for the configured kind; null when out of memory.
ColorLut *color_lut_create(const ColorLutConfig *config);
void color_lut_destroy(ColorLut *table);
// 1 when the table maps every colour unchanged; 0 for null.
int color_lut_is_passthrough(const ColorLut *table);
// Looks up pixel AND 0x7FFF.
void color_lut_map555(const ColorLut *table, u32 pixel, u8 *r, u8 *g, u8 *b);
// 1 with *kind set when name is a screen kind's name; 0 for anything else or null arguments.
int screen_kind_from_name(const char *name, s32 *kind);
}
