// Mods cannot set an internal resolution in this build: the request stays 0.
#include "mods/mod_internal_resolution.h"

namespace {
int s_request = 0;
}

extern "C" {
int psx_mod_internal_resolution_request(void) { return s_request; }
void psx_mod_internal_resolution_reset(void) { s_request = 0; }
}
