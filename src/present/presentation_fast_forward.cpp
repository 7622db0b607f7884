// Fast forward as the host frame decided it for this frame.
#include "present/presentation_fast_forward.h"

extern "C" {
int s_presentation_fast_forward = 0;
int psx_presentation_fast_forward(void) { return s_presentation_fast_forward != 0 ? 1 : 0; }
}
