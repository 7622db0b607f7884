// The watch and trace tables the debug server keeps for its watch, write-trace, freeze and
// instruction-watch commands: the 8 byte watchpoints, the 64-slot write-trace range table, the
// trace rings nothing records into (created zeroed when the server starts), the MMIO read-trace
// ranges with the parser of range lists, the PC probe, the ordering-table hints of the game's
// wood batches and the capture freeze frame. Emulation thread only.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    DEBUG_WATCHPOINTS = 8,
    DEBUG_WTRACE_RANGES = 64,
    DEBUG_WTRACE_DEFAULT_RANGES = 22,
    DEBUG_RTRACE_RANGES = 8,
    DEBUG_PC_PROBE_SLOTS = 16,
};

struct DebugWatchpoint {
    u32 addr;
    u8 value;  // the byte at addr when armed
    u8 active;
};
extern DebugWatchpoint s_watchpoints[DEBUG_WATCHPOINTS];

struct DebugRange {
    u32 lo, hi;  // physical, hi exclusive
};
extern DebugRange s_wtrace_ranges[DEBUG_WTRACE_RANGES];
extern u32 s_wtrace_range_count;
extern u32 s_wtrace_boot_range_count, s_wtrace_trans_range_count;
extern DebugRange s_mmio_rtrace_ranges[DEBUG_RTRACE_RANGES];
extern u32 s_mmio_rtrace_range_count;
extern u32 g_capture_freeze_frame;

// The trace rings. Nothing records into them; a ring exists once the server started.
enum DebugTraceRingId : int {
    DEBUG_RING_WTRACE,
    DEBUG_RING_WTRACE_BOOT,
    DEBUG_RING_WTRACE_ALL,
    DEBUG_RING_WTRACE_TRANS,
    DEBUG_RING_CALL_FOCUS,
    DEBUG_RING_MMIO_WRITE,
    DEBUG_RING_MMIO_READ,
    DEBUG_RING_EVCB_WALK,
    DEBUG_RING_GP1,
    DEBUG_RING_COUNT
};
// Entries of a ring (its capacity as the commands report it).
u32 debug_trace_ring_capacity(int ring);
int debug_trace_ring_exists(int ring);
// Zeroes a ring that exists; nothing otherwise.
void debug_trace_ring_zero(int ring);

// The lexer of the range lists: one unsigned 32-bit number at *text in base (0: any base, as
// strtoull reads it; 16: hex), blanks (spaces, tabs) before and after it skipped. 1 with *text
// moved past it; 0 with *text unmoved for a sign, a missing number or a value past 32 bits.
int psx_debug_range_number(const char **text, int base, u32 *out);
// Parses a list of trace ranges, "lo,hi" pairs separated by ";" (blanks around every element;
// numbers unsigned 32-bit in any base), each masked to a physical address with lo below hi.
// Returns the pairs written to ranges, 0 for an empty or blank text, -1 for a malformed text
// (or a null text, or null ranges with room asked for), -2 for more than max pairs.
int psx_debug_parse_trace_ranges(const char *text, DebugRange *ranges, int max);

// What the server's start sets up: the rings, the 22 default write-trace ranges (and the boot
// and transition counts, raised by env_ranges), the two MMIO read-trace ranges, all
// watchpoints cleared.
void debug_watch_tables_init(u32 env_ranges);
}

extern "C" {
// The PC probe: physical PCs in arming order. Each dispatch to a probed address counts a hit
// and keeps the registers the dispatch saw (t0, fp, v0) and the host frame; mode, depth and the
// ordering-table fields belong to a game this runtime does not know and stay 0.
struct DebugPcProbe {
    u32 pc;
    u64 count;
    u32 last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    u32 t0_zero, t0_nonzero;
};
extern DebugPcProbe s_pc_probe[DEBUG_PC_PROBE_SLOTS];
extern u32 s_pc_probe_n;
extern s32 s_pc_probe_armed;
extern u32 s_pc_probe_sample_max;
// Empties the table (unarmed).
void pc_probe_clear(void);
// Adds the PCs of a list ("," blank, tab or newline between numbers, any base; a value with no
// bit in its low 29 bits skipped); no duplicates, at most 16 slots. The list is read whole; a
// number past 32 bits is passed over. Returns how many were passed over so.
int pc_probe_parse_list(const char *text);
// How many numbers of such a list lie past 32 bits (a list the command refuses).
int pc_probe_list_past(const char *text);
// Arms the table (1) or disarms it (0); while armed every dispatch is checked against it.
void pc_probe_set_armed(int on);
// Notes a dispatch of target: a hit of the slot holding its physical address.
void pc_probe_note_dispatch(CPUState *cpu, u32 target);
// The default sets of the game's intro: 1 (and any other number) the intro set, 2 the
// ordering-table set, 3 wood, 4 depth, 5 wood display lists; 0 none.
void pc_probe_add_default_set(long which);

// Ordering-table hints of the game's wood batches: guest addresses, 0 for none. Only a
// word-aligned address in the 32 KiB from 0x800F0000 is taken; any other is ignored.
void psx_qx_note_wood_batch_ot(u32 addr);
// The same, and for the tags "CODE", "GLOW" and "BOX_" (as little-endian words) also the hint
// of that batch kind.
void psx_qx_note_wood_batch_ot_tagged(u32 addr, u32 tag);
// The code, glow or box hint (the first one set), else the untagged one.
u32 psx_qx_wood_batch_ot(void);
void psx_qx_note_sibling_ot_hint(u32 addr);
u32 psx_qx_sibling_ot_hint(void);
}
