// Backdrop stretch settings: stretching on, to the full wide width, for the primitives the
// widescreen background phase names.
#include "gpu/backdrop_stretch.h"

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 0;
}
