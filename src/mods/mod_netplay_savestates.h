// The mod netplay profile's say over save states.
#pragma once

extern "C" {
// 1 unless an active mod netplay profile declares save states unsupported.
int psx_mod_netplay_savestates_supported(void);
}
