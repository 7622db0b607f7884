/*
 * Gives natively built overlay code its way into the runtime: one table of callbacks and one of
 * direct pointers to shared state, such as the cycle counter and the interrupt registers. Most
 * callback slots lead straight to runtime functions, but dispatch, interrupt checks and cycle
 * charging pass through wrappers defined here. An interrupt check first goes through a gate driven
 * by g_overlay_irq and the CPU state, and the delivery runs if the gate agrees. Cycle charges are
 * scaled, joined with batched cycles and may trigger device service. A separate helper searches
 * PATH for a C compiler and remembers the answer.
 */
#include "overlays/overlay_callbacks.h"
#include "platform/env.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/cycle_scale.h"
#include "core/check/lockstep.h"
#include "core/check/precise_slices.h"
#include "core/check/xprobe.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_api.h"
#include "core/gte/gte_precision.h"
#include "core/mod_hooks.h"
#include "core/time/access_timing.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/time/pipeline.h"
#include "devices/dma/dma.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_loader_internal.h"
#include "overlays/overlays_test_seams.h"
#include "widescreen/pgxp.h"
#include "widescreen/pgxp_cpu.h"
#include "widescreen/ws_aspect_cone.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"

namespace {

using qm_module_abi::PSXPgxpHooks;
namespace abi = qm_module_abi;

OverlayCallbacks s_callbacks;
// Each ci_due call raises exactly one of these, according to where it returned. The unit and none
// counters are also exposed by address in the fast paths, so they must remain objects that live
// for the whole run.
u64 s_ci_skip_unit = 0, s_ci_skip_supp = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0, s_ci_skip_deliv = 0,
    s_ci_enter = 0;

// The runtime's functions take ::CPUState, the table's slots qm_module_abi::CPUState: the
// two are the same record (checked where the module loader includes both), so the pointers
// are converted through the generic function type.
template <class To, class From> To slot(From fn) { return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(fn)); }

// Filled by position: the member named in each decltype supplies the cast type and does not choose
// the field, so the order here has to follow the struct.
const PSXPgxpHooks pgxp_hooks_table = {
    slot<decltype(PSXPgxpHooks::load)>(psx_pgxp_load),     slot<decltype(PSXPgxpHooks::store)>(psx_pgxp_store),
    slot<decltype(PSXPgxpHooks::alu)>(psx_pgxp_alu),       slot<decltype(PSXPgxpHooks::muldiv)>(psx_pgxp_muldiv),
    slot<decltype(PSXPgxpHooks::cop2)>(psx_pgxp_cop2),
};

// Steps shared by both interrupt checks; true when a delivery is due.
bool ci_due(CPUState *cpu) {
    OverlayIrqSettings &irq = g_overlay_irq;
    // Tested before the rate limit and the budget, so a check made inside a call unit uses up
    // neither of them.
    if (g_call_unit_depth > 0) {
        ++s_ci_skip_unit;
        return false;
    }
    bool suppressed = overlay_loader_in_shadow() != 0;
    // With ratelimit 0 every check is suppressed and calls stays put. Otherwise each ratelimit-th
    // one passes: with 4, checks 1 to 3 are suppressed and the fourth goes on to the tests below.
    if (!suppressed && irq.suppress) suppressed = irq.ratelimit == 0 || (++irq.calls % irq.ratelimit) != 0;
    // Suppresses when CD-ROM is the sole pending and enabled source. A masked value of 5 has
    // another source beside it and goes on.
    if (!suppressed && irq.cdrom_only) suppressed = (i_stat & i_mask) == 4u;
    if (!suppressed && irq.budget != 0) {
        const u64 now = psx_get_cycle_count();
        // last_check moves when a check gets past the budget, even if a later test then refuses
        // it. With a budget of 100 and last_check at 1000, a check at 1099 is suppressed, and one
        // at 1100 passes and becomes the new mark. ~0ull means no check has passed yet, so the
        // first one does.
        if (irq.last_check != ~0ull && now - irq.last_check < irq.budget) suppressed = true;
        else irq.last_check = now;
    }
    if (suppressed) {
        ++irq.suppressed;
        ++s_ci_skip_supp;
        return false;
    }
    if ((i_stat & i_mask) == 0) {
        ++s_ci_skip_none;
        return false;
    }
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    // Bit 0 is the current interrupt enable and 0x400 the mask bit for IP2, the line that I_STAT
    // drives. Both must be set before the CPU can take the interrupt.
    if ((sr & 1u) == 0 || (sr & 0x400u) == 0) {
        ++s_ci_skip_sr;
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++s_ci_skip_deliv;
        return false;
    }
    // Counts delivery calls, not interrupts taken: with cdrom_defer on and just the CD-ROM bit
    // pending, deliver still makes the call, with that bit hidden.
    ++s_ci_enter;
    return true;
}

