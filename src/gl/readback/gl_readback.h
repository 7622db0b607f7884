// Reads of the GL side of VRAM for callers outside the drawing paths (high-resolution
// display reads, FBO peeks, the VRAM diff) and the coherence diagnostics: the coherence
// ring, the present probes and dirty map, the pending-upload and pack records, primitive
// counters, the wide-triangle recovery count and the widescreen ablation switch.
#pragma once
#include <cstddef>

#include "util/types.h"
#include "gl/coherence/vram_coherence.h"

extern "C" {

struct GlUploadDiag {
    s32 count;           // queued rectangles
    s32 x0, y0, x1, y1;  // their bounding box, inclusive; all 0 when none
};
struct GlPackDiag {
    s32 valid;
    s32 x0, y0, x1, y1;
};

// The displayed area (VRAM pixels) at the output scale as 0xAARRGGBB words (alpha 255),
// rows pitch bytes apart from the top of the area; the number of pixels written, 0 refused.
int gl_read_display_argb(int x, int y, int width, int height, u32 *dst, int pitch, int capacity, u32 *out_w,
                         s32 *out_h);
int gl_renderer_capture_display_hires(u32 *dst, int pitch, int x, int y, int width, int height);
int gl_renderer_read_display_hires(int x, int y, int width, int height, u32 *dst, int capacity, u32 *out_w,
                                   s32 *out_h);
// A rectangle of the packed 1x VRAM, rows tightly packed from row y; 1 done, 0 refused.
int gl_renderer_fbo_peek(int x, int y, int width, int height, u16 *dst);
// The same for a per-frame recorder that must not stop a render thread; 0 when refused,
// then the caller must fill the destination itself. While the render thread runs the peek is
// recorded and the render thread writes dst later: the caller keeps dst alive (and does not
// read it) until that frame's records ran (after the frame's boundary has been waited for, or
// after any call that takes the render thread).
int gl_renderer_fbo_peek_deferred(int x, int y, int width, int height, u16 *dst);
// Compares the packed GL VRAM with the CPU image: count, box (1024, 512, -1, -1 when none
// differ), up to 8 samples (the 1st, 978th, 1955th ... differing pixel) as positions and
// (GL, CPU) values. 0 refused, else 1 + samples stored.
int gl_renderer_vram_diff(u32 *count, s32 box[4], s32 positions[16], u16 values[16]);
void gl_renderer_diag(s32 *gpu_dirty, GlUploadDiag *uploads, GlPackDiag *pack);
u64 gl_renderer_perf_prim_split(double *textured_share);
// Fills the caller's record (a GlFramePerfAggregate, present/frame_perf.h) with the timed frames
// of a class (-1 all, 1 native-wide, 0 the others) and answers their number.
int gl_renderer_perf_aggregate(int frame_class, void *record, size_t size);
u64 gl_renderer_coh_total(void);
int gl_renderer_coh_get(u64 index, CohEntry *out);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(u64 *skipped, u64 *swapped, u64 *dirty_marks, s32 *forced_left);
int gl_renderer_present_rect_dirty(int x, int y, int width, int height);
u64 gl_renderer_wide_triangle_recovery_count(void);
// Widescreen ablation 0..3 (above 3 stores 0); answers the stored mode.
int gl_renderer_set_ws_ablate(unsigned mode);
int gl_renderer_get_ws_ablate(void);
extern s32 s_ws_ablate;
extern u64 s_wide_triangle_recovery_count;
}
