// Inert until kernel bless is built.
#include "core/kernel_bless.h"

extern "C" void psx_kernel_bless_reset_for_boot(void) {}
