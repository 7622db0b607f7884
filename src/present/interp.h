// Temporal frame blending: presents at the host's refresh rate made from the guest's frames.
// Each guest picture that a present path shows is captured into one of three textures; the
// interval until the next guest frame is divided into host present slots, each showing the
// previous and the current capture blended at the slot's phase (linear, change-adaptive, or
// hold, where in-between frames come from render passes). Everything runs on the thread that
// owns the GL context.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {
// Blending is switched on (it keeps the renderer off the render thread).
extern s32 s_interp_enabled;

// Configuration: on flag, host refresh, wanted present rate (0: the host's), guest frame rate
// and mode (0 linear, 1 change-adaptive, 2 hold). Prints whether blending is on.
void gl_renderer_set_interpolation(int on, double host_hz, double target_hz, double source_hz, int mode);
// Blend mode as above; answers the hold flag.
int gl_renderer_set_interpolation_blend(int mode);
// Holds blending off (netplay holds, rewind pauses); recorded for the render thread while it runs.
void gl_renderer_set_interpolation_suspended(int suspended);
// 1: blend over real guest frame flips, learning how many vblanks a guest frame lasts;
// otherwise every present is a new source frame.
void gl_renderer_set_interpolation_source(int source);
// 1 when blending paces the presents itself (the host must not).
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_source_diag(int *flip_source, int *vblanks_per_frame, u64 *captures,
                                           u64 *duplicates);
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, u64 *host_hz_bits, double *target_hz,
                                    u64 *swaps);

// Called by the present paths in place of their own draw: captures the picture of framebuffer
// (source rectangle in native pixels, path 0 display area or 1 native-wide surface, display
// origin, tiles redrawn). 1 when blending takes over this present; the caller then calls
// interp_present_source_interval.
int interp_capture(GLuint framebuffer, int x, int y, int width, int height, int smooth, int force_4_3,
                   int source_path, int origin_x, int origin_y, int dirty);
// Paces and draws the blended presents of one source interval.
void interp_present_source_interval(void);
// Draws previous and current blended at alpha (mode 1 change-adaptive) into the window,
// records it as path 4 and swaps. 1 when presented.
int interp_present_pair(GLuint previous, GLuint current, float alpha, int mode);
// Forgets the blending history (CPU picture and blank presents, invalidation, any change of
// the configuration).
void interp_history_reset(void);
// Forgets the blending's GL objects (the context is gone).
void interp_forget_objects(void);
}
