// Replay: a generated frame drawn by executing a recorded real frame's command log a second
// time through the renderer's direct operations, every triangle moved to where the fitted
// motion puts it at the frame's phase. Composition then puts the generation surface on the
// window the way the present path puts a real frame there.
#pragma once
#include "core/util/types.h"
#include "gl/context/gl_api.h"

extern "C" {
struct FgLogEntry;

// Four records (left, top, right, bottom), one per fitted view: how far content moved in from
// each edge, for the driver to fill from the real image.
extern float s_fg_margin[4][4];
// The phase of the frame being replayed.
extern double s_fg_replay_phase;

// Position arrays of three floats per primitive, grown to hold count primitives; null when
// they cannot grow.
float *fg_positions_x(u32 count);
float *fg_positions_y(u32 count);

// Replays src at phase (0 = other, 1 = src) into the current targets. other may be null.
void fg_replay(const FgLogEntry *other, const FgLogEntry *src, double phase, GLuint wide_target);

// The picture rectangle (GL origin bottom left) of a composed frame in a window: wide frames and
// frames without the output-aspect flag use the display aspect num:den, frames with the flag
// 4:3; output_aspect ("16:9", "21:9" or null) overrides either, fill gives the whole window,
// as does an aspect that is not positive.
void fg_picture_rect(int win_w, int win_h, int num, int den, int aspect_flag, const char *output_aspect, int fill,
                     int *x, int *y, int *w, int *h);
// Draws the composed picture of src into the window's back buffer.
void fg_compose(const FgLogEntry *src, GLuint wide_fbo, GLuint wide_tex, int smoothing, int aspect_flag);
}
