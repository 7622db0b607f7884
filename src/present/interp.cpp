// Temporal blending is not built yet (see interp.h).
#include "present/interp.h"

extern "C" {
s32 s_interp_enabled = 0;
int interp_capture(GLuint, int, int, int, int, int, int, int, int, int, int) { return 0; }
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void interp_history_reset(void) {}
void gl_renderer_set_interpolation_suspended(int) {}

void gl_renderer_interpolation_source_diag(int *flip_source, int *vblanks_per_frame, u64 *captures, u64 *duplicates) {
    if (flip_source) *flip_source = 0;
    if (vblanks_per_frame) *vblanks_per_frame = 0;
    if (captures) *captures = 0;
    if (duplicates) *duplicates = 0;
}

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, u64 *host_hz_bits, double *target_hz,
                                    u64 *swaps) {
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = 0;
    if (valid) *valid = 0;
    if (host_hz_bits) *host_hz_bits = 0;
    if (target_hz) *target_hz = 0.0;
    if (swaps) *swaps = 0;
}
}
