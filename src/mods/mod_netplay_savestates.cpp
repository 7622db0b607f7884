// No mod netplay profile can be active yet, so save states are always supported.
#include "mods/mod_netplay_savestates.h"

extern "C" int psx_mod_netplay_savestates_supported(void) { return 1; }
