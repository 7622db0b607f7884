// The detector is not built yet: no backdrop is ever confirmed.
#include "widescreen/ws_bdx.h"

extern "C" int ws_bdx_scene_confirmed(void) { return 0; }
