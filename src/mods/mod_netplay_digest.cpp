// No mod netplay profile can be active yet: no mod state digest, and rollback is not forbidden.
#include "mods/mod_netplay_digest.h"

extern "C" {
int psx_mod_netplay_has_state_digest(void) { return 0; }
u64 psx_mod_netplay_state_digest(void) { return 0; }
int psx_mod_netplay_rollback_supported(void) { return 1; }
}
