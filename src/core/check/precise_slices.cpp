// A slice interprets from the block start with an interrupt check after every instruction
// and ends at the first address that must go back to the dispatcher: an interrupt handler,
// dirty code, another function's entry or anything outside the game text. Within the game
// text it keeps going, so a block followed by its fall-through successor stays in one slice.
// Overlay shards offer their blocks through their callback table: such a slice ends at the
// block's first transfer (its target lies outside the game text), where the dispatcher takes
// over again.
#include "core/check/precise_slices.h"

#include <cstdlib>

#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/interp.h"
#include "core/cpu/interp_sites.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/scheduled_events.h"
#include "util/number_reader.h"
#include "platform/env.h"

namespace {

constexpr u32 kIterCap = 200000u;
constexpr u32 kPumpSiteSlice = 7;

s32 s_always = -1;  // PSX_PRECISE_ALWAYS, -1 until read
s64 s_margin = -1;  // PSX_PRECISE_MARGIN, -1 until read

void read_switches() {
    if (s_always < 0) s_always = platform_env_flag_is_1("PSX_PRECISE_ALWAYS") ? 1 : 0;
    if (s_margin < 0) {
        s_margin = num_saturate<s64>(platform_env_get("PSX_PRECISE_MARGIN"), kNumCDec, 0, 0, 0xFFFFFFFFll);
    }
}

bool deliverable(const CPUState *cpu) {
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    const u32 sw = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    return ((i_stat & i_mask) | sw) != 0 && !psx_get_in_exception() && (sr & 1u) != 0 && ((sr & 0x400u) | sw) != 0;
}

bool must_dispatch(u32 a) { return !psx_game_address_in_text(a) || dirty_ram_is_dirty(a) || psx_game_is_function_entry(a); }

u32 take_interrupt(CPUState *cpu, u32 a) {
    g_slice_last_committed = a;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
    // Slices start at a block of compiled code (game text or an overlay shard), never at 0.
    dirty_ram_pump_at(cpu, a, kPumpSiteSlice);
    ++g_slice_irq_taken;
    return cpu->pc;
}

}  // namespace

extern "C" {
s32 g_psx_precise_slice = 0;
s32 g_precise_mode = 0;
u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_entry_deliverable = 0;
u32 g_slice_last_block = 0;
u32 g_slice_last_first_pc = 0;
u32 g_slice_last_first_insn = 0;
u32 g_slice_last_committed = 0;
u32 g_slice_last_istat = 0;
u32 g_slice_last_imask = 0;
u32 g_slice_last_sr = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;
u32 g_slice_exit_want = 0;

const char *psx_precise_slice_init_from_env(void) {
    const char *v = platform_env_get("PSX_PRECISE_SLICE");
    g_psx_precise_slice = v && v[0] == '1' ? 1 : 0;
    return v;
}

int psx_slice_block_impl(CPUState *cpu, u32 p, u32 cycles, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    read_switches();
    const u32 n = cycles_to_next_event();
    const bool d = deliverable(cpu);
    if (!d && !s_always) {
        const u64 sum = static_cast<u64>(cycles) + static_cast<u64>(s_margin);
        const u32 limit = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(sum);
        if (!force && n > limit) return 0;  // the block ends before the next event
    }

    g_slice_entry_deliverable = d ? 1u : 0u;
    ++g_slice_fired;
    cpu->pc = p;
    const s32 saved_precise = g_precise_mode, saved_interp = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = p;
    g_slice_last_first_pc = p;
    g_slice_last_first_insn = fetch_word(p);
    g_slice_exit_pc = 0;
    g_slice_exit_reason = 0;
    g_slice_exit_iter = 0;
    g_slice_exit_want = 0;
    g_slice_exit_dispatchable = 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(p) ? 1u : 0u;
    g_slice_exit_in_text = psx_game_address_in_text(p) ? 1u : 0u;

    u32 a = p, i = 0, reason = 0, want = 0;
    bool taken = false;
    for (;;) {
        if (!taken && deliverable(cpu)) {
            a = take_interrupt(cpu, a);
            taken = true;
            if (must_dispatch(a)) {
                reason = 1;
                want = 1;
                break;
            }
            if (++i >= kIterCap) {
                reason = 4;
                break;
            }
        }
        g_unsupported_seen = 0;
        u32 next = a + 4;
        const int transfer = exec_one_fetched(cpu, a, fetch_word(a), &next);
        ++g_dirty_ram_insns_run;
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            a = next;
            reason = 2;
            break;
        }
        a = transfer ? cpu->pc : next;
        bool interrupted = taken;
        if (!taken && deliverable(cpu)) {
            a = take_interrupt(cpu, a);
            taken = true;
            interrupted = true;
            want = 1;
        }
        cpu->pc = a;
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        // Falling through to the next word never ends the slice; once a transfer or an
        // interrupt has moved it, it ends where the dispatcher must take over.
        if ((transfer || interrupted) && must_dispatch(a)) {
            reason = 1;
            want = 1;
            break;
        }
        if (++i >= kIterCap) {
            reason = 4;
            break;
        }
    }

    g_slice_exit_reason = reason;
    g_slice_exit_iter = i;
    g_slice_exit_want = want;
    cpu->pc = a;
    g_slice_exit_pc = a;
    g_slice_exit_dispatchable = must_dispatch(a) ? 1u : 0u;
    g_slice_exit_dirty = dirty_ram_is_dirty(a) ? 1u : 0u;
    g_slice_exit_in_text = psx_game_address_in_text(a) ? 1u : 0u;
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_interp;
    g_exec_phase = saved_phase;
    return 1;
}
}
