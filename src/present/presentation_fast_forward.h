// Whether the presentation runs in fast forward this frame.
#pragma once

extern "C" {
int psx_presentation_fast_forward(void);
}
