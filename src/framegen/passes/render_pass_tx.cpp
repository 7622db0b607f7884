// Render-pass transactions. render_transaction carries every pass through one sequence: check
// the request and whether passes may run now, open the GL side, checkpoint, optionally hash,
// freeze guest time under the cycle watchdog, run the caller's guest span under a setjmp
// escape, close the GL side (capture or discard), restore, optionally verify, account.
//
// The watchdog and the device-read guard leave the guest callback by longjmp to the frame of
// render_transaction, as the core's own escapes do. Nothing between render_transaction and the
// guest callback may own a resource by RAII or hold a lock: the interpreter and dispatch paths
// keep to this, and so must every callback.
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/check/lockstep.h"
#include "core/cpu/exceptions.h"
#include "core/gte/gte_projection.h"
#include "core/time/cycles.h"
#include "util/number_reader.h"
#include "devices/dma/dma.h"
#include "core/debug_hooks.h"
#include "framegen/fg_settings.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/openxr.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/render_pass_tx.h"
#include "framegen/render_pass.h"
#include "core/bus/bus.h"
#include "core/dispatch/dispatch.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"
#include "present/presentation_fast_forward.h"
#include "savestate/netplay.h"
#include "savestate/selfcheck.h"
#include "widescreen/ws_local_view.h"

