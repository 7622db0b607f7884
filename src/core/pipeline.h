// Pipeline stalls, the load interlock and the instruction-cache model.
#pragma once
#include "core/types.h"

extern "C" {
void psx_icache_reset(void);
void psx_icache_isc_store(u32 cache_control, u32 addr, u32 value);
}
