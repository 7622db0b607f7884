// The internal-resolution request a mod stores (0 none, else 120..8192 lines).
#pragma once
#include "util/types.h"

extern "C" {
// 0 clears the request, 120..8192 stores it: 1; other values are refused: 0.
int psx_mod_set_internal_resolution(u32 lines);
int psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);
}
