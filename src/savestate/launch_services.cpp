#include "savestate/launch_services.h"

extern "C" {
void psx_netplay_shutdown(void) {}
void psx_rewind_shutdown(void) {}
int psx_netplay_start(void) { return -1; }
void savestate_configure(const char *, u32, u32, const char *, u32) {}
int savestate_request_load(int) { return 0; }
}
