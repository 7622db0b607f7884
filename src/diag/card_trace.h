// Memory-card diagnostics rings.
#pragma once
#include "core/types.h"

extern "C" {
int card_data_writes_check(u32 phys, u32 value, u32 width);
}
