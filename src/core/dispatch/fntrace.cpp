// Function trace, game start and segment misses. fntrace_record runs on every dispatch, so the
// always-on rings are fixed arrays indexed by masked sequence counters, the armed-target check
// scans at most 32 words, and the big function-entry ring is allocated only when tracing first
// asks for a record.
#include "core/dispatch/fntrace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/bus/bus.h"
#include "core/bus/io_devices.h"
#include "core/check/parity_trace.h"
#include "core/check/xprobe.h"
#include "core/core_test_seams.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/mod_hooks.h"
#include "core/state/state_hooks.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "util/number_reader.h"
#include "platform/env.h"

extern "C" {
FnTraceRecord *g_fntrace_ring = nullptr;
u64 g_fntrace_seq = 0;
s32 g_fntrace_boot_all = -1;
PSXDispTailRecord g_disp_tail[PSX_DISP_TAIL_RECORDS] = {};
u64 g_disp_tail_seq = 0;
PSXSpdomRecord g_spdom_ring[PSX_SPDOM_RECORDS] = {};
u64 g_spdom_seq = 0;
void (*g_dispatch_probe_hook)(CPUState *cpu, u32 target) = nullptr;
}

namespace {

constexpr u32 kRegA0 = 4, kRegS3 = 19, kRegSp = 29, kRegRa = 31;
constexpr u32 kStackDomainBits = 0x10000u;  // 64 KiB stack regions
constexpr u32 kKernelThreadHeader = 0x108u;

// Game start.
u32 s_game_entry_phys = 0;
int s_game_started = 0;

// Armed tracing.
bool s_arm_record_all = false;
u32 s_arm_count = 0;
u32 s_arm_targets[PSX_FNTRACE_ARM_MAX] = {};
bool s_ring_unavailable = false;  // the ring could not be allocated: tracing stays off

std::atomic<PSXDispatchTextHook> s_text_hook{nullptr};

u32 s_spdom_prev_sp = 0;
u64 s_last_flat = 0;

// Segment-miss ledger.
struct UniqueMiss {
    u32 target, home, kind;
    u64 count;
};
PSXSegmentMissRecord s_miss_ring[PSX_SEGMENT_MISS_RING] = {};
u64 s_miss_seq = 0;
UniqueMiss s_unique[PSX_SEGMENT_MISS_UNIQUE] = {};
u32 s_unique_count = 0;

void mark_game_started(CPUState *cpu) {
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    g_psx_io.cdrom.notify_game_started();
    boot_state_trigger_capture(cpu);
}

bool boot_all() {
    if (g_fntrace_boot_all < 0) g_fntrace_boot_all = platform_env_flag_on("PSX_FNTRACE_ALL") ? 1 : 0;
    return g_fntrace_boot_all == 1;
}

bool armed(u32 target) {
    for (u32 i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target) return true;
    return false;
}

// The function-entry ring, allocated on the first record (zero pages, so untouched parts cost
// nothing). A failed allocation leaves tracing off with one log line.
bool ensure_ring() {
    if (g_fntrace_ring) return true;
    if (s_ring_unavailable) return false;
    g_fntrace_ring = static_cast<FnTraceRecord *>(std::calloc(PSX_FNTRACE_RING_RECORDS, sizeof(FnTraceRecord)));
    if (g_fntrace_ring) return true;
    s_ring_unavailable = true;
    std::fprintf(stderr, "quillmere: function trace ring (%u records) could not be allocated; tracing stays off\n",
                 static_cast<unsigned>(PSX_FNTRACE_RING_RECORDS));
    return false;
}

void write_trace(const CPUState *cpu, u32 target) {
    FnTraceRecord &r = g_fntrace_ring[g_fntrace_seq & (PSX_FNTRACE_RING_RECORDS - 1)];
    r.frame = static_cast<u32>(s_frame_count);
    r.target = target;
    r.ra = cpu->gpr[kRegRa];
    r.a0 = cpu->gpr[kRegA0];
    r.a1 = cpu->gpr[kRegA0 + 1];
    r.a2 = cpu->gpr[kRegA0 + 2];
    r.a3 = cpu->gpr[kRegA0 + 3];
    r.s3 = cpu->gpr[kRegS3];
    r.sp = cpu->gpr[kRegSp];
    ++g_fntrace_seq;
}

// A dispatch on another 64 KiB stack region than the last one (the caller tests that).
[[gnu::noinline]] void note_stack_domain(u32 target, u32 ra, u32 sp) {
    if (s_spdom_prev_sp != 0) {
        const u32 header = psx_read_word(kKernelThreadHeader);
        const u32 tcb = header ? psx_read_word(header) : 0;
        PSXSpdomRecord &r = g_spdom_ring[g_spdom_seq & (PSX_SPDOM_RECORDS - 1)];
        r = PSXSpdomRecord{g_spdom_seq, psx_get_cycle_count(), s_spdom_prev_sp, sp, target, ra, tcb,
                           static_cast<u32>(s_frame_count)};
        ++g_spdom_seq;
    }
    s_spdom_prev_sp = sp;
}

// Order of the summary: count descending, then target ascending.
inline bool ranks_before(const UniqueMiss &a, const UniqueMiss &b) {
    return a.count > b.count || (a.count == b.count && a.target < b.target);
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

constexpr NumRule kArmTokenRule{.base = NumBase::c_auto, .wrap_negative = true};

}  // namespace

extern "C" {

void fntrace_set_game_range(u32 entry) {
    s_game_entry_phys = entry & PSX_PHYS_MASK;
    s_game_started = 0;
}

int fntrace_is_game_started(void) { return s_game_started; }

int fntrace_restore_game_started(int flag) {
    s_game_started = flag != 0;
    return s_game_started;
}

void fntrace_mark_game_started(CPUState *cpu) {
    if (!s_game_started) mark_game_started(cpu);
}

int fntrace_game_start_pending(void) { return !s_game_started && s_game_entry_phys != 0; }

void fntrace_maybe_mark_game_started(CPUState *cpu, u32 target) {
    if (s_game_started || s_game_entry_phys == 0) return;
    if ((target & PSX_PHYS_MASK) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target)))
        mark_game_started(cpu);
}

