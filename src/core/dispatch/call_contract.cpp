// Compiled entry from the interpreter, the call contract and the call/return ring.
#include "core/dispatch/call_contract.h"

#include <cstdint>
#include <cstdlib>

#include "core/check/lockstep.h"
#include "core/core_test_seams.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "util/number_reader.h"
#include "platform/env.h"
#include "platform/thread.h"

extern "C" {
s32 g_call_unit_depth = 0;
// With both bounds at 0 the window is empty, so callret_begin records nothing until they are set.
u32 g_callret_lo = 0;
u32 g_callret_hi = 0;
u64 g_callret_seq = 0;
CallRetRecord g_callret_ring[PSX_CALLRET_RING] = {};
}

namespace {

constexpr u32 kSp = 29, kRa = 31, kS0 = 16, kS3 = 19, kV0 = 2;
constexpr u32 kSite954 = 0x8001A954u;

s32 s_mixed_owner = -1;      // -1 unread, else 0 or 1
s64 s_mixed_limit_kb = -1;   // -1 unread

// Each setting is read on first use and then kept, so later changes to the environment have no
// effect. A result of 0 means no limit; the default of 700 gives 700 * 1024 = 716800 bytes.
u64 limit_bytes() {
    if (s_mixed_owner < 0) {
        s_mixed_owner = platform_env_flag_not_0("PSX_MIXED_OWNER");
    }
    if (!s_mixed_owner) return 0;
    if (s_mixed_limit_kb < 0) {
        const char *v = platform_env_get("PSX_MIXED_STACK_KB");
        s64 kb = 700;
        if (v && *v) {
            // At least 64 KiB, and text without a number is that least. A limit whose bytes do
            // not fit 64 bits is the largest there is, not its low bits (which could be a few KiB
            // and send every compiled entry back to the dispatcher).
            kb = num_saturate<s64>(v, kNumCDec, 64, 64, static_cast<s64>(UINT64_MAX / 1024u));
        }
        s_mixed_limit_kb = kb;
    }
    return static_cast<u64>(s_mixed_limit_kb) * 1024u;
}

// Bytes of host stack in use by this thread (0 when its base is unknown).
u64 host_stack_in_use() {
    uintptr_t low = 0, base = 0;
    if (!platform_thread_stack_bounds(&low, &base)) return 0;
    // The stack grows down from base, so the distance from this frame up to base is what is in
    // use.
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here < base ? static_cast<u64>(base - here) : 0u;
}

}  // namespace

extern "C" {

u64 psx_mixed_stack_limit_bytes(void) { return limit_bytes(); }

int interp_enter_compiled(CPUState *cpu, u32 target) {
    if (target == kSite954) dirty_ram_site_counter_hit(&g_site_interp, static_cast<u32>(s_frame_count));
    // Tested before the stack depth, so a refused target returns 0 with `pc` and the bail flag
    // untouched and the interpreter can run it itself.
    if (!psx_game_text_native_ok(target)) return 0;
    const u64 limit = limit_bytes();
    if (limit != 0 && host_stack_in_use() > limit) {
        // Too deep to nest another native frame: the dispatcher unwinds and runs the target
        // from its top level instead.
        cpu->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    return interp_run_compiled_nested(cpu, target);
}

int interp_run_compiled_nested(CPUState *cpu, u32 target) {
    ++g_mixed_depth;
    ls_func_enter(target, 1);
    // Runs can nest, so the phase is kept in a local: each level puts back what it found, not a
    // fixed value.
    const s32 phase = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_compiled(cpu, target);
    g_exec_phase = phase;
    ls_func_exit(target, cpu, r);
    --g_mixed_depth;
    return r;
}

// Compares where the guest ended up with what the call site expected, both the return address and
// the stack pointer. The address alone is not enough, since a recursive call comes back to the
// same address with a different stack pointer.
int psx_call_contract(CPUState *cpu, u32 ret, u32 sp) {
    if (g_psx_call_bail != 0) {
        // A bail raised deeper down ends at the frame it was heading for. `pc` goes back to 0
        // because the caller simply carries on after its call.
        if (cpu->pc == ret && cpu->gpr[kSp] == sp) {
            ++g_psx_bail_resolved;
            g_psx_call_bail = 0;
            cpu->pc = 0;
            return 0;
        }
        // Not this frame's return: flag and `pc` stay as they are, so the next caller out can make
        // the same test.
        return 1;
    }
    if (cpu->gpr[kSp] == sp && cpu->gpr[kRa] == ret) return 0;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(ret, sp, cpu->gpr[kRa], cpu->gpr[kSp]);
    // The guest's own return address becomes the place to continue, and the raised flag makes the
    // callers unwind towards it.
    cpu->pc = cpu->gpr[kRa];
    return 1;
}

int callret_armed(void) { return g_callret_lo < g_callret_hi; }

u32 callret_begin(CPUState *cpu, u32 call_pc, u32 target) {
    // The window is half-open: with lo 0x80010000 and hi 0x80020000, a target of 0x80020000 is not
    // recorded.
    if (target >= g_callret_hi || g_callret_lo >= g_callret_hi || target < g_callret_lo) return PSX_CALLRET_NONE;
    // The sequence number runs on while the slot wraps: number 64 lands in slot 0 again and
    // overwrites the oldest record.
    const u32 slot = static_cast<u32>(g_callret_seq++ % PSX_CALLRET_RING);
    u64 entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    CallRetRecord &r = g_callret_ring[slot];
    r = CallRetRecord{};
    r.cycle = psx_get_cycle_count();
    r.frame = static_cast<u32>(s_frame_count);
    r.call_pc = call_pc;
    r.target = target;
    r.sp = cpu->gpr[kSp];
    r.ra = cpu->gpr[kRa];
    r.s0 = cpu->gpr[kS0];
    r.s3 = cpu->gpr[kS3];
    // These three hold the counter values at the start of the call until callret_end turns them
    // into differences.
    r.static_hits = static_cast<u32>(g_dispatch_static_hits);
    r.interps = static_cast<u32>(g_dirty_ram_blocks_run);
    r.exc_entries = static_cast<u32>(entries);
    return slot;
}

void callret_end(u32 slot, CPUState *cpu, u32 code) {
    // Also drops PSX_CALLRET_NONE, so a caller can pass on whatever callret_begin returned.
    if (slot >= PSX_CALLRET_RING) return;
    u64 entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    CallRetRecord &r = g_callret_ring[slot];
    r.outcome = code;
    r.ret_pc = cpu->pc;
    r.ret_ra = cpu->gpr[kRa];
    r.ret_sp = cpu->gpr[kSp];
    r.ret_s0 = cpu->gpr[kS0];
    r.ret_s3 = cpu->gpr[kS3];
    r.ret_v0 = cpu->gpr[kV0];
    r.bail = static_cast<u32>(g_psx_call_bail);
    r.rfe_escape_pending = static_cast<u32>(g_rfe_escape_pending);
    r.exc_escape_reason = static_cast<u32>(g_exc_escape_reason);
    r.in_exception = static_cast<u32>(psx_get_in_exception());
    // Unsigned subtraction stays right when the low 32 bits wrap during the call: 3 - 0xFFFFFFFE
    // gives 5.
    r.static_hits = static_cast<u32>(g_dispatch_static_hits) - r.static_hits;
    r.interps = static_cast<u32>(g_dirty_ram_blocks_run) - r.interps;
    r.exc_entries = static_cast<u32>(entries) - r.exc_entries;
    r.func_addr = g_debug_current_func_addr;
}
}
