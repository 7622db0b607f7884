// Display control: GPUSTAT, the GP1 port and the vertical-blank tick.
#pragma once
#include "core/types.h"

extern "C" {
u32 gpu_read_gpustat(void);
void gpu_write_gp1(u32 word);
// Once per vertical-blank event: field toggle, per-frame callbacks, line 0, the host frame.
void gpu_vblank_tick(void);
// Drops a pending present and its re-entry flag.
void gpu_vblank_clear_deferred_present(void);
}
