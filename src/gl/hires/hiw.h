// High-resolution windows: when the full-VRAM surface cannot be held at the requested scale,
// VRAM stays at 1x and up to four column tiles hold the displayed area at s_out_scale.
// Tile placement and the draw queue that replays into the tiles are not built yet; the
// queue is always empty and no tile is ever made.
#pragma once
#include "core/util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

struct HiwTile {
    s32 x0, x1;  // VRAM columns [x0, x1)
    GLuint tex;  // RGBA8 (x1 - x0) * S x 512 * S
    GLuint fbo;
    GLuint rb;   // depth 24 / stencil 8
};

extern HiwTile s_hiw_t[4];
extern s32 s_hiw_n;                 // tiles in use, packed at the front
extern u8 s_hiw_refused_logged;     // a placement or allocation refusal was printed
extern s32 s_hiw_grows;             // tiles created so far
extern s32 s_hiw_span_x0, s_hiw_span_x1;  // last displayed column span

// Forgets the tiles, the window scratch, the last span, the growth count and the refusal
// flag (context creation; the GL objects end with the context).
void hiw_reset(void);
// Replays queued draws into the tiles and native-wide surfaces.
void hiw_flush_queue(void);
// Clears a native rectangle to (r, g, b, 0) and stencil 0 in every tile it overlaps.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Empties the draw queue and releases its memory (shutdown).
void hiw_release_queue(void);
}

extern "C" {
// Binds the high-resolution surface for a batch: viewport of the whole surface, scissor on;
// with clip, the scissor is the drawing area (within an open render pass's rectangle).
void hr_begin(int clip);
}
