#include "savestate/launch_services.h"

extern "C" {
void psx_netplay_shutdown(void) {}
void psx_rewind_shutdown(void) {}
int psx_netplay_start(void) { return -1; }
void parity_trace_config(u32, u32, u32, u32, const u32 *, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}
void savestate_configure(const char *, u32, u32, const char *, u32) {}
int savestate_request_load(int) { return 0; }
}
