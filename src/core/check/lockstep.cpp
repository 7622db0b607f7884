// One access log serves every client, so recordings are strictly paired through owner
// fields: a new recording cannot start while any other lockstep activity is in progress. The
// first divergence of each checker is kept for the life of the process; later ones would be
// consequences of the first.
#include "core/check/lockstep.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/interp.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/json_out.h"

namespace {

// Keeps the low 29 address bits, so segment aliases of one physical location compare equal:
// 0x80012340 and 0xA0012340 both give 0x00012340.
constexpr u32 kMaskLow29 = 0x1FFFFFFFu;
// Bounds on a replay's interpreted steps, so that one which strays from the recorded path still
// ends.
constexpr u32 kFuncStepCap = 250000u;
constexpr u32 kBlockInsnCap = 512u;

// The shared log: entries below s_ls_trace_n are recorded, and s_ls_trace_idx is the next one a
// replay has to match.
LockstepTraceEntry s_ls_trace[PSX_LS_TRACE_MAX];
u32 s_ls_trace_n = 0;
u32 s_ls_trace_idx = 0;
// Either of these flags means the log does not describe the run completely. They hold until the
// next log_clear().
u8 s_ls_overflow = 0;
u8 s_ls_unreplayable = 0;
u8 s_ls_mismatch = 0;
// Set when a replay asks for an access after the log's last entry, not when it finishes normally.
u8 s_ls_replay_done = 0;
// Kinds here are 1 for a read that does not match, 2 for a write that does not match, 3 for a
// write whose value alone differs; each checker translates them to its own numbering.
u32 s_ls_m_kind = 0, s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;

s32 s_ls_shadow_owner = 0;  // 0 none, 1 recording, 2 replaying
u8 s_ls_shadow_saw_exception = 0;

// Function check.
struct FuncDivergence {
    u32 found, kind, frame, entry, pc, addr, expected, actual, reg;
    // Apart from segments_checked these count function entries or exits that ended without a
    // comparison, by reason.
    u64 segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    u32 trace_ops, replay_ops, steps;
};
u32 s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
s32 s_lsf_record_only = 0;
s32 s_lsf_active = 0;
s32 s_lsf_recording = 0;
s32 s_lsf_saw_irq = 0;
// The entry given to ls_func_enter(), which ls_func_exit() must present again. s_lsf_entry below
// is instead the replay's start and moves to each leader reached.
u32 s_lsf_dispatch_entry = 0;
u32 s_lsf_entry = 0;
u32 s_lsf_frame = 0;
// Registers at the latest leader, taken together with the log reset so that both describe the same
// starting point.
CPUState s_lsf_R0;
FuncDivergence s_lsf_div = {};
LockstepTraceEntry s_lsf_div_trace[PSX_LS_DIV_TRACE_MAX];
u32 s_lsf_div_trace_n = 0;
s32 s_lsf_div_idx = 0;

// Block check.
struct BlockDivergence {
    u32 found, kind, frame, block, pc, addr, expected, actual;
    u64 blocks_checked;
};
u32 s_ls_frame_lo = 0, s_ls_frame_hi = 0;
s32 s_ls_record_only = 0;
// A block recording is pending: the log and s_ls_R0 belong to it until the next leader, and the
// shadow check may not start.
s32 s_ls_prev_valid = 0;
u32 s_ls_block = 0;
CPUState s_ls_R0;
BlockDivergence s_ls_div = {};
LockstepTraceEntry s_ls_div_trace[PSX_LS_DIV_TRACE_MAX];
u32 s_ls_div_trace_n = 0;
s32 s_ls_div_idx = 0;

// Indexed by FuncDivergence::kind. The block table below is numbered differently: write-val is 5
// here and 4 there.
const char *const kFuncKinds[] = {"none",      "gpr",        "hi",         "lo",
                                  "pc",        "write-val",  "read-addr",  "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
const char *const kBlockKinds[] = {"none",      "reg",        "hi",          "lo",           "write-val",
                                   "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops", "path-cap"};

// Separate from mismatch_clear() because a replay has to forget old mismatches while keeping the
// log it is about to read.
void log_clear() {
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
    s_ls_unreplayable = 0;
}

void mismatch_clear() {
    s_ls_mismatch = 0;
    s_ls_replay_done = 0;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

// Only the first mismatch of a replay is kept. After it the read hook hands out zeros, so later
// differences say nothing about the native code.
void note_mismatch(u32 kind, u32 addr, u32 expected, u32 actual) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

// A full log keeps its first 65536 entries and raises the overflow flag, which keeps the clients
// from replaying it.
void append(u8 is_write, u32 addr, u32 size, u32 value) {
    if (s_ls_trace_n >= PSX_LS_TRACE_MAX) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = LockstepTraceEntry{is_write, static_cast<u8>(size), addr, value};
}

// Both ends are inclusive, and hi 0 closes the window whatever lo is: lo 100 and hi 120 cover 21
// frames.
bool in_window(u32 frame, u32 lo, u32 hi) { return hi != 0 && frame >= lo && frame <= hi; }

// Accepts RAM above the kernel area through any segment; kernel code and addresses at or past the
// RAM size are not checked.
bool ram_code_address(u32 addr) {
    const u32 phys = addr & kMaskLow29;
    return phys >= PSX_KERNEL_AREA_END && phys < g_psx_ram_size;
}

// Copies from the start of the log, not from around the divergence. With 48 entries kept, a
// divergence index of 60 lies beyond the copied part.
u32 copy_trace(LockstepTraceEntry *dst) {
    const u32 n = s_ls_trace_n < PSX_LS_DIV_TRACE_MAX ? s_ls_trace_n : PSX_LS_DIV_TRACE_MAX;
    std::memcpy(dst, s_ls_trace, n * sizeof(LockstepTraceEntry));
    return n;
}

struct UnsupportedRecord {
    u8 seen;
    u32 pc, insn;
    const char *reason;
};
UnsupportedRecord save_unsupported() {
    return {g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason};
}
void restore_unsupported(const UnsupportedRecord &r) {
    g_unsupported_seen = r.seen;
    g_unsupported_pc = r.pc;
    g_unsupported_insn = r.insn;
    g_unsupported_reason = r.reason;
}

// What a replay borrows from the running machine: it starts at the trace's first entry with
// the replay flags up; end() puts back the unsupported-instruction record and the debug
// addresses and lowers the flags.
struct ReplayScope {
    // These initializers run before the constructor body, so the machine's values are saved before
    // the replay can change them.
    UnsupportedRecord unsup = save_unsupported();
    u32 store_pc = g_debug_last_store_pc;
    u32 func_addr = g_debug_current_func_addr;
    ReplayScope() {
        s_ls_trace_idx = 0;
        mismatch_clear();
        g_ls_replay_active = 1;
        g_ls_mode = 2;
    }
    // An explicit call rather than a destructor, because the callers compare and report after the
    // replay has ended. Each path out of a replay must reach it, or the bus hooks would go on
    // serving the log to the running machine.
    void end() const {
        g_ls_mode = 0;
        g_ls_replay_active = 0;
        restore_unsupported(unsup);
        g_debug_last_store_pc = store_pc;
        g_debug_current_func_addr = func_addr;
    }
};

// One interpreted step of a replay on the local state; returns the next pc.
u32 replay_step(CPUState *st, u32 pc, bool *transfer) {
    // Set before the step because note_mismatch() copies it while the instruction's accesses pass
    // through the hooks.
    s_ls_cur_pc = pc;
    u32 next = pc + 4;
    // A nonzero result means the step left the next address in st->pc; otherwise it is in next,
    // which starts as pc + 4.
    const int r = exec_one_fetched(st, pc, fetch_word(pc), &next);
    *transfer = r != 0;
    return r != 0 ? st->pc : next;
}

// Interprets the recorded segment on a private copy of the registers, then compares its end state
// with the context the native code left. Guest reads come from the log and writes are only
// compared, so the replay needs no second copy of memory.
void lsf_replay_and_compare(CPUState *ctx, u32 frame, u32 entry) {
    CPUState st;
    std::memcpy(&st, &s_lsf_R0, sizeof st);
    const ReplayScope scope;
    // Cleared only after the scope has saved it; an older record would otherwise stop the loop at
    // its first step.
    g_unsupported_seen = 0;

    // The address at which the native code left off, and so where the replay should arrive; 0
    // means that no exit address is known.
    const u32 e = ctx->pc;
    u32 pc = s_lsf_entry;
    u32 steps = 0;
    bool unsupported = false, capped = false;
    for (;;) {
        // Reaching the exit address is not enough, since a loop may pass it while logged accesses
        // remain; the log must be used up too. The test precedes the step, so a segment that
        // starts at its exit with an empty log takes no steps.
        if (e != 0 && ((pc ^ e) & kMaskLow29) == 0 && s_ls_trace_idx == s_ls_trace_n) break;
        if (s_ls_mismatch || s_ls_replay_done) break;
        // Catches a path that makes no further accesses and so never trips the hooks, such as a
        // loop that spins on registers alone.
        if (steps >= kFuncStepCap) {
            capped = true;
            break;
        }
        bool transfer = false;
        const u32 at = pc;
        pc = replay_step(&st, pc, &transfer);
        ++steps;
        if (g_unsupported_seen) {
            unsupported = true;
            pc = at;
            break;
        }
        // Without an exit address the used-up log is the only sign of the end, tested after the
        // step so that at least one instruction runs.
        if (e == 0 && s_ls_trace_idx == s_ls_trace_n && !s_ls_mismatch) break;
    }
    // Read before end(), which puts the machine's own record back into these globals.
    const u32 unsupported_pc = g_unsupported_pc, unsupported_insn = g_unsupported_insn;
    scope.end();
    ++s_lsf_div.segments_checked;
    if (s_lsf_div.found) return;

    FuncDivergence &d = s_lsf_div;
    // Fills the one divergence record and copies the log now, because the next recording
    // overwrites the log.
    auto found = [&](u32 kind, u32 at_pc, u32 addr, u32 expected, u32 actual, u32 reg) {
        d.found = 1;
        d.kind = kind;
        d.frame = frame;
        d.entry = entry;
        d.pc = at_pc;
        d.addr = addr;
        d.expected = expected;
        d.actual = actual;
        d.reg = reg;
        d.steps = steps;
        d.trace_ops = s_ls_trace_n;
        d.replay_ops = s_ls_trace_idx;
        s_lsf_div_trace_n = copy_trace(s_lsf_div_trace);
        s_lsf_div_idx = static_cast<s32>(s_ls_trace_idx);
    };
    // The order of these tests matters: an unsupported instruction or a failed access leaves wrong
    // registers behind, so the causes are reported before any register difference that follows
    // from them.
    if (unsupported) return found(11, unsupported_pc, 0, 0, unsupported_insn, 0);
    if (s_ls_mismatch) {
        // Translates the hook's kind to this checker's table: 1 becomes read-addr, 2 write-addr
        // and 3 write-val.
        const u32 kind = s_ls_m_kind == 1 ? 6 : s_ls_m_kind == 2 ? 7 : 5;
        return found(kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0);
    }
    if (s_ls_replay_done) return found(8, pc, 0, 0, 0, 0);
    if (capped) return found(10, pc, 0, e, pc, 0);
    if (s_ls_trace_idx != s_ls_trace_n) return found(9, pc, 0, s_ls_trace_n, s_ls_trace_idx, 0);
    if (((pc ^ e) & kMaskLow29) != 0) return found(4, pc, 0, pc, e, 0);
    // Expected is the interpreter's value and actual the native one; the lowest differing register
    // is reported.
    for (u32 r = 0; r < 32; ++r)
        if (st.gpr[r] != ctx->gpr[r]) return found(1, pc, 0, st.gpr[r], ctx->gpr[r], r);
    if (st.hi != ctx->hi) return found(2, pc, 0, st.hi, ctx->hi, 0);
    if (st.lo != ctx->lo) return found(3, pc, 0, st.lo, ctx->lo, 0);
}

// Replays the pending block recording through sequential instructions up to the leader.
void block_replay(u32 leader) {
    CPUState st;
    std::memcpy(&st, &s_ls_R0, sizeof st);
    const ReplayScope scope;
    u32 pc = s_ls_block;
    for (u32 i = 0; i < kBlockInsnCap; ++i) {
        if (((pc ^ leader) & kMaskLow29) == 0 || s_ls_mismatch || s_ls_replay_done) break;
        bool transfer = false;
        pc = replay_step(&st, pc, &transfer);
        // A transfer or an unsupported instruction ends the replay without counting as a
        // divergence; the rest of the block then goes unchecked.
        if (transfer || g_unsupported_seen) break;
    }
    scope.end();
    ++s_ls_div.blocks_checked;
    // Only the access log decides here: an access that differs, or one more than was logged.
    if (s_ls_div.found || (!s_ls_mismatch && !s_ls_replay_done)) return;
    BlockDivergence &d = s_ls_div;
    d.found = 1;
    // With no mismatch noted, the replay must have run past the log's end, which is
    // trace-exhausted. The address and values are then the zeros left by mismatch_clear().
    d.kind = !s_ls_mismatch ? 7u : s_ls_m_kind == 1 ? 5u : s_ls_m_kind == 2 ? 6u : 4u;
    d.frame = static_cast<u32>(s_frame_count);
    d.block = s_ls_block;
    d.pc = s_ls_mismatch ? s_ls_m_pc : pc;
    d.addr = s_ls_m_addr;
    d.expected = s_ls_m_exp;
    d.actual = s_ls_m_act;
    s_ls_div_trace_n = copy_trace(s_ls_div_trace);
    s_ls_div_idx = static_cast<s32>(s_ls_trace_idx);
}

// Writes entries such as W4:80010000=00000001, a 4-byte write of 1. The loop stops at the first
// entry the buffer refuses, with room reserved for the ending, which closes the array and the
// object the caller opened.
void put_trace(PsxJsonOut &o, const LockstepTraceEntry *t, u32 n) {
    static const char kEnd[] = "]}";
    const char *sep = "";
    for (u32 i = 0; i < n; ++i) {
        if (!o.entry(48, sizeof kEnd, "%s\"%c%d:%08X=%08X\"", sep, t[i].is_write ? 'W' : 'R', t[i].size, t[i].addr,
                     t[i].value))
            break;
        sep = ",";
    }
    o.put("%s", kEnd);
}

}  // namespace

extern "C" {
s32 g_ls_mode = 0;
s32 g_ls_replay_active = 0;
s32 g_ls_suppress_record = 0;
u32 s_ls_cur_pc = 0;

// Called with the value the bus has read. Recording logs it and passes it on; replaying ignores it
// and returns the logged one, so the interpreter sees what the native code saw even if memory has
// changed since.
u32 ls_read_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 1) {
        append(0, addr, size, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const LockstepTraceEntry &t = s_ls_trace[s_ls_trace_idx];
    if (!t.is_write && t.size == size && t.addr == addr) {
        ++s_ls_trace_idx;
        return t.value;
    }
    // Type and size must match as well, so expected and actual can show the same address: a 1-byte
    // read where the log has a 4-byte read there. The index stays on the entry that failed.
    note_mismatch(1, addr, addr, t.addr);
    return 0;
}

void ls_write_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 1) {
        append(1, addr, size, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const LockstepTraceEntry &t = s_ls_trace[s_ls_trace_idx];
    if (t.is_write && t.size == size && t.addr == addr) {
        // A wrong value still uses up the entry, since the access itself is in its place. The
        // index then stands one past the culprit: if entry 5 differs in value, it reads 6.
        if (t.value != value) note_mismatch(3, addr, value, t.value);
        ++s_ls_trace_idx;
        return;
    }
    note_mismatch(2, addr, addr, t.addr);
}

// A counter rather than a flag, so that brackets can nest; an unmatched end stops at zero.
void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// The clients only note the exception here and decide at the end of the recording what it means
// for them.
void ls_note_exception_entry(void) {
    if (s_lsf_active) s_lsf_saw_irq = 1;
    if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

int ls_shadow_record_begin(void) {
    // Refuses while any client uses the log, including a block recording that waits for its next
    // leader; starting anyway would erase that client's entries.
    if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
    log_clear();
    mismatch_clear();
    s_ls_shadow_saw_exception = 0;
    s_ls_shadow_owner = 1;
    g_ls_mode = 1;
    return 1;
}

// Returns 1 only for a complete log. The outputs are filled for an incomplete one too, but left
// untouched if no shadow recording was running.
int ls_shadow_record_end(u32 *count, int *saw_exception) {
    if (s_ls_shadow_owner != 1) return 0;
    g_ls_mode = 0;
    s_ls_shadow_owner = 0;
    if (count) *count = s_ls_trace_n;
    if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
    return !s_ls_overflow && !s_ls_unreplayable ? 1 : 0;
}

void ls_shadow_record_unreplayable(void) {
    if (s_ls_shadow_owner == 1) s_ls_unreplayable = 1;
}

int ls_shadow_replay_begin(void) {
    // Nothing holds the log between the recording's end and this call, so the caller must let no
    // other recording start in between.
    if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
    if (s_ls_overflow || s_ls_unreplayable) return 0;
    s_ls_trace_idx = 0;
    mismatch_clear();
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return 1;
}

int ls_shadow_replay_end(u32 *position, u32 *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual) {
    if (s_ls_shadow_owner != 2) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (position) *position = s_ls_trace_idx;
    if (kind) *kind = s_ls_mismatch ? s_ls_m_kind : 0;
    if (pc) *pc = s_ls_m_pc;
    if (addr) *addr = s_ls_m_addr;
    if (expected) *expected = s_ls_m_exp;
    if (actual) *actual = s_ls_m_act;
    // Success needs the log used up exactly: no entry left over, no access beyond it and no
    // mismatch.
    return s_ls_trace_idx == s_ls_trace_n && !s_ls_replay_done && !s_ls_mismatch ? 1 : 0;
}

// Ends either phase without a verdict and lowers the shared flags, so other clients can start
// again. The log's contents stay.
void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
}

void ls_set_window(u32 lo, u32 hi) {
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
}
void ls_set_record_only(int flag) { s_ls_record_only = flag ? 1 : 0; }
void ls_func_set_window(u32 lo, u32 hi) {
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
}
void ls_func_set_record_only(int flag) { s_lsf_record_only = flag ? 1 : 0; }

// Opens a check but does not record yet: recording starts at the first leader reached. After the
// first divergence nothing more is opened.
void ls_func_enter(u32 entry, int valid) {
    if (s_lsf_frame_hi == 0 || s_lsf_div.found || !valid) return;
    // Also the case for a function entered inside one being checked: it is counted and the outer
    // check goes on.
    if (g_ls_replay_active || g_ls_mode != 0 || s_lsf_active) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    const u32 frame = static_cast<u32>(s_frame_count);
    if (!in_window(frame, s_lsf_frame_lo, s_lsf_frame_hi)) {
        ++s_lsf_div.skipped_disabled;
        return;
    }
    if (!ram_code_address(entry)) return;
    s_lsf_dispatch_entry = entry;
    s_lsf_entry = entry;
    s_lsf_frame = frame;
    s_lsf_saw_irq = 0;
    s_lsf_active = 1;
    s_lsf_recording = 0;
}

void ls_func_exit(u32 entry, CPUState *cpu, int result) {
    if (!s_lsf_active) return;
    // Logging stops before any other test, so no way out of this function leaves the bus
    // recording.
    g_ls_mode = 0;
    s_lsf_active = 0;
    const s32 recording = s_lsf_recording;
    s_lsf_recording = 0;
    // An exit for another entry has already closed the check above, so the segment is dropped and
    // not compared.
    if (entry != s_lsf_dispatch_entry) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    // Without a leader there is no register snapshot to replay from, and a zero result or a null
    // context leaves nothing to compare with.
    if (!recording || result == 0 || !cpu) {
        ++s_lsf_div.skipped_unhandled;
        return;
    }
    // Each segment adds to one counter, exceptions first: the log may hold accesses of a handler
    // that the replayed path would not run.
    if (s_lsf_saw_irq) ++s_lsf_div.skipped_irq;
    else if (s_ls_overflow) ++s_lsf_div.skipped_overflow;
    else if (s_lsf_record_only) ++s_lsf_div.segments_checked;
    else lsf_replay_and_compare(cpu, s_lsf_frame, s_lsf_dispatch_entry);
}

void ls_at_leader(u32 leader, CPUState *state) {
    if (!state) return;
    // An active function check takes precedence. Each leader restarts its recording, so what gets
    // compared is the stretch from the last leader to the exit.
    if (s_lsf_active) {
        std::memcpy(&s_lsf_R0, state, sizeof s_lsf_R0);
        // Moves a physical leader into the cached segment: 0x00012340 becomes 0x80012340.
        s_lsf_entry = leader | 0x80000000u;
        log_clear();
        s_lsf_recording = 1;
        g_ls_mode = 1;
        return;
    }
    if (s_ls_shadow_owner != 0 || g_ls_replay_active) return;
    const u32 frame = static_cast<u32>(s_frame_count);
    if (!in_window(frame, s_ls_frame_lo, s_ls_frame_hi)) {
        // Leaving the window drops the pending recording without a replay, and frees the log for
        // the other clients.
        if (s_ls_prev_valid) {
            g_ls_mode = 0;
            s_ls_prev_valid = 0;
        }
        return;
    }
    if (s_ls_prev_valid) {
        // Recording must be off and the pending mark gone before the replay, which sets the mode
        // itself and leaves it at 0.
        g_ls_mode = 0;
        s_ls_prev_valid = 0;
        if (!s_ls_record_only && !s_ls_overflow) block_replay(leader);
    }
    // A leader outside checked RAM starts nothing, so the next leader finds no recording to
    // replay.
    if (ram_code_address(leader)) {
        std::memcpy(&s_ls_R0, state, sizeof s_ls_R0);
        s_ls_block = leader;
        log_clear();
        s_ls_prev_valid = 1;
        g_ls_mode = 1;
    }
}

// Can be called at any time: before a divergence it gives found 0, kind none and an empty trace,
// with the count of blocks checked so far.
int ls_get_diverge_json(char *buf, int size) {
    const BlockDivergence &d = s_ls_div;
    PsxJsonOut o(buf, size);
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
          "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
          static_cast<int>(d.found), d.kind < 10 ? kBlockKinds[d.kind] : "none", d.frame, d.block, d.pc, d.addr,
          d.expected, d.actual, 0, static_cast<unsigned long long>(d.blocks_checked), s_ls_frame_lo, s_ls_frame_hi,
          s_ls_div_idx);
    put_trace(o, s_ls_div_trace, s_ls_div_trace_n);
    return o.length();
}

// The skip counters show why segments went unchecked, so found 0 can be told apart from a check
// that never ran.
int ls_get_func_json(char *buf, int size) {
    const FuncDivergence &d = s_lsf_div;
    using ull = unsigned long long;
    PsxJsonOut o(buf, size);
    o.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
          "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
          "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
          "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
          "\"div_idx\":%d,\"trace\":[",
          static_cast<int>(d.found), d.kind < 12 ? kFuncKinds[d.kind] : "none", d.frame, d.entry, d.pc, d.addr,
          d.expected, d.actual, static_cast<int>(d.reg), static_cast<ull>(d.segments_checked),
          static_cast<ull>(d.skipped_irq), static_cast<ull>(d.skipped_overflow), static_cast<ull>(d.skipped_unhandled),
          static_cast<ull>(d.skipped_conflict), static_cast<ull>(d.skipped_disabled), s_lsf_frame_lo, s_lsf_frame_hi,
          d.trace_ops, d.replay_ops, d.steps, s_lsf_div_idx);
    put_trace(o, s_lsf_div_trace, s_lsf_div_trace_n);
    return o.length();
}
}
