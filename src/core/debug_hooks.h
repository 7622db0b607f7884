// The machine's debugging seam. The values every layer reads or writes for diagnostics live
// here (the host frame count, the function being dispatched, the bound CPU, the RAM read watch
// switch), and the calls the machine makes towards a debugger go through one table of hooks
// that the debug server fills when it starts. Nothing armed costs one test of a null pointer
// per call site.
#pragma once
#include "util/types.h"

struct CPUState;

extern "C" {
extern u64 s_frame_count;  // host frames presented
// Host frames completed, counted on and never set back. A self-check replay puts s_frame_count
// back to its snapshot's frame; what measures progress or a rate over time (the freeze
// watchdog, the cadence and frame-rate lines) counts these instead.
extern u64 g_host_frames_run;
extern u32 g_debug_current_func_addr;
extern CPUState *debug_cpu_ptr;  // the bound guest CPU (psx_cpu_state_bind)
// Non-zero while a RAM read watch is set: bus reads then report through ram_read_watch.
extern s32 g_ram_read_watch_active;

struct PsxDebugHooks {
    // Serves a pending debug request at a safe point of the emulation thread.
    void (*poll)(void);
    // Holds the emulation thread while a client has paused it.
    void (*wait_if_paused)(void);
    // I/O accesses (physical address, value cut to the width, width in bytes).
    void (*trace_mmio_read)(u32 phys, u32 value, u32 width);
    void (*trace_mmio_write)(u32 phys, u32 value, u32 width);
    // Every table row the dispatcher runs.
    void (*trace_dispatch)(u32 addr);
    // A probe point for BIOS modules.
    void (*log_probe)(void);
    // Every SIO register write (address, value, width).
    void (*log_sio_write)(u32 addr, u32 value, u32 width);
    // Guest thread scheduler steps (event code, context, three values) and state-restore
    // escapes (kind, pc, escape code).
    void (*log_thread_event)(int code, CPUState *cpu, u32 a, u32 b, u32 c);
    void (*log_restore_event)(int kind, u32 pc, int code);
    // A RAM read inside the watched range while g_ram_read_watch_active is set.
    void (*ram_read_watch)(u32 phys, u32 value);
};

// The armed hooks; every member null until a debugger arms them.
extern PsxDebugHooks g_psx_debug_hooks;
// Copies the table in (null disarms every hook). Called on the emulation thread.
void psx_debug_set_hooks(const PsxDebugHooks *hooks);

// Out-of-line forms for tables that need a function's address (the BIOS module ABI).
void psx_debug_trace_dispatch_call(u32 addr);
void psx_debug_log_probe_call(void);
}

// One completed host frame, in both counters.
inline void psx_count_host_frame() {
    ++s_frame_count;
    ++g_host_frames_run;
}

inline void psx_debug_poll() {
    if (g_psx_debug_hooks.poll) g_psx_debug_hooks.poll();
}
inline void psx_debug_wait_if_paused() {
    if (g_psx_debug_hooks.wait_if_paused) g_psx_debug_hooks.wait_if_paused();
}
inline void psx_debug_trace_mmio_read(u32 phys, u32 value, u32 width) {
    if (g_psx_debug_hooks.trace_mmio_read) g_psx_debug_hooks.trace_mmio_read(phys, value, width);
}
inline void psx_debug_trace_mmio_write(u32 phys, u32 value, u32 width) {
    if (g_psx_debug_hooks.trace_mmio_write) g_psx_debug_hooks.trace_mmio_write(phys, value, width);
}
inline void psx_debug_trace_dispatch(u32 addr) {
    if (g_psx_debug_hooks.trace_dispatch) g_psx_debug_hooks.trace_dispatch(addr);
}
inline void psx_debug_log_sio_write(u32 addr, u32 value, u32 width) {
    if (g_psx_debug_hooks.log_sio_write) g_psx_debug_hooks.log_sio_write(addr, value, width);
}
inline void psx_debug_log_thread_event(int code, CPUState *cpu, u32 a, u32 b, u32 c) {
    if (g_psx_debug_hooks.log_thread_event) g_psx_debug_hooks.log_thread_event(code, cpu, a, b, c);
}
inline void psx_debug_log_restore_event(int kind, u32 pc, int code) {
    if (g_psx_debug_hooks.log_restore_event) g_psx_debug_hooks.log_restore_event(kind, pc, code);
}
inline void psx_debug_ram_read_watch(u32 phys, u32 value) {
    if (g_psx_debug_hooks.ram_read_watch) g_psx_debug_hooks.ram_read_watch(phys, value);
}
