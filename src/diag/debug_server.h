// Debug command server hooks and the shared diagnostics values. The server is never
// started by the start-up sequence, so its hooks are empty.
#pragma once
#include "core/cpu/cpu_state.h"

extern "C" {
extern u64 s_frame_count;  // host frames presented
extern u32 g_debug_current_func_addr;
extern CPUState *debug_cpu_ptr;
extern s32 g_ram_read_watch_active;
void debug_server_set_cpu(CPUState *cpu);
void debug_server_trace_ram_read_watch(u32 phys, u32 value);

// I/O access trace hooks (physical address, value cut to the width, width in bytes); empty
// while the server is not started.
void debug_server_trace_mmio_read(u32 phys, u32 value, u32 width);
void debug_server_trace_mmio_write(u32 phys, u32 value, u32 width);
// Every table row the dispatcher runs; empty while the server is not started.
void debug_server_trace_dispatch(u32 addr);
// A probe point for BIOS modules; empty.
void debug_server_log_probe(void);
// Serves a pending debug request; returns at once while the server is not started.
void debug_server_poll(void);
// Holds the emulation thread while a client has paused it; returns at once while the server
// is not started.
void debug_server_wait_if_paused(void);
// Every SIO register write (address, value, width); empty while the server is not started.
void debug_server_log_sio_write(u32 addr, u32 value, u32 width);
// Guest thread scheduler steps (event code, context, three values) and state-restore escapes
// (kind, pc, escape code); empty while the server is not started.
void debug_server_log_thread_event(int code, CPUState *cpu, u32 a, u32 b, u32 c);
void debug_server_log_restore_event(int kind, u32 pc, int code);
}
