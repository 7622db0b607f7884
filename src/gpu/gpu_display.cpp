// Inert until display control is built: GPUSTAT reads 0, GP1 commands are dropped and a
// vertical blank does nothing on the GPU side.
#include "gpu/gpu_display.h"

extern "C" {
u32 gpu_read_gpustat(void) { return 0; }
void gpu_write_gp1(u32) {}
void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
}
