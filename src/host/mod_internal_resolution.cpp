// The internal-resolution request of the mods; start-up reads it and resets it before plugin
// activation.
#include "host/mod_internal_resolution.h"

namespace {
u32 s_request = 0;
}

extern "C" {
int psx_mod_set_internal_resolution(u32 lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_request = lines;
    return 1;
}
int psx_mod_internal_resolution_request(void) { return static_cast<int>(s_request); }
void psx_mod_internal_resolution_reset(void) { s_request = 0; }
}
