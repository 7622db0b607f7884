// Vsync-query acceleration: answers the game's vertical-blank polling function natively,
// with the same registers, stack and memory effects and the same guest cycles as the guest
// function's path without its wait loop, but without touching the I/O registers. While the
// CD-ROM loads, calls from listed call sites jump guest time to the next device event.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// The function's address and the four RAM words it reads through (0 = not configured).
void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr);
// 1 when the call of the polling function at pc was answered natively (`pc` then holds the
// return address); 0 when pc is not the configured function or the call was declined.
int psx_vsync_query_hle_try(CPUState *cpu, u32 pc);
int psx_vsync_query_hle_enter(CPUState *cpu, u32 pc, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                              u32 timer1_cache_addr);
// Switches: each sets 0 or 1 and returns it.
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);
// Event-horizon call sites (return addresses); 0, duplicates and a 49th site are ignored.
void psx_vsync_query_hle_add_event_horizon_site(u32 return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 return_address);
int psx_vsync_query_hle_stats_json(char *buf, int size);
// Sums of the plain and extra horizon counters (either pointer may be null).
void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles);
}
