// Inert until kernel bless is built: no kernel code in RAM is trusted to run natively.
#include "core/kernel_bless.h"

extern "C" void psx_kernel_bless_reset_for_boot(void) {}
extern "C" int psx_kernel_bless_dispatchable(u32) { return 0; }
