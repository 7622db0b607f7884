// The internal-resolution request a mod stores (0 none, else 120..8192 lines).
#pragma once

extern "C" {
int psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);
}
