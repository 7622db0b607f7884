// No present path exists yet, so there is nothing to force.
#include "present/presentation.h"

extern "C" void gl_renderer_invalidate_present(void) {}
