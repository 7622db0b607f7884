// Inert until the instruction-cache model is built.
#include "core/pipeline.h"

extern "C" void psx_icache_reset(void) {}
extern "C" void psx_icache_isc_store(u32, u32, u32) {}
