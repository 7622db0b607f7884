// The OpenGL renderer's life: context creation on a window, the internal scale, the swap
// interval, the scale report, the upload diagnostics and shutdown.
#pragma once
#include "util/types.h"

extern "C" {

// The internal-scale report of gl_renderer_scale_info.
struct GlScaleReport {
    s32 requested;         // 0
    s32 effective;         // 1: displayed scale; 0 while not ready
    s32 largest_fit;       // 2
    s32 gpu_max_dim;       // 3
    s32 clamp_reason;      // 4
    s32 alloc_retries;     // 5
    s32 budget_mib;        // 6
    s32 surface_w;         // 7: 0 while not ready
    s32 surface_h;         // 8
    s32 drawable_w;        // 9
    s32 drawable_h;        // 10
    s32 hr_scale;          // 11: full-VRAM surface scale; 0 while not ready
    s32 hires_window;      // 12
    s32 window_x;          // 13: window tile start, native pixels
    s32 window_w;          // 14: window tile width, native pixels
    s32 window_w_px;       // 15: in surface pixels
    s32 window_h_px;       // 16
    s32 window_grows;      // 17
    s32 window_tiles;      // 18
    s32 window_mib;        // 19
    s32 dynres_ceiling;    // 20: 0 while not ready
};
static_assert(sizeof(GlScaleReport) == 21 * 4);

// Upload work counted while PSX_RUNTIME_PERF_DIAG is on (times in platform clock ns).
struct GlRuntimeUploadDiag {
    u64 flushes;        // flushes with pending rectangles
    u64 rects;
    u64 pixels;         // pixels uploaded
    u64 convert_ticks;  // 0: the words are uploaded as they stand and converted while drawn
    u64 upload_ticks;
    u64 blit_ticks;
};
static_assert(sizeof(GlRuntimeUploadDiag) == 48);

// Creates the context on window through the host surface and readies the pipeline on it.
// 1 when ready; 0 on any failure, with no context left and the software renderer in charge.
int gl_renderer_init_context(void *window);
void gl_renderer_set_swap_interval(int interval);
// The effective interval; -2 without a context or when the driver cannot tell.
int gl_renderer_get_swap_interval(void);
// Fills a non-null report; 1 when the pipeline is ready, else 0.
int gl_renderer_scale_info(GlScaleReport *report);
void gl_renderer_runtime_diag(GlRuntimeUploadDiag *record);
// Reads GL VRAM back, releases everything and destroys the context.
void gl_renderer_shutdown(void);
// A vblank that presents nothing (headless runs, skipped presents): the frame's GL work is
// handed to the driver, so that a software driver draws it now instead of keeping it binned
// until a present or a readback. Nothing without a context or while the render thread has it.
void gl_renderer_submit_frame(void);
}