// The delivery, with a pending CD-ROM interrupt held back while deferral is on. Cause IP2
// follows I_STAT both ways, so the delivery and whatever the guest reads meanwhile see the line
// hidden, and the guest sees it pending again afterwards.
template <class Deliver> void deliver(Deliver &&run) {
    if (g_overlay_irq.cdrom_defer && (i_stat & 4u)) {
        i_stat &= ~4u;
        psx_irq_refresh_cause_ip2();
        run();
        // Sets the one bit instead of restoring a saved i_stat, so whatever else was acknowledged
        // or raised during run() is kept. The refresh has to follow the change, since Cause is
        // derived from it.
        i_stat |= 4u;
        psx_irq_refresh_cause_ip2();
    } else {
        run();
    }
}

void init_callbacks() {
    using T = OverlayCallbacks;
    T &t = s_callbacks;
    // Clears the whole table first, so a slot not assigned below holds its initial value and
    // nothing stale. The table is briefly empty while this runs, so no other thread may be calling
    // through it.
    t = T{};
    t.dispatch_call = slot<decltype(T::dispatch_call)>(overlay_dispatch_call_probed);
    t.check_interrupts = slot<decltype(T::check_interrupts)>(overlay_ci_wrapper);
    t.check_interrupts_at = slot<decltype(T::check_interrupts_at)>(overlay_ci_at_wrapper);
    // Assigned without slot(), which lets the compiler check the signature. slot() would convert
    // any function pointer, so a mismatch there goes unnoticed at build time.
    t.cpu_charge = overlay_cpu_charge;
    t.gte_execute = slot<decltype(T::gte_execute)>(gte_execute);
    t.syscall = slot<decltype(T::syscall)>(psx_syscall);
    t.unknown_dispatch = slot<decltype(T::unknown_dispatch)>(psx_unknown_dispatch);
    t.restore_state_escape = psx_restore_state_escape;
    // These slots carry addresses, so overlay code and the runtime work on the same live
    // variables.
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.native_bad_entry = slot<decltype(T::native_bad_entry)>(psx_native_bad_entry);
    t.load_word_slow = slot<decltype(T::load_word_slow)>(psx_cyc_load_word_slow);
    t.load_half_slow = slot<decltype(T::load_half_slow)>(psx_cyc_load_half_slow);
    t.load_byte = slot<decltype(T::load_byte)>(psx_cyc_load_byte);
    t.lwc2_read = slot<decltype(T::lwc2_read)>(psx_cyc_lwc2_read);
    t.icache_fetch = slot<decltype(T::icache_fetch)>(psx_icache_fetch_fn);
    t.muldiv_set = slot<decltype(T::muldiv_set)>(psx_muldiv_set);
    t.muldiv_stall = slot<decltype(T::muldiv_stall)>(psx_muldiv_stall);
    t.mult_latency_s = psx_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = slot<decltype(T::gte_stall)>(psx_gte_stall);
    t.gte_read = slot<decltype(T::gte_read)>(psx_gte_read);
    t.slice_block = slot<decltype(T::slice_block)>(psx_slice_block_impl);
    t.gte_read_data = slot<decltype(T::gte_read_data)>(gte_read_data);
    t.gte_read_ctrl = slot<decltype(T::gte_read_ctrl)>(gte_read_ctrl);
    t.gte_write_data = slot<decltype(T::gte_write_data)>(gte_write_data);
    t.gte_write_ctrl = slot<decltype(T::gte_write_ctrl)>(gte_write_ctrl);
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.gte_precision_store_word = gte_precision_store_word;
    t.game_text_native_ok = psx_game_text_native_ok;
    t.pgxp_hooks = &pgxp_hooks_table;
    t.mod_function_entry = slot<decltype(T::mod_function_entry)>(psx_mod_hook_function_entry);
    t.debug_last_store_pc = &g_debug_last_store_pc;
    t.gte_nclip_exact_sign = gte_nclip_exact_sign;
    t.mod_instruction = slot<decltype(T::mod_instruction)>(psx_mod_hook_instruction);
    // The widescreen site hooks, the backdrop hooks and the sprite tag.
    t.ws_backdrop_x = slot<abi::PsxOpaqueFn>(psx_ws_backdrop_x);
    t.ws_backdrop_value = slot<abi::PsxOpaqueFn>(psx_ws_backdrop_value);
    t.ws_x_margin = slot<abi::PsxOpaqueFn>(psx_ws_x_margin);
    t.ws_sprite_tag = slot<abi::PsxOpaqueFn>(psx_ws_sprite_tag);
    t.ws_player_x_bound = slot<abi::PsxOpaqueFn>(psx_ws_player_x_bound);
    t.ws_depth_bound = slot<abi::PsxOpaqueFn>(psx_ws_depth_bound);
    t.ws_plane_nx = slot<abi::PsxOpaqueFn>(psx_ws_plane_nx);
    t.ws_xclip_bound = slot<abi::PsxOpaqueFn>(psx_ws_xclip_bound);
    t.ws_cull_keep_result = slot<abi::PsxOpaqueFn>(psx_ws_cull_keep_result);
    t.ws_aspect_cone_result = slot<abi::PsxOpaqueFn>(psx_ws_aspect_cone_result);
    t.ws_angle_widen = slot<abi::PsxOpaqueFn>(psx_ws_angle_widen);
    t.ws_screen_x_bound = slot<abi::PsxOpaqueFn>(psx_ws_screen_x_bound);
    t.ws_masked_reject = slot<abi::PsxOpaqueFn>(psx_ws_masked_reject);
    t.ws_nclip_branch = slot<abi::PsxOpaqueFn>(psx_ws_nclip_branch);
    t.ws_cull_scale = slot<abi::PsxOpaqueFn>(psx_ws_cull_scale);
}

}  // namespace

