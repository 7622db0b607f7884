// Lockstep checker: verifies natively executed guest code against the interpreter. While
// native code runs, every guest access through the bus is logged; the interpreter then
// re-executes the same code from the saved registers with its reads served from the log and
// its writes compared against it, and the first difference is kept as a divergence. Three
// clients share the log: the shadow check of overlay shards, the function check around
// compiled game functions, and the block check at block leaders.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
extern s32 g_ls_mode;  // 0 off, 1 recording, 2 replaying
// 1 during any replay: the bus serves reads from the log, the interpreter charges no cycles.
extern s32 g_ls_replay_active;
// While positive the bus records nothing (the debug server brackets its own accesses).
extern s32 g_ls_suppress_record;

struct LockstepTraceEntry {
    u8 is_write;
    u8 size;  // bytes: 1, 2 or 4
    u32 addr;
    u32 value;
};
enum : u32 { PSX_LS_TRACE_MAX = 65536u, PSX_LS_DIV_TRACE_MAX = 48u };

// The bus's hooks: recording appends, replay serves reads and compares writes.
u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_suppress_begin(void);
void ls_suppress_end(void);
// Exception delivery entered a handler (noted by an active function check or shadow recording).
void ls_note_exception_entry(void);

// The shadow check (overlay shards' diff mode): record a native run, restore the context,
// replay it in the interpreter, compare. All output pointers may be null.
int ls_shadow_record_begin(void);
int ls_shadow_record_end(u32 *count, int *saw_exception);
// A store the log cannot reproduce (raw and render-pass stores) happened while recording.
void ls_shadow_record_unreplayable(void);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(u32 *position, u32 *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual);
void ls_shadow_abort(void);
// The replay's current pc, noted with a mismatch (the replaying interpreter keeps it current).
extern u32 s_ls_cur_pc;

// The block check (debug server): frame window (hi 0 = off) and record-only mode.
void ls_set_window(u32 lo, u32 hi);
void ls_set_record_only(int flag);
// The function check (debug server).
void ls_func_set_window(u32 lo, u32 hi);
void ls_func_set_record_only(int flag);
// Divergence reports; each returns the number of characters written.
int ls_get_diverge_json(char *buf, int size);
int ls_get_func_json(char *buf, int size);

// The function check's brackets around compiled game code entered from the dispatcher or the
// interpreter: valid says the context pointer is usable.
void ls_func_enter(u32 entry, int valid);
void ls_func_exit(u32 entry, CPUState *cpu, int result);
// The block-leader callback: replays the previous block's recording and starts the next, or
// starts an active function check's recording.
void ls_at_leader(u32 leader, CPUState *state);
}
