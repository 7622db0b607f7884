// Generated-frame execution on the render thread: the tick that shows the planned frames at
// their due times and then the held real frame, the generation surfaces the frames are drawn
// into, and the renderer draw state a recorded frame starts from.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

// The renderer's draw state as 27 words: semi-transparency on, mode, mask set, mask check,
// texture window mask x, y, offset x, y, modulation r, g, b, raw, draw area x1, y1, x2, y2,
// draw offset x, y, wide target in use, wide base, local view on, shift, pad left, pad right,
// flat backdrop, viewport width, background full composite.
enum { FG_DRAW_STATE_WORDS = 27 };
struct FgDrawState {
    s32 w[FG_DRAW_STATE_WORDS];
};

// The renderer's current draw state.
void fg_state_read(FgDrawState *out);
// Writes the state back into the renderer with wide_target as the wide framebuffer (0 none),
// and drops the per-triangle inputs.
void fg_state_apply(const FgDrawState *state, GLuint wide_target);

// Generation surfaces: the high-resolution one (1024 x 512 at the scale it was made for) and
// the native-wide one.
extern GLuint s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb;
extern s32 s_fg_hr_scale;
extern GLuint s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb;
extern s32 s_fg_w_scale, s_fg_w_width;
// Flags read while a generated frame is drawn: replay draws moving objects only; the frame
// was reprojected.
extern u8 s_fg_replay_objects_only, s_fg_reprojected_now;

// 1 when the surfaces for the current scale (and wide width, with wide) are ready.
int fg_surfaces_ensure(int wide);
void fg_surface_warm(GLuint framebuffer);
void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h);
// Deletes the generation surfaces / the held real frame (context current).
void fg_surfaces_free(void);
void fg_real_frame_free(void);
// Frames queued ahead of the render thread as the tick sees them (rt_frames_ahead unless a
// test substitutes its own count).
extern s64 (*fg_frames_ahead)(void);
// The clock of plans, due times and holds (rt_now_ns unless a test substitutes its own);
// measured costs always use rt_now_ns.
extern u64 (*fg_clock)(void);
// Ends the sequence and shows the held real frame.
void fg_present_real(void);

}  // extern "C"
