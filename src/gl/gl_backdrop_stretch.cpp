// Backdrop stretch settings: stretching on, to the full wide width.
#include "gl/gl_backdrop_stretch.h"

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
}
