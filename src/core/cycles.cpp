// Inert until cycle accounting is built: time stands still at 0.
#include "core/cycles.h"

extern "C" {
s32 g_psx_render_pass_active = 0;
u64 psx_get_cycle_count(void) { return 0; }
}
