// Whether the presentation runs in fast forward this frame.
#pragma once

extern "C" {
// Set by the host frame each frame (non-zero: fast forward).
extern int s_presentation_fast_forward;
int psx_presentation_fast_forward(void);
}
