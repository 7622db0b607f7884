// The post-load probe. Idle it costs one comparison per frame. The two guest words it shows
// are peeked from RAM, so the probe never reads a device register (a read there can pop a
// FIFO or acknowledge an interrupt and change the run it watches).
#include "host/post_load_probe.h"

#include <cstdio>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "core/bios/vsync_query_hle.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"
#include "gpu/gpu_diag.h"
#include "gl/readback/gl_readback.h"
#include "gpu/gpu_display.h"
#include "host/host_pacing.h"
#include "host/host_test_seams.h"
#include "overlays/overlay_callbacks.h"

namespace {

// Watches the emulator for a fixed run of host frames and logs how its counters move. Arming reads
// a baseline through s_reader and opens the run; each step reads again, takes the differences from
// s_base, moves s_base forward and adds to the totals. A step in which the GP0 count stands still
// extends a stall and feeds two address histograms, printed and emptied when the stall ends. The
// last step dumps a stall still open and prints a summary. The state is file-level, so there is
// one run at a time and arming again restarts it.
constexpr int kSteps = 300;
constexpr int kHistogram = 8;

struct Histogram {
    u32 pc[kHistogram];
    u32 n[kHistogram];
    int used;
    // Once the table is full, a new address is dropped while the known ones go on counting, so the
    // list holds the first eight addresses met, not the eight most frequent.
    void count(u32 addr) {
        for (int i = 0; i < used; ++i)
            if (pc[i] == addr) {
                if (n[i] != 0xFFFFFFFFu) ++n[i];
                return;
            }
        if (used == kHistogram) return;
        pc[used] = addr;
        n[used++] = 1;
    }
    void dump(const char *kind, const char *label) const {
        if (used == 0) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", kind, label);
        // Entries come out in the order first seen, not by count. The two escaped bytes are the
        // UTF-8 multiplication sign.
        for (int i = 0; i < used; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", pc[i], n[i]);
        std::fputc('\n', stderr);
    }
};

int s_post_load_probe_left = 0;
int s_post_load_probe_i = 0;
PostLoadProbeCounters s_base{};
// Sums of the per-step differences, not last value minus first, so a counter set back by a restore
// does not reduce them.
u64 s_post_load_probe_swap_tot = 0, s_post_load_probe_skip_tot = 0, s_post_load_probe_dirty_tot = 0,
    s_post_load_probe_gp0_tot = 0;
int s_post_load_probe_stall_run = 0;
bool s_post_load_probe_in_stall = false;
Histogram s_stall{}, s_live{};
u64 s_host_time = 0;
PostLoadProbeReader s_reader = post_load_probe_read;
// The OpenGL presenter's present counters taken so far.
struct {
    u64 skip, swap, dirty;
} s_present_totals{};

// Differences of every counter field against the baseline (the largest chunk as it stands),
// the baseline then taking the current values. A restore puts some counters back (the guest
// cycles among them: a save-state load, the self-check's reload): a counter below its baseline
// counts nothing for this step, and the next step counts on from where it was put back. The
// forced-present count is the presenter's count since its last hand-over, so its difference
// keeps its sign.
PostLoadProbeCounters take_delta(const PostLoadProbeCounters &now) {
    constexpr size_t kWords = sizeof(PostLoadProbeCounters) / sizeof(u64);
    static_assert(sizeof(PostLoadProbeCounters) % sizeof(u64) == 0);
    PostLoadProbeCounters d;
    // The struct is walked as an array of u64, which holds only while every field is a u64. A new
    // field changes the size, so the build stops here until the number is updated.
    static_assert(sizeof(PostLoadProbeCounters) == 33 * sizeof(u64), "counters are u64 fields only");
    const u64 *a = reinterpret_cast<const u64 *>(&now);
    const u64 *b = reinterpret_cast<const u64 *>(&s_base);
    u64 *o = reinterpret_cast<u64 *>(&d);
    // With a baseline of 1000, a reading of 1500 gives 500. If a restore then puts the counter at
    // 400, that step gives 0, the baseline becomes 400, and a later 450 gives 50.
    for (size_t i = 0; i < kWords; ++i) o[i] = a[i] >= b[i] ? a[i] - b[i] : 0;
    // Replaces the loop's result, which would be 0 for a fall. From 3 to 1 the u64 subtraction
    // wraps, and the cast to int at printing brings back -2.
    d.force = now.force - s_base.force;
    d.adv_max = now.adv_max;
    s_base = now;
    return d;
}

// Gives 0 when the word cannot be peeked, so a 0 in the log does not tell an unreadable address
// from a stored zero.
s32 peek(u32 addr) {
    u32 v = 0;
    return psx_peek_word(addr, &v) ? static_cast<s32>(v) : 0;
}

}  // namespace

extern "C" {

// Both outputs are cleared first, so the CPU fields read as 0 when debug_cpu_ptr is null, and a 0
// address is then left out of the histograms.
void post_load_probe_read(PostLoadProbeCounters *c, PostLoadProbeSnapshot *s) {
    *c = PostLoadProbeCounters{};
    *s = PostLoadProbeSnapshot{};
    // The OpenGL presenter hands its present counters over and clears them: they add up here,
    // so that the step differences them like every other counter.
    u64 skip = 0, swap = 0, dirty = 0;
    s32 forced = 0;
    gl_renderer_present_probe_take(&skip, &swap, &dirty, &forced);
    s_present_totals.skip += skip;
    s_present_totals.swap += swap;
    s_present_totals.dirty += dirty;
    c->skip = s_present_totals.skip;
    c->swap = s_present_totals.swap;
    c->dirty = s_present_totals.dirty;
    // Going through s64 extends the sign: -1 is stored as all ones, so differences of such values
    // still cast back to the right int.
    c->force = static_cast<u64>(static_cast<s64>(forced));
    c->gp0 = gpu_get_gp0_count();
    c->vb_raise = g_vblank_raise_count;
    c->vb_deliver = g_vblank_deliver_count;
    c->vb_ack = g_vblank_ack_count;
    c->dirty_blocks = g_dirty_ram_blocks_run;
    c->dirty_insns = g_dirty_ram_insns_run;
    c->dirty_pumps = g_dirty_pump_count;
    c->stores = g_guest_store_count;
    psx_interrupt_check_path_diag(&c->chk[0], &c->chk[1], &c->chk[2], &c->chk[3], &c->chk[4], &c->chk[5]);
    c->cycles = psx_get_cycle_count();
    overlay_loader_get_ci_skip_diag(&c->ci[0], &c->ci[1], &c->ci[2], &c->ci[3], &c->ci[4], &c->ci[5]);
    c->adv_calls = g_plp_adv_calls;
    c->adv_sum = g_plp_adv_sum;
    c->adv_max = g_plp_adv_max_chunk;
    c->svc_calls = g_plp_svc_calls;
    c->idle_n = g_idle_skip_count;
    c->idle_cyc = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c->hz_n, &c->hz_cyc);

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s->fb_w = static_cast<u32>(info.width);
    s->fb_h = static_cast<u32>(info.height);
    s->fb_x = static_cast<u32>(info.display_x);
    s->fb_y = static_cast<u32>(info.display_y);
    s->disabled = info.disabled;
    s->depth24 = info.depth24;
    s->rect_dirty = info.width && info.height
                        ? gl_renderer_present_rect_dirty(info.display_x, info.display_y, info.width, info.height)
                        : 0;
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    s->cd_pending = cd.pending_active;
    s->cd_cmd = cd.pending_cmd;
    s->cd_delay = cd.pending_in;
    s->cd_read = cd.reading;
    s->cd_read_delay = cd.read_delay;
    s->xa = cdrom_xa_stream_active();
    s->wait = cdrom_savestate_cd_wait_active();
    s->boost = cdrom_savestate_boost_vblanks_remaining();
    s->irq_pc = psx_last_irq_check_pc();
    s->resume = psx_compiled_irq_resume_pc();
    s->func = g_debug_current_func_addr;
    s->store = g_debug_last_store_pc;
    s->idle_pc = g_idle_skip_last_pc;
    s->unit = overlay_loader_call_unit_depth();
    s->disp = g_psx_dispatch_depth;
    u64 checks = 0, entries = 0, reentry = 0;
    u32 dispatches = 0, in_exc = 0, cool = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cool, &entries, &reentry);
    s->exc = static_cast<int>(in_exc);
    s->cool = static_cast<int>(cool);
    s->istat = i_stat;
    s->imask = i_mask;
    // gpr[31] is the MIPS return address and gpr[28] the global pointer; cop0[12] and cop0[13] are
    // the status and cause registers.
    if (CPUState *cpu = debug_cpu_ptr) {
        s->live = cpu->pc;
        s->ra = cpu->gpr[31];
        s->tcb = psx_sched_current_tcb(cpu);
        s->sr = cpu->cop0[12];
        s->cause = cpu->cop0[13];
        s->gp9f8 = peek(cpu->gpr[28] + 0x9F8u);
        s->gpA48 = peek(cpu->gpr[28] + 0xA48u);
    }
}