extern "C" {

// The table is a binary layout of pointer-sized slots. Adding a member means changing the slot
// count too, and inserting one ahead of a checked member moves it and stops the build.
static_assert(sizeof(OverlayCallbacks) == abi::PSX_OVERLAY_CALLBACK_SLOTS * sizeof(void *));
static_assert(offsetof(OverlayCallbacks, mod_instruction) == 51 * sizeof(void *));
static_assert(offsetof(OverlayCallbacks, pgxp_hooks) == 43 * sizeof(void *));

// Refills the same static table on every call, so pointers handed out earlier remain valid, while
// any change made to a slot in between is undone.
const OverlayCallbacks *overlay_loader_callbacks(void) {
    init_callbacks();
    return &s_callbacks;
}

const abi::OverlayFastPaths *overlay_loader_fast_paths(void) {
    // Built once and matched to the struct by position, so a swap of two neighbours with the same
    // pointer type would still compile. Entries that are not plain addresses, such as the shadow
    // flag, keep the value they had at the first call.
    static const abi::OverlayFastPaths paths = {
        g_psx_ram,
        &g_psx_ram_mask,
        g_psx_icache_tv,
        &g_pgxp_active,
        &psx_cycle_count,
        &g_psx_cyc_batch,
        &psx_next_service_cycle,
        &g_psx_gcs_recip_q16,
        &g_event_step_conservative,
        &g_psx_guest_time_frozen,
        &g_ls_replay_active,
        &g_psx_load_delay,
        &g_psx_poll_proof,
        &g_ls_mode,
        &g_ds_recording,
        &g_psx_render_pass_active,
        &g_dma_exec_depth,
        &g_host_store_depth,
        &g_ram_read_watch_active,
        &g_psx_store_observers,
        g_psx_store_watch_pages,
        &g_guest_store_count,
        reinterpret_cast<const void *>(psx_write_word),
        reinterpret_cast<const void *>(psx_write_half),
        reinterpret_cast<const void *>(psx_write_byte),
        &i_stat,
        &i_mask,
        &g_call_unit_depth,
        &g_overlay_irq.suppress,
        &g_overlay_irq.budget,
        overlay_loader_shadow_flag(),
        &s_ci_skip_unit,
        &s_ci_skip_none,
        &g_psx_native_insns,
        &g_psx_precise_slice,
    };
    return &paths;
}

const char *overlay_loader_arch_abi(void) { return "linux-x64"; }

namespace {
int s_toolchain_available = -1;  // -1: not looked up yet
}  // namespace

// Whether a C compiler (gcc, cc or clang) is on PATH: looked up once, the answer kept for the
// run. Elements are taken as they stand (an empty one is skipped); a compiler counts when it is
// an executable regular file. The names are made in a buffer of the system's longest path, so
// the look-up allocates nothing (it answers with memory gone) and no folder the system can open
// is too long for it.
int autocompile_toolchain_available(void) {
    if (s_toolchain_available >= 0) return s_toolchain_available;
    // Stored before the search, so a missing PATH or a fruitless search is remembered as well and
    // not repeated.
    s_toolchain_available = 0;
    const char *path = platform_env_get("PATH");
    for (const char *p = path; p;) {
        const char *colon = std::strchr(p, ':');
        const size_t n = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
        for (const char *name : {"gcc", "cc", "clang"}) {
            char file[PATH_MAX];
            // The precision limits the copy to this element, which ends at a colon and not at a
            // terminator. For "/usr/bin:/bin", n is 8 and the first candidate is "/usr/bin/gcc".
            // snprintf returns the length it needed, so PATH_MAX or more means the name was cut.
            if (n == 0 || std::snprintf(file, sizeof file, "%.*s/%s", static_cast<int>(n), p, name) >= PATH_MAX) break;
            struct stat st {};
            // stat follows symbolic links, so a linked compiler counts. The regular file test is
            // needed because a searchable directory also passes X_OK.
            if (stat(file, &st) == 0 && S_ISREG(st.st_mode) && access(file, X_OK) == 0)
                return s_toolchain_available = 1;
        }
        p = colon ? colon + 1 : nullptr;
    }
    return s_toolchain_available;
}

// Makes the next query search again, for instance after PATH has changed.
void autocompile_toolchain_forget(void) { s_toolchain_available = -1; }

// The probe is told before and after the dispatch with the same arguments, and the answer to the
// second note is what the caller gets. The previous phase is saved and put back, so nested
// dispatches unwind to their caller's phase.
int overlay_dispatch_call_probed(CPUState *cpu, u32 target, u32 return_pc) {
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 0);
    const s32 phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_pc);
    g_exec_phase = phase;
    return dirty_ram_xprobe_call_note(cpu, target, return_pc, 1);
}

