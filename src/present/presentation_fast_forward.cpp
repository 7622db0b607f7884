// Fast forward as the host frame decided it for this frame.
#include "present/presentation_fast_forward.h"

#include "host/host_frame.h"

extern "C" int psx_presentation_fast_forward(void) { return s_presentation_fast_forward != 0 ? 1 : 0; }
