// No native-wide surface exists yet.
#include "gl/wide/wide_surfaces.h"

extern "C" void wide_reset_surfaces(void) {}
