// Inert until the SPU is built: registers read 0 and writes are dropped.
#include "devices/spu.h"

extern "C" {
u32 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
u32 spu_ctrl_read(void) { return 0; }
}