void overlay_ci_wrapper(CPUState *cpu) {
    if (ci_due(cpu)) deliver([cpu] { psx_check_interrupts(cpu); });
}

void overlay_ci_at_wrapper(CPUState *cpu, u32 pc) {
    if (!ci_due(cpu)) return;
    // A delivery at a return to the caller, or inside the native function now running, must
    // not be taken for an idle loop.
    const bool quiet = pc == cpu->gpr[31] || overlay_loader_innermost_contains(pc);
    // A counter and not a flag, so nested deliveries can overlap. quiet is worked out before the
    // delivery, which may change gpr[31], and the same value decides the decrement, keeping the
    // two in balance.
    if (quiet) ++g_idle_note_suppress;
    deliver([cpu, pc] { psx_check_interrupts_at(cpu, pc); });
    if (quiet) --g_idle_note_suppress;
}

void overlay_cpu_charge(u32 n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        // Q16 scaling that carries the fraction into the next charge, so rounding does not
        // accumulate. At 0x8000 (one half), charging 3 gives 1 with 0x8000 left over, and the next
        // 3 gives 2: 3 cycles for 6.
        const u64 t = static_cast<u64>(n) * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
        g_psx_gcs_frac = static_cast<u32>(t) & 0xFFFFu;
        n = static_cast<u32>(t >> 16);
        // Less than a whole cycle so far: the fraction is kept and any batch stays pending for a
        // later charge.
        if (n == 0) return;
    }
    // Batched cycles are not yet in psx_cycle_count. They are taken out before anything can run
    // device service, so they cannot be counted twice, and they are added without scaling.
    if (g_psx_cyc_batch != 0) {
        const u32 batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (static_cast<u64>(batch) + n <= 0xFFFFFFFFu) {
            n += batch;
        } else {
            // The sum would not fit 32 bits, as with 0xFFFFFFF0 + 0x20, so the batch is posted by
            // itself and n follows below.
            psx_cycle_count += batch;
            if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
                psx_devices_service_to_now();
        }
    }
    if (n == 0) return;
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    // A next service cycle of 0 forces service at once. The psx_in_device_service test keeps a
    // charge made during service from starting it again.
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// Any pointer may be null to leave that counter out.
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppressed, u64 *none, u64 *sr, u64 *delivery, u64 *entered) {
    if (unit) *unit = s_ci_skip_unit;
    if (suppressed) *suppressed = s_ci_skip_supp;
    if (none) *none = s_ci_skip_none;
    if (sr) *sr = s_ci_skip_sr;
    if (delivery) *delivery = s_ci_skip_deliv;
    if (entered) *entered = s_ci_enter;
}

// ~0ull is the last_check value that ci_due reads as no check yet. The fast paths hold the
// addresses of suppress and budget, so this object must stay in place.
OverlayIrqSettings g_overlay_irq = {0, 0, 0, 0, 0, ~0ull, 0, 0, 0};

// Restarts the rate-limit count, so with ratelimit 4 the fourth check from here is the first to
// pass. The budget and CD-ROM settings are left alone.
void overlay_loader_set_irq_suppress(int on, u32 ratelimit) {
    g_overlay_irq.suppress = on != 0;
    g_overlay_irq.ratelimit = ratelimit;
    g_overlay_irq.calls = 0;
    g_overlay_irq.suppressed = 0;
}

// The suppressed count includes refusals by shadow mode, cdrom_only and the budget, counted since
// the last overlay_loader_set_irq_suppress.
void overlay_loader_get_irq_suppress(int *on, u32 *ratelimit, u64 *suppressed) {
    if (on) *on = g_overlay_irq.suppress;
    if (ratelimit) *ratelimit = g_overlay_irq.ratelimit;
    if (suppressed) *suppressed = g_overlay_irq.suppressed;
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }
}