void fntrace_record(CPUState *cpu, u32 target) {
    psx_mod_call_on_dispatch(target);
    // The debug server's watches (PC probe, cycle watch, dirty break) while any is armed; they
    // see the dispatch after the mod plan's writes, as every later step does.
    if (g_dispatch_probe_hook) [[unlikely]]
        g_dispatch_probe_hook(cpu, target);

    const u32 ra = cpu->gpr[kRegRa];
    const u32 sp = cpu->gpr[kRegSp];
    const u64 seq = g_disp_tail_seq;
    g_disp_tail[seq & (PSX_DISP_TAIL_RECORDS - 1)] = PSXDispTailRecord{psx_cycle_count_now(), target, ra, sp};
    g_disp_tail_seq = seq + 1;
    if ((sp ^ s_spdom_prev_sp) >= kStackDomainBits) [[unlikely]]
        note_stack_domain(target, ra, sp);

    if (const PSXDispatchTextHook text = s_text_hook.load(std::memory_order_relaxed)) [[unlikely]]
        text(cpu, target);
    if (parity_trace_is_armed()) parity_trace_record(0, target, ra, sp, target, parity_rw_cb, cpu);

    if (g_psx_bail_flattened != s_last_flat) [[unlikely]] {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }

    if (!s_game_started && s_game_entry_phys != 0) [[unlikely]]
        fntrace_maybe_mark_game_started(cpu, target);

    // A dispatch to the lowest physical addresses freezes the instruction log; its own record
    // is still written. PSX_FNTRACE_ALL is read on the first dispatch, frozen or not.
    const s32 frozen = g_insn_log_frozen;
    if ((target & 0x1FFFFFC0u) == 0) [[unlikely]]
        g_insn_log_frozen = 1;
    // The function-entry ring is written only when tracing was asked for; an ordinary run
    // leaves here after four tests.
    if ((frozen | g_fntrace_boot_all) == 0 && !s_arm_record_all && s_arm_count == 0) [[likely]]
        return;
    const bool all = boot_all();
    if (frozen != 0) return;
    if (!all && !s_arm_record_all && (s_arm_count == 0 || !armed(target))) return;
    if (ensure_ring()) write_trace(cpu, target);
}

void fntrace_set_text_hook(PSXDispatchTextHook hook) { s_text_hook.store(hook, std::memory_order_relaxed); }
PSXDispatchTextHook fntrace_text_hook(void) { return s_text_hook.load(std::memory_order_relaxed); }

void fntrace_arm(int target) {
    if (target == -1) {
        s_arm_record_all = true;
        return;
    }
    if (target == 0) {
        fntrace_arm_clear();
        return;
    }
    const u32 t = static_cast<u32>(target);
    if (armed(t) || s_arm_count >= PSX_FNTRACE_ARM_MAX) return;
    s_arm_targets[s_arm_count++] = t;
}

void fntrace_arm_clear(void) {
    s_arm_count = 0;
    s_arm_record_all = false;
    std::memset(s_arm_targets, 0, sizeof s_arm_targets);
}

u32 fntrace_arm_count(void) { return s_arm_count; }
u32 fntrace_arm_get(u32 i) { return i < s_arm_count ? s_arm_targets[i] : 0; }