namespace {

// ---- the GL side, until the OpenGL renderer provides it -----------------------------------------

// No usable GL surface (1), or refused by the debug switch (2).
int gl_unavailable() { return gl_renderer_pass_forced_refuse() ? 2 : 1; }
int gl_begin_refused(u16, u16, u16, u16, int, u32, int) { return 0; }
int gl_stereo_begin_refused(u16, u16, u16, u16, int) { return 0; }
int gl_local_begin_refused(u16, u16, u16, u16) { return 0; }
int gl_end(u32, int) { return 0; }
int gl_stereo_end(int, int) { return 0; }
int gl_local_end(int) { return 0; }
u64 gl_no_leaks() { return 0; }
int gl_vram_same() { return 1; }
void gl_diag(PSXRenderPassBeginDiag *out) {
    if (!out) return;
    *out = PSXRenderPassBeginDiag{};
    out->reason = "gl_unavailable";
    out->status = 1;
}
void gl_cost(u64) {}
void gl_nothing() {}

// Positional initialisers: the order must match the fields of RenderPassGlOps. The three
// gl_unavailable slots give a nonzero status, so transaction_status turns a request away before
// the refusing begin entries are reached.
const RenderPassGlOps kNoGl = {gl_begin_refused, gl_end,         gl_stereo_begin_refused, gl_stereo_end,
                               gl_local_begin_refused, gl_local_end, gl_unavailable,   gl_unavailable,
                               gl_unavailable,   gl_no_leaks,    gl_vram_same,            gl_diag,
                               gl_cost,          gl_nothing};
RenderPassGlOps s_gl = kNoGl;

// ---- transaction state ----------------------------------------------------------------------------

PSXRenderPassStats s_stats;
// The attempt in progress; refuse and the device-read guard copy it whole into
// s_stats.last_failure, so its fields must be filled in before that copy.
PSXRenderPassAttempt s_attempt;
PSXCycleFreezeState s_freeze;
std::jmp_buf s_abort_jmp;
// Nonzero while s_abort_jmp may be jumped to. Both guards clear it before jumping, so one pass
// cannot take the escape twice.
volatile int s_abort_armed = 0;
CPUState *s_pass_cpu = nullptr;
u8 s_nesting = 0, s_device_read_fault = 0, s_local_scope = 0, s_open_generation = 0;
u64 s_plan_serial = 0;
u32 s_plan_period = 0;
// With the three values below, this describes the machine as the last restore left it;
// render_transaction compares them to decide whether the next begin may reuse earlier work.
int s_restored_valid = 0;
u64 s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
// -1 means the environment has not been read yet; verify_on caches 0 or 1 here.
int s_verify = -1;
s64 s_watchdog_limit = -1;
RenderPassStereoEyes s_stereo{};
int s_netplay_allowed = 0;

constexpr u64 kDefaultWatchdog = 8000000;
constexpr u32 kFaultLimit = 8;

// Nanoseconds on the steady clock, which never runs backwards, so differences between two readings
// cannot underflow. kMsPerTick turns them into milliseconds: 2500000 ticks are 2.5 ms.
u64 ticks_now() {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
constexpr double kMsPerTick = 1e-6;

// An unset or empty variable, or one whose first character is '0', leaves verification off; the
// answer is kept until render_pass_forget_env.
bool verify_on() {
    if (s_verify < 0) {
        const char *v = platform_env_get("PSX_RENDER_PASS_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify != 0;
}

// The bounds passed to the reader are 1000 and 7999999, so the variable can shorten the limit but
// not lengthen it; text that is refused leaves the default of 8000000 in place.
u64 watchdog_cycles() {
    if (s_watchdog_limit < 0) {
        s_watchdog_limit = static_cast<s64>(kDefaultWatchdog);
        if (const char *v = platform_env_get("PSX_RENDER_PASS_WATCHDOG")) {
            // The whole text a decimal number (blanks before it allowed, as C reads them).
            const NumRead<s64> n = num_read<s64>(v, NumRule{.skip_space = true}, 1000, static_cast<s64>(kDefaultWatchdog) - 1);
            if (n.ok()) {
                s_watchdog_limit = n.value;
                std::fprintf(stderr, "quillmere: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                             static_cast<unsigned long long>(n.value));
            }
        }
    }
    return static_cast<u64>(s_watchdog_limit);
}

// Called on the guest's stack when the frozen pass uses up its cycles. The counts are made first
// because the longjmp does not return here; watchdog_fired stays set so that render_transaction
// can name the cause after the restore.
void watchdog_overrun(u64) {
    ++s_stats.watchdog;
    s_stats.watchdog_fired = 1;
    if (s_stats.watchdog <= 4 && s_pass_cpu)
        std::fprintf(stderr, "quillmere: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    if (s_abort_armed) {
        s_abort_armed = 0;
        std::longjmp(s_abort_jmp, 1);
    }
}

// Records one rolled-back pass. The abort detail is printed before it is cleared, and reporting
// stops after four faults while counting goes on.
void note_fault(const char *reason) {
    ++s_stats.aborted;
    const char *detail = render_pass_abort_detail();
    if (s_stats.aborted <= 4)
        std::fprintf(stderr, "quillmere: render pass rolled back (%s%s%s)\n", reason,
                     detail[0] ? "; restored skipped exits: " : "", detail);
    render_pass_abort_detail_clear();
    // The three counters are summed over the session, and leaks count individually: 5 leaks, 2
    // overruns and 1 device read make 8 and disable passes. From then on transaction_status
    // answers 3 until render_pass_reset_session clears the statistics.
    if (s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads >= kFaultLimit && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "quillmere: render passes disabled for this session after %u faults\n", kFaultLimit);
    }
    std::fflush(stderr);
}

// Maps a transaction kind to a status kind: -2 gives 2, either eye gives 1, and the render pass
// (-1) gives 0.
int status_kind_of(int kind) { return kind == -2 ? 2 : (kind == 0 || kind == 1) ? 1 : 0; }

// The result of pass_end is ignored, so a failed capture can turn a commit into a failure for
// stereo eyes and local views but not for a render pass.
int transaction_end(int kind, u32 alpha_q16, int commit) {
    if (kind == 0 || kind == 1) return s_gl.stereo_end(kind, commit);
    if (kind == -2) return s_gl.local_view_end(commit);
    s_gl.pass_end(alpha_q16, commit);
    return 1;
}

void refuse(const char *reason, u32 status) {
    s_attempt.reason = reason;
    s_attempt.status = status;
    s_stats.last_failure = s_attempt;
}

// A new attempt record: its number, the plan serial, the guest cycle and what the request says.
void begin_attempt(const PSXRenderPassRequest *request) {
    std::memset(&s_attempt, 0, sizeof s_attempt);
    s_attempt.attempt = s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_get_cycle_count();
    if (request) {
        s_attempt.struct_size = request->struct_size;
        // Sixteen bytes cover the two u32 and four u16 fields (4 + 4 + 8). For a shorter request
        // just the size is recorded, and the other fields stay zero.
        if (request->struct_size >= 16) {
            s_attempt.alpha_q16 = request->alpha_q16;
            s_attempt.x = request->x;
            s_attempt.y = request->y;
            s_attempt.w = request->w;
            s_attempt.h = request->h;
        }
    }
}

// Moving average in which a new sample weighs a tenth: old 10 and sample 20 give 11. While the
// average is still 0 the sample is taken as it is, so the figure does not creep up from zero.
double average(double old, double sample) { return old > 0.0 ? old * 0.9 + sample * 0.1 : sample; }

// Addresses are compared as physical ones with both ends included. 0x1F801810, for example, falls
// between the second and third ranges and is not matched.
bool uncheckpointed(u32 phys) {
    return (phys >= 0x1F801040u && phys <= 0x1F80105Fu) || (phys >= 0x1F801800u && phys <= 0x1F801803u) ||
           (phys >= 0x1F801820u && phys <= 0x1F801827u) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu);
}

}  // namespace

extern "C" {

void render_pass_set_gl_ops(const RenderPassGlOps *ops) { s_gl = ops ? *ops : kNoGl; }

// Outside a pass, or for an address not in the table, it answers 1 without side effects. Inside
// one, it does not return while the escape is armed; otherwise it answers 0, and the fault flag
// still keeps the pass from committing.
int render_pass_mmio_read_allowed(u32 address, u32 width) {
    if (!g_psx_render_pass_active || !uncheckpointed(address)) return 1;
    s_device_read_fault = 1;
    ++s_stats.device_reads;
    s_stats.last_device_read = address;
    s_stats.last_device_read_width = width;
    if (s_stats.device_reads <= 4 && s_pass_cpu)
        std::fprintf(stderr, "quillmere: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     address, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    s_attempt.reason = "device_read";
    // Copied here because the rollback path in render_transaction calls note_fault, not refuse,
    // and so would not record this failure itself.
    s_stats.last_failure = s_attempt;
    if (s_abort_armed) {
        s_abort_armed = 0;
        std::longjmp(s_abort_jmp, 1);
    }
    return 0;
}

// The first condition that holds decides the answer, so a disabled session reports 3 even when the
// GL side is missing too. Codes 1 and 2 come from the GL table.
int transaction_status(int sk) {
    if (s_stats.disabled) return 3;
    const int netplay = psx_netplay_active();
    // Local views need a netplay session, whereas the other kinds are refused during one unless
    // s_netplay_allowed is set.
    if (sk == 2 && !netplay) return 4;
    if (sk != 2 && netplay && !s_netplay_allowed) return 4;
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode ||
        g_ls_replay_active)
        return 4;
    if (psx_presentation_fast_forward()) return 5;
    if (sk == 2 && psx_netplay_local_view_shed()) return 5;
    const int gl = sk == 1 ? s_gl.stereo_unavailable() : sk == 2 ? s_gl.local_view_unavailable() : s_gl.pass_unavailable();
    if (gl) return gl;
    // s_nesting keeps passes from nesting, which the single s_freeze, s_abort_jmp and s_pass_cpu
    // could not support: an inner pass would overwrite the outer one's escape target.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
    return 0;
}

// Returns 1 when the span succeeded without a leak or device fault, the GL side closed
// successfully and, for an eye, verification found no mismatch. Once the freeze has begun, normal
// return and abort both go through the same close and restore steps below.
int render_transaction(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderPassCallback callback, void *user,
                       int kind) {
    ++s_stats.pass_attempts;
    begin_attempt(request);
    const int sk = status_kind_of(kind);
    const bool stereo = kind == 0 || kind == 1;
    if (!cpu || !request || !callback || request->struct_size < 16 || request->w == 0 || request->h == 0 ||
        (kind == -1 && (request->alpha_q16 < 1 || request->alpha_q16 > 65535))) {
        ++s_stats.argument_refused;
        refuse("arguments", static_cast<u32>(transaction_status(sk)));
        return 0;
    }
    if (const int st = transaction_status(sk)) {
        ++s_stats.status_refused;
        refuse("status", static_cast<u32>(st));
        return 0;
    }
    // Cycles still held back by compiled code are booked first, so the freeze, the reuse test and
    // the attempt record start from a settled count; guest_cycle is therefore read again.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    s_attempt.guest_cycle = psx_get_cycle_count();
    const u64 t0 = ticks_now();

    const bool open_generation = kind == -1 && s_open_generation;
    // Reuse is ruled out for a local view and for the render pass that opens a generation.
    // Otherwise plan, cycle and store count must all equal those noted after the last restore: two
    // passes at cycle 1000 under one plan may share, but a single guest store between them
    // prevents it.
    const bool reuse = ((kind != -2) != open_generation) && s_restored_valid && s_restored_plan == s_plan_serial &&
                       s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count;
    const u16 x = request->x, y = request->y, w = request->w, h = request->h;
    const int begun = stereo        ? s_gl.stereo_begin(x, y, w, h, reuse ? 1 : 0)
                      : kind == -2 ? s_gl.local_view_begin(x, y, w, h)
                                   : s_gl.pass_begin(x, y, w, h, open_generation ? 1 : 0, s_plan_period, reuse ? 1 : 0);
    if (!begun) {
        s_gl.begin_diag(&s_attempt.gl);
        ++s_stats.begin_refused;
        refuse(s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin", s_attempt.gl.status);
        return 0;
    }
    // Cleared once the begin has succeeded, so a refused begin leaves the generation open for the
    // next attempt.
    s_open_generation = 0;
    // The leak counter is cumulative; this baseline lets the check after the span count this
    // pass's leaks alone.
    const u64 leaks0 = s_gl.pass_leaks();

    // The GL side is already open here, so a failed checkpoint must close it with a discard before
    // returning. Diagnostics and status are read before that close.
    if (!checkpoint_save(cpu)) {
        s_gl.begin_diag(&s_attempt.gl);
        ++s_stats.checkpoint_refused;
        const u32 st = static_cast<u32>(transaction_status(sk));
        transaction_end(kind, 0, 0);
        const char *step = render_pass_checkpoint_failure();
        refuse(step ? step : "checkpoint", st);
        return 0;
    }
    const bool verify = verify_on();
    // Hashed after the checkpoint and before any guest code runs, so that the hash taken after the
    // restore can be compared with it.
    const u64 hash0 = verify ? state_hash(cpu) : 0;
    const u64 t1 = ticks_now();
    s_nesting = 1;
    s_device_read_fault = 0;
    const u64 c0 = psx_get_cycle_count();
    if (stereo) {
        s_stereo.eye_cycles[kind] = c0;
        s_stereo.eye_hashes[kind] = hash0;
    }
    psx_cycle_freeze_begin(&s_freeze, watchdog_cycles(), watchdog_overrun);
    if (kind == -2) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    // The escape target of the watchdog and the device-read guard (see the opening comment:
    // no RAII owner may live between here and the guest callback).
    volatile int ok = 0;
    // setjmp gives 0 on the direct call and 1 when a guard jumps back. ok is volatile because C
    // and C++ leave an ordinary local changed after setjmp indeterminate after the jump; the other
    // locals used later were set beforehand and keep their values.
    if (setjmp(s_abort_jmp) == 0) {
        s_pass_cpu = cpu;
        s_abort_armed = 1;
        ok = callback(cpu, user, request->alpha_q16) != 0 ? 1 : 0;
        // Disarmed as soon as the span is over, so a later overrun or device read is counted and
        // returns instead of jumping back into the abort branch.
        s_abort_armed = 0;
        if (!ok) ++s_stats.discarded;
        if (verify && !nesting_balanced()) {
            ++s_stats.verify_mismatch;
            std::fprintf(stderr, "quillmere: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            if (stereo) ok = 0;
        }
    } else {
        // The jump skipped the guest's normal exits, so pending cycles are booked here and the
        // unbalanced nesting is described. The text is copied into the statistics now because
        // note_fault clears it.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        if (nesting_describe(s_freeze.bb_defer) > 0) ++s_stats.nesting_repairs;
        std::snprintf(s_stats.last_abort_detail, sizeof s_stats.last_abort_detail, "%s", render_pass_abort_detail());
        ok = 0;
    }
    // Must be read before the restore and the end of the freeze, while the count still shows what
    // the span consumed.
    s_stats.guest_cycles_last = psx_get_cycle_count() - c0;
    if (stereo) {
        GteRenderView view{};
        gte_render_view_get(&view);
        s_stereo.eye_view[kind][0] = view.x;
        s_stereo.eye_view[kind][1] = view.y;
        s_stereo.eye_view[kind][2] = view.z;
    }
    const u64 t2 = ticks_now();
    s_pass_cpu = nullptr;

    const u64 leaks = s_gl.pass_leaks();
    bool commit = false;
    // Any leak discards the pass even if the callback succeeded: a counter going from 10 to 13
    // adds 3 to vram_leaks and commit stays false.
    if (leaks > leaks0)
        s_stats.vram_leaks += leaks - leaks0;
    else
        commit = ok && !s_device_read_fault;
    const int ended = transaction_end(kind, commit ? request->alpha_q16 : 0, commit ? 1 : 0);
    int result = commit && ended ? 1 : 0;
    if (stereo && !ended) s_stereo.last_failure = "eye_capture";

    const u64 t3 = ticks_now();
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);
    // The machine is put back while time is still frozen, and s_nesting is dropped last, so no
    // other pass can start until both steps are done.
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_freeze);
    s_nesting = 0;

    // A committed local view is the one outcome that does not offer its restored state for reuse.
    s_restored_valid = (result == 0 || kind != -2) ? 1 : 0;
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_get_cycle_count();
    s_restored_stores = g_guest_store_count;

    const u64 t4 = ticks_now();
    s_stats.avg_begin_ms = average(s_stats.avg_begin_ms, static_cast<double>(t1 - t0) * kMsPerTick);
    s_stats.avg_guest_ms = average(s_stats.avg_guest_ms, static_cast<double>(t2 - t1) * kMsPerTick);
    s_stats.avg_end_ms = average(s_stats.avg_end_ms, static_cast<double>(t3 - t2) * kMsPerTick);
    s_stats.avg_restore_ms = average(s_stats.avg_restore_ms, static_cast<double>(t4 - t3) * kMsPerTick);

    if (verify) {
        const u64 hash1 = state_hash(cpu);
        ++s_stats.verify_checks;
        // A mismatch is counted for every kind, but it fails just the stereo eyes; a render pass
        // or local view keeps its result.
        if (hash1 != hash0 || !s_gl.verify_vram()) {
            ++s_stats.verify_mismatch;
            if (stereo) {
                result = 0;
                s_stereo.last_failure = "restore_verify";
            }
            if (s_stats.verify_mismatch <= 8)
                std::fprintf(stderr, "quillmere: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             static_cast<unsigned long long>(hash0), static_cast<unsigned long long>(hash1));
        }
    }
    const u64 t5 = ticks_now();
    s_stats.last_pass_ms = static_cast<double>(t5 - t0) * kMsPerTick;
    s_stats.avg_pass_ms = average(s_stats.avg_pass_ms, s_stats.last_pass_ms);

    if (kind == -1) s_gl.note_cost(t5 - t0);
    // A committed local view leaves early, after clearing the netplay side's local-view state; it
    // is counted in local_views, not in passes.
    if (kind == -2 && result) {
        ++s_stats.local_views;
        psx_netplay_local_view_clear();
        s_stats.watchdog_fired = 0;
        return 1;
    }
    // At most one fault is noted per pass, with a leak taking precedence over the watchdog and
    // that over a device read. A callback that answered 0 or a failed capture matches none of
    // these and does not count as a fault.
    if (result) {
        ++s_stats.passes;
    } else if (leaks > leaks0) {
        note_fault("VRAM write outside the pass rect");
    } else if (s_stats.watchdog_fired) {
        note_fault("guest-cycle watchdog");
    } else if (s_device_read_fault) {
        note_fault("read from an uncheckpointed device");
    }
    s_stats.watchdog_fired = 0;
    // Presents are serviced after the restore and the accounting, whether or not the render pass
    // committed.
    if (kind == -1) s_gl.service_presents();
    return result;
}

void render_pass_get_stats(PSXRenderPassStats *out) {
    if (!out) return;
    *out = s_stats;
    // Dropped writes are counted in a separate array, so they are merged into the caller's copy
    // here.
    for (int i = 0; i < 6; ++i) out->dropped[i] = g_render_pass_dropped_writes[i];
}

// Zeroing the statistics also lifts the disabled state, and netplay permission falls back to off.
// The plan serial and the cached environment settings are kept.
void render_pass_reset_session(void) {
    s_netplay_allowed = 0;
    std::memset(&s_stats, 0, sizeof s_stats);
    for (u64 &d : g_render_pass_dropped_writes) d = 0;
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    std::memset(&s_attempt, 0, sizeof s_attempt);
    s_stereo = RenderPassStereoEyes{};
    render_stereo_reset();
    gl_renderer_stereo_reset();
    gl_renderer_pass_set_flip_shown(0);
}

// The new serial no longer matches s_restored_plan, so the first pass of a plan cannot reuse an
// earlier plan's state.
void render_pass_note_plan(u32 period) {
    ++s_plan_serial;
    s_plan_period = period;
    s_open_generation = 1;
}

void render_pass_clear_open_generation(void) { s_open_generation = 0; }

void render_pass_note_plan_counts(u32 wanted, u32 planned) {
    s_stats.wanted += wanted;
    if (planned) {
        ++s_stats.plans;
        s_stats.planned += planned;
    } else if (wanted) {
        ++s_stats.refused;
    }
}

RenderPassStereoEyes *render_pass_stereo_eyes(void) { return &s_stereo; }

void render_pass_stereo_pair_begin(void) {
    ++s_plan_serial;
    s_stereo = RenderPassStereoEyes{};
}

int render_pass_verify_on(void) { return verify_on() ? 1 : 0; }

void render_pass_note_local_attempt(void) { ++s_stats.local_attempts; }

// pass_attempts is not raised here, so the record carries the number of the latest transaction.
void render_pass_refuse_local_arguments(const PSXRenderPassRequest *request) {
    begin_attempt(request);
    ++s_stats.argument_refused;
    refuse("arguments", static_cast<u32>(transaction_status(2)));
}

void render_pass_note_span(int ok) {
    if (ok)
        ++s_stats.spans;
    else
        ++s_stats.span_failures;
}

int psx_mod_set_render_pass_netplay(int on) {
    s_netplay_allowed = on != 0 ? 1 : 0;
    return 1;
}

int render_pass_netplay_enabled(void) { return s_netplay_allowed; }

int psx_mod_local_view_scope(void) { return s_local_scope; }

// Both caches return to -1, which makes verify_on and watchdog_cycles read the environment again
// on their next call.
void render_pass_forget_env(void) {
    s_verify = -1;
    s_watchdog_limit = -1;
}
}
