// High-resolution windows: when the full-VRAM surface cannot be held at the requested scale,
// VRAM stays at 1x and up to four column tiles hold the displayed area at s_out_scale. Draws
// go to the 1x surface at once and, when they touch a tile, into a draw queue that is
// replayed into the tiles before anything reads or presents them. The same queue carries the
// deferred wide passes of native-wide batches, replayed by its tail.
#pragma once
#include "util/types.h"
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
extern u8 s_scratch_refused_logged, s_hiw_scratch_refused_logged;

// One queued draw.
struct HiwCmd {
    u8 kind;        // 1 textured, 2 untextured
    u8 blend;       // bit 7: no blending; else the semi mode (textured: the batch key 0-4)
    u8 mask_set;
    u8 mask_check;
    u32 vram_tex, palette_tex, hd_tex;  // textured only; hd 0 binds none
    s32 area_x1, area_y1, area_x2, area_y2;
    u64 voff;       // first float in the vertex store
    s32 vcount;
    GLuint wide_target;  // 0: not a deferred wide draw
    s32 wide_xoff;
    float wide_xscale, wide_xcenter;
    s32 wide_sx, wide_sy, wide_sw, wide_sh;
    u8 depth;       // depth mode at enqueue
    u8 variant;     // textured: the program variant it is drawn with (TEX_VARIANT_*)
    u8 b3d;         // 3D class of the batch (bloom)
};

// Forgets the tiles, the window scratch, the last span, the growth count and the refusal
// flags (context creation; the GL objects end with the context).
void hiw_reset(void);
// The tile holding columns [x0, x1), placed (and older tiles merged or replaced) on demand;
// null outside window mode or when no tile fits.
HiwTile *hiw_ensure(int x0, int x1);
HiwTile *hiw_alloc_tile(int x0, int x1, u32 replace);
// Replays queued draws into the tiles and native-wide surfaces, then empties the queue.
void hiw_flush_queue(void);
void hiw_flush_tail(void);
// Clears a native rectangle to (r, g, b, 0) and stencil 0 in every tile it overlaps.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// Queues a draw (kind 1 textured, 27 floats per vertex; 2 untextured, 6); null when the
// queue cannot grow (the caller flushes and draws directly).
HiwCmd *hiw_enqueue(int kind, const float *v, int count, int stride);
// The record hiw_enqueue makes for a draw of count vertices (kind, count, mask check and the
// drawing area), without queueing it.
HiwCmd hiw_command(int kind, int count);
// Draws a command the queue could not take into every tile its drawing area overlaps, from
// the vertices given, as the replay would have.
void hiw_draw_into_tiles(const HiwCmd *cmd, const float *v);
// Fills the wide fields of a queued draw from the current native-wide state.
void hiw_wide_set(HiwCmd *cmd, int stretch_kind);
// Commands queued now.
int hiw_queue_length(void);
// Empties the draw queue and releases its memory (shutdown).
void hiw_release_queue(void);
// The size presentation captures a w x h source at in window mode: no larger than the window
// shows it.
void hiw_capture_size(int w, int h, int aspect_flag, s32 *out_w, s32 *out_h);

// Binds the high-resolution surface for a batch: viewport of the whole surface, scissor on;
// with clip, the scissor is the drawing area (within an open render pass's rectangle).
void hr_begin(int clip);
// A full-VRAM surface at scale k: RGBA8 texture, depth-stencil renderbuffer, framebuffer.
int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
// Colour texture, depth 24 / stencil 8 renderbuffer and framebuffer of w x h; on failure
// nothing is left behind and the three names are 0 (an incomplete framebuffer is reported).
int gl_alloc_ds_surface(int w, int h, GLuint *tex, GLuint *rb, GLuint *fbo);
// Grows a scratch texture to at least the needed size within the GPU limit; 0 refused (the
// refusal is printed once per flag).
int stage_tex_grow(GLuint tex, s32 *w, s32 *h, int need_w, int need_h, const char *label, u8 *refused_logged);
}
