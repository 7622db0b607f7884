// Temporal blending's hooks in presentation. Blending is not built yet: it never captures a
// source, never owns the cadence and keeps no history.
#pragma once
#include "core/util/types.h"
#include "gl/context/gl_api.h"

extern "C" {
// Temporal blending is switched on (it keeps the renderer off the render thread).
extern s32 s_interp_enabled;
// 1 when the blended present has happened in place of this one.
int interp_capture(GLuint framebuffer, int x, int y, int width, int height, int smooth, int force_4_3,
                   int source_path, int origin_x, int origin_y, int dirty);
int gl_renderer_interpolation_owns_cadence(void);
// Forgets the blending history (CPU picture and blank presents, invalidation).
void interp_history_reset(void);
// Holds blending off while a pause loop re-presents the last frame (nothing to hold yet).
void gl_renderer_set_interpolation_suspended(int suspended);
// Blending's source (1: guest frame flips), learned vblanks per guest frame, captures and
// duplicate presents; and its on and suspended flags, history validity, host refresh (the
// double's bits), target rate and blended swaps. Any pointer may be null.
void gl_renderer_interpolation_source_diag(int *flip_source, int *vblanks_per_frame, u64 *captures,
                                           u64 *duplicates);
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, u64 *host_hz_bits, double *target_hz,
                                    u64 *swaps);
}
