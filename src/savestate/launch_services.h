// Save-state, rewind, netplay and trace services the launcher configures, defined in their own
// files (the netplay library is not part of this build: a start always fails).
#pragma once
#include "util/types.h"

extern "C" {
void psx_netplay_shutdown(void);
void psx_rewind_shutdown(void);
// -1: netplay is not available in this build.
int psx_netplay_start(void);
void parity_trace_config(u32 tcb, u32 trigger, u32 span, u32 flags, const u32 *watches, int count);
void parity_trace_arm(int on);
void device_trace_arm(int on);
// 1 when arming took (the rings could be had).
int parity_trace_is_armed(void);
int device_trace_is_armed(void);
void savestate_configure(const char *dir, u32 bios_checksum, u32 entry, const char *bios_tag, u32 bundled_wordsum);
// 1 when a load of slot was staged.
int savestate_request_load(int slot);
}
