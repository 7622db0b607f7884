// What the mod netplay profile adds to netplay: its own state digest and its say over rollback.
#pragma once
#include "core/util/types.h"

extern "C" {
// 1 when an active mod keeps state of its own that peers must agree on.
int psx_mod_netplay_has_state_digest(void);
u64 psx_mod_netplay_state_digest(void);
// 1 unless an active mod netplay profile declares rollback unsupported.
int psx_mod_netplay_rollback_supported(void);
}
