// Widescreen backdrop tagging is not built yet: no primitive belongs to a backdrop.
#include "widescreen/ws_backdrop.h"

extern "C" int psx_ws_prim_in_backdrop(void) { return 0; }
