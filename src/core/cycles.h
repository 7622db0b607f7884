// Guest cycle accounting.
#pragma once
#include "core/types.h"

extern "C" {
extern s32 g_psx_render_pass_active;  // non-zero while a render pass re-runs guest code
u64 psx_get_cycle_count(void);
}
