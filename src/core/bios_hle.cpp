// Inert until native BIOS calls are built: neither feature can be switched on, so the hook
// stays uninstalled.
#include "core/bios_hle.h"

extern "C" {
PSXBiosHleHook g_psx_bios_hle_hook = nullptr;
void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
}
