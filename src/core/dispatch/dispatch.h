// Dispatch from guest addresses into generated code.
//
// A generated function never calls another guest function on the host stack: a call, jump or
// return leaves it with the next guest address in `pc`, and the dispatcher loop finds the
// native function or continuation stub for that address in a sorted table, runs it and goes
// on until the guest code it was asked to run has finished. The public entry points lead to
// the active BIOS backend, whose generated unit binds the one loop below to its own table and
// the layout constants of the BIOS image it was made from.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

typedef void (*PSXGuestFn)(CPUState *cpu);

// One row of a dispatch table: the physical guest address (address AND 0x1FFFFFFF) of a
// function entry or continuation point, a reserved word (0) and the generated function or
// continuation stub for it. Rows are sorted by address, strictly ascending, and do not change
// while a dispatcher loop runs over the table (the loop keeps which pages hold rows).
struct PSXDispatchEntry {
    u32 address;
    u32 reserved;
    PSXGuestFn function;
};

// What a dispatcher knows of the BIOS image its table was made from. The kernel is compiled
// from its copy in ROM but runs in RAM; the shell is compiled from its image in ROM but runs
// from its RAM window. A window of size 0 never matches.
struct PSXDispatchLayout {
    const PSXDispatchEntry *table;
    u32 rows;
    u32 kernel_rom_start;  // physical ROM address of the kernel copy
    u32 kernel_size;       // bytes of the kernel copy (and of its RAM window)
    u32 kernel_ram_base;   // physical RAM address the kernel runs at
    u32 shell_ram_base;    // physical RAM address the shell runs at
    u32 shell_size;        // bytes of the shell's RAM window (and of its ROM image)
    u32 shell_rom_start;   // physical ROM address of the shell's image
};

enum : u32 {
    PSX_RECENT_FN_SLOTS = 64,
    PSX_SCRATCHPAD_PAGE = 0x1F800000u,
};

// Dispatcher state, written on the emulation thread only; diagnostics read it without locks.
extern s32 g_psx_dispatch_depth;      // dispatcher activations on the host stack
extern u64 g_dispatch_static_hits;    // table functions called
// Guest instructions run natively (translated units and shards add each block's length as the
// block starts); with g_dirty_ram_insns_run, the interpreted ones, it gives the native share.
extern u64 g_psx_native_insns;
extern s32 g_psx_call_bail;           // a call did not return where its caller expects
extern u64 g_psx_bail_first;          // bails raised
extern u64 g_psx_bail_resolved;       // bails cleared by reaching the pending return
extern u64 g_psx_bail_flattened;      // bails cleared by the outermost dispatcher
extern u64 g_psx_bail_anomaly;        // bails found raised when an exception was delivered
// The last 64 addresses the loop was asked to dispatch (as dispatched, one per pass) and the
// running count; the slot of count c is c AND 63.
extern u32 g_psx_recent_fn[PSX_RECENT_FN_SLOTS];
extern u32 g_psx_recent_fn_i;
// Function on which the dispatch recursion guard tripped (0: none).
extern u32 g_psx_recursion_func;

// Written by generated code.
extern u32 g_psx_last_fn_entry;    // entry address of the last generated function entered
extern u32 g_psx_last_block;       // latest guest block entered (the interpreter notes its runs)
extern u32 g_debug_last_store_pc;  // PC of the store being performed, set before the write
extern s32 g_psx_cps_mode;         // 1 when the generated units use continuation passing

// Runs guest code from target until it leaves `pc` at 0. Without an active backend it
// returns at once.
void psx_dispatch(CPUState *cpu, u32 target);
// Runs a guest call at target until it comes back to return_pc on the caller's stack, or
// until a bail has to unwind through the caller. Without an active backend it returns at once.
void psx_dispatch_call(CPUState *cpu, u32 target, u32 return_pc);

// The dispatcher loop over one backend's table and layout; return_pc 0 = no return address.
// Allocates nothing; may leave by the long jumps of exception delivery and the scheduler.
void psx_dispatch_loop(const PSXDispatchLayout *layout, CPUState *cpu, u32 target, u32 return_pc);

// The row for physical address n, or null. An empty table finds nothing.
const PSXDispatchEntry *psx_dispatch_table_find(const PSXDispatchEntry *table, u32 rows, u32 n);

}  // extern "C"
