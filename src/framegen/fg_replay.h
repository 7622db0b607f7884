// Replay: a generated frame drawn by executing a recorded real frame's command log a second
// time through the renderer's direct operations, every triangle moved to where the fitted
// motion puts it at the frame's phase. Composition then puts the generation surface on the
// window the way the present path puts a real frame there.
#pragma once
#include "util/types.h"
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

// Draws the composed picture of src into the window's back buffer.
void fg_compose(const FgLogEntry *src, GLuint wide_fbo, GLuint wide_tex, int smoothing, int aspect_flag);
}
