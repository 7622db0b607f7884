// No mod netplay profile can be active yet.
#include "mods/mod_texture_banks.h"

extern "C" {
int psx_mod_netplay_is_active(void) { return 0; }
int psx_mod_netplay_requires_texture_banks(void) { return 0; }
}