// Arming and stepping share this reader, so it has to be set before arming; otherwise the first
// difference mixes two sources.
void post_load_probe_set_reader(PostLoadProbeReader reader) { s_reader = reader ? reader : post_load_probe_read; }
int post_load_probe_active(void) { return s_post_load_probe_left > 0; }

void post_load_probe_arm(void) {
    PostLoadProbeSnapshot snap;
    s_reader(&s_base, &snap);
    s_post_load_probe_left = kSteps;
    s_post_load_probe_i = 0;
    s_post_load_probe_swap_tot = s_post_load_probe_skip_tot = s_post_load_probe_dirty_tot = s_post_load_probe_gp0_tot = 0;
    s_post_load_probe_stall_run = 0;
    s_post_load_probe_in_stall = false;
    s_stall = Histogram{};
    s_live = Histogram{};
    s_host_time = host_clock_counter();
    // The largest device advance is the one seen while the probe runs.
    g_plp_adv_max_chunk = 0;
    g_plp_cycle_diag = 1;
}

void post_load_probe_stall_pc_dump(const char *label) { s_stall.dump("stall_pcs", label); }
void post_load_probe_live_pc_dump(const char *label) { s_live.dump("live_pcs", label); }

void post_load_probe_step(int turbo, int reached) {
    if (s_post_load_probe_left <= 0) return;
    ++s_post_load_probe_i;
    --s_post_load_probe_left;
    PostLoadProbeCounters now;
    PostLoadProbeSnapshot s;
    s_reader(&now, &s);
    // A vblank without a GP0 word is a stall; a count put back by a restore is none.
    const bool stalled = now.gp0 == s_base.gp0;
    // Has to come after the stall test, because it moves s_base to the new reading and the
    // comparison would then always hold. The difference could not serve as the test either: a GP0
    // count put back from 500 to 200 gives 0, the same as a real stall.
    const PostLoadProbeCounters d = take_delta(now);
    s_post_load_probe_swap_tot += d.swap;
    s_post_load_probe_skip_tot += d.skip;
    s_post_load_probe_dirty_tot += d.dirty;
    s_post_load_probe_gp0_tot += d.gp0;
    const u64 t = host_clock_counter(), freq = host_clock_frequency();
    // Host time since the previous step, or since arming for the first. With a clock of 1,000,000
    // ticks a second, 16,683 ticks give 16.68 ms; a frequency of 0 gives 0 instead of a division
    // by zero.
    const double host_ms = freq ? static_cast<double>(t - s_host_time) * 1000.0 / static_cast<double>(freq) : 0.0;
    s_host_time = t;

    if (stalled) {
        ++s_post_load_probe_stall_run;
        s_post_load_probe_in_stall = true;
        // The resume address stands in when the interrupt-check address is 0. The function address
        // goes into the same table, so one stalled step can add two counts and the sum can exceed
        // the number of stalled vblanks.
        const u32 stall_pc = s.irq_pc ? s.irq_pc : s.resume;
        if (stall_pc) s_stall.count(stall_pc);
        if (s.func) s_stall.count(s.func);
        if (s.live) s_live.count(s.live);
    } else if (s_post_load_probe_in_stall) {
        // The registers shown are those of the first step after the stall; the stalled addresses
        // are in the two histograms, which have to be dumped before they are emptied below.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     s_post_load_probe_i, s_post_load_probe_stall_run, s.irq_pc, s.resume, s.func, s.live, s.ra, s.unit,
                     s.disp);
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        s_post_load_probe_in_stall = false;
        s_post_load_probe_stall_run = 0;
        s_stall = Histogram{};
        s_live = Histogram{};
    }
    const int i = s_post_load_probe_i;
    // Stalled steps are all printed; of the others the first 32, then every 30th (#60, #90 and on)
    // and the last, which keeps a smooth run short in the log.
    if (stalled || i <= 32 || i % 30 == 0 || s_post_load_probe_left == 0) {
        using ull = unsigned long long;
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
            "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
            "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
            "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
            "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
            "hz(n=%llu cyc=%llu)\n",
            i, s.live, s.ra, s.irq_pc, s.resume, s.func, s.store, s.idle_pc, s.unit, s.disp, turbo, reached,
            ull(d.swap), ull(d.skip), ull(d.dirty), static_cast<int>(d.force), s.rect_dirty, s.fb_w, s.fb_h, s.fb_x,
            s.fb_y, s.disabled, s.depth24, ull(d.gp0), s.cd_pending, s.cd_cmd, s.cd_delay, s.cd_read, s.cd_read_delay,
            s.xa, s.wait, s.boost, s.exc, s.cool, s.istat, s.imask, ull(d.vb_raise), ull(d.vb_deliver), ull(d.vb_ack),
            s.tcb, s.gp9f8, s.gpA48, ull(d.dirty_blocks), ull(d.dirty_insns), ull(d.dirty_pumps), ull(d.stores), s.sr,
            static_cast<int>(s.sr & 1u), static_cast<int>((s.sr >> 10) & 1u), s.cause, ull(d.cycles), host_ms,
            ull(d.chk[0]), ull(d.chk[1]), ull(d.chk[2]), ull(d.chk[3]), ull(d.chk[4]), ull(d.chk[5]), ull(d.ci[0]),
            ull(d.ci[1]), ull(d.ci[2]), ull(d.ci[3]), ull(d.ci[4]), ull(d.ci[5]), ull(d.adv_calls), ull(d.adv_sum),
            static_cast<unsigned>(d.adv_max), ull(d.svc_calls), ull(d.idle_n), ull(d.idle_cyc), ull(d.hz_n), ull(d.hz_cyc));
    }
    if (s_post_load_probe_left > 0) return;
    // A stall that is still open has had no STALL_END line, so its histograms are dumped here.
    // They stay filled until the next arming, so the dump functions still work after the run.
    if (s_post_load_probe_in_stall) {
        post_load_probe_stall_pc_dump("done-still-stalled");
        post_load_probe_live_pc_dump("done-still-stalled");
    }
    // Lowers the flag raised at arming. An early return above skips this, so the run has to be
    // stepped to its end for it to happen here.
    g_plp_cycle_diag = 0;
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                 s_post_load_probe_i, static_cast<unsigned long long>(s_post_load_probe_swap_tot),
                 static_cast<unsigned long long>(s_post_load_probe_skip_tot),
                 static_cast<unsigned long long>(s_post_load_probe_dirty_tot),
                 static_cast<unsigned long long>(s_post_load_probe_gp0_tot));
}

}  // extern "C"
