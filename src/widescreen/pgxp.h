// PGXP: precision shadows of guest words.
#pragma once
#include "core/types.h"

extern "C" {
void pgxp_invalidate_word(u32 phys);
}