void fntrace_arm_from_env(const char *name) {
    const char *v = name ? platform_env_get(name) : nullptr;
    if (!v) return;
    while (*v) {
        while (*v && is_separator(*v)) ++v;
        if (!*v) break;
        // Each token is read whole, however long (a number written with many leading zeros).
        const char *start = v;
        while (*v && !is_separator(*v)) ++v;
        const std::string_view token(start, static_cast<size_t>(v - start));
        if (token.size() == 3 && strncasecmp(start, "all", 3) == 0) {
            s_arm_record_all = true;
            continue;
        }
        // C's unsigned reading: "-1" is 0xFFFFFFFF, the record-all value. A number past 32 bits
        // is skipped like a word: its low bits would arm another target, or clear them all, and
        // held at 0xFFFFFFFF it would record every function.
        const NumRead<u32> value = num_read<u32>(token, kArmTokenRule);
        if (!value.ok()) continue;
        fntrace_arm(static_cast<int>(value.value));
    }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

void psx_segment_miss_record_kind(u32 target, u32 home, u32 ra, u32 sp, u32 frame, u32 kind) {
    s_miss_ring[s_miss_seq & (PSX_SEGMENT_MISS_RING - 1)] = PSXSegmentMissRecord{s_miss_seq, target, home, ra, sp, frame, kind};
    ++s_miss_seq;
    if (target == 0) return;
    u32 slot = (target >> 2) & (PSX_SEGMENT_MISS_UNIQUE - 1);
    for (u32 k = 0; k < PSX_SEGMENT_MISS_UNIQUE; ++k, slot = (slot + 1) & (PSX_SEGMENT_MISS_UNIQUE - 1)) {
        UniqueMiss &u = s_unique[slot];
        if (u.target == target) {
            ++u.count;
            return;
        }
        if (u.target == 0) {
            u = UniqueMiss{target, home, kind, 1};
            ++s_unique_count;
            return;
        }
    }
    // Every slot holds another target: the miss stays in the ring only.
}

void psx_segment_miss_record(u32 target, u32 home, u32 ra, u32 sp, u32 frame) {
    psx_segment_miss_record_kind(target, home, ra, sp, frame, 0);
}

u32 psx_segment_miss_home(u32 target, PSXHasCodeFn has_code) {
    if (!has_code) return 0;
    const u32 p = target & PSX_PHYS_MASK;
    if (target >= 0x20000000u && has_code(p)) return p;
    const u32 k0 = p + 0x80000000u;
    if (k0 != target && has_code(k0)) return k0;
    const u32 k1 = p | 0xA0000000u;
    if (k1 != target && has_code(k1)) return k1;
    return 0;
}

u32 psx_segment_miss_note(u32 target, PSXHasCodeFn has_code, u32 ra, u32 sp, u32 frame) {
    if (!has_code || has_code(target)) return 0;
    const u32 home = psx_segment_miss_home(target, has_code);
    if (home != 0) psx_segment_miss_record_kind(target, home, ra, sp, frame, 0);
    return home;
}

u64 psx_segment_miss_total(void) { return s_miss_seq; }
u32 psx_segment_miss_unique(void) { return s_unique_count; }
PSXSegmentMissRecord psx_segment_miss_get(u32 i) { return s_miss_ring[i & (PSX_SEGMENT_MISS_RING - 1)]; }
const char *psx_segment_miss_kind_name(u32 kind) { return kind == 1 ? "bios" : "game"; }

u32 psx_segment_miss_summary(u32 *targets, u32 *homes, u64 *counts, u32 *kinds, u32 n) {
    const UniqueMiss *prev = nullptr;
    u32 filled = 0;
    for (; filled < n; ++filled) {
        const UniqueMiss *best = nullptr;
        for (const UniqueMiss &u : s_unique) {
            if (u.target == 0) continue;
            if (prev && !ranks_before(*prev, u)) continue;  // only what comes after the last pick
            if (!best || ranks_before(u, *best)) best = &u;
        }
        if (!best) break;
        if (targets) targets[filled] = best->target;
        if (homes) homes[filled] = best->home;
        if (counts) counts[filled] = best->count;
        if (kinds) kinds[filled] = best->kind;
        prev = best;
    }
    return filled;
}

void psx_segment_miss_reset(void) {
    std::memset(s_miss_ring, 0, sizeof s_miss_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    s_miss_seq = 0;
    s_unique_count = 0;
}

u32 parity_host_frame(void) { return static_cast<u32>(s_frame_count); }
u64 parity_host_cycle(void) { return psx_get_cycle_count(); }
u32 parity_rw_cb(CPUState *cpu, u32 addr) { return cpu->read_word(addr); }

void interp_init(void) {}
int interp_step(void) { return 0; }
int interp_run(void) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_add(u32) { return -1; }
int interp_break_remove(u32) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
u32 interp_trace_count(void) { return 0; }
u32 interp_trace_get(u32) { return 0; }

}  // extern "C"
