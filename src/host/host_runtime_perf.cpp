/*
 * Measures where host time goes and prints it as text lines on standard output. runtime_perf_frame
 * drives it once per frame: it steps the frame report, which has its own switch, and then, with
 * diagnostics on, a single benchmark window and a periodic cadence line. The runtime_perf_add
 * functions collect clock ticks in running totals between those calls, and runtime_perf_frame_end
 * marks where the next stretch of guest work begins. Each report keeps a copy of the totals and
 * prints the differences from it, so the totals are not cleared when a line is printed. Settings
 * are read from the environment at the first frame and again after runtime_perf_reset.
 */
#include "host/host_runtime_perf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/debug_hooks.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/trace/audio_trace.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "framegen/fg_settings.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_renderer.h"
#include "host/host_audio.h"
#include "host/host_pacing.h"
#include "host/host_test_seams.h"
#include "host/internal_resolution.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"
#include "present/rt_ring.h"

extern "C" {
// Pacer wait in clock ticks, collected even with diagnostics off because the frame report works
// without them.
u64 g_frame_report_wait_ticks = 0;
}

namespace {

using ull = unsigned long long;

// Frames are the host frames run (g_host_frames_run), which a self-check replay does not set
// back: every rate and "+" figure here is a difference of counters that only grow.
struct Snapshot {
    // guest_work, pacer, autocapture and provider_poll are running totals in the same clock ticks
    // as counter.
    u64 counter, frames_run, guest_work, pacer, autocapture, provider_poll, dirty_insns, dirty_dispatches;
    u64 native, interp, stale, shadow_calls, shadow_divs;
    // A value and not a count: the report prints it as it stands, without a difference.
    u32 shadow_first;
    u32 loads, invalidations, unregistered, revalidations;
    u32 capture_triggers;
    // Also printed as it stands, unlike the counts around it.
    u64 capture_last_dispatch_delta;
    int capture_overlays;
};

// The periodic report's own counters beside the snapshot: audio, GL uploads, overlay loads.
struct CadenceCounters {
    u64 spu_frames, underruns, overflows;
    GlRuntimeUploadDiag upload;
    u64 load_wall_us;
};

// Everything the diagnostics remember, in one object, so that assigning a fresh one resets them.
// frequency starts at 1 so that ms() cannot divide by zero, and a frame_end of 0 means no frame
// end has been marked yet.
struct RuntimePerf {
    bool initialised = false, enabled = false;
    u32 interval = 5000;
    u64 frequency = 1, frame_end = 0, guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
    bool bench_on = false, bench_started = false, bench_done = false;
    u64 bench_start = 0, bench_end = 0;
    Snapshot bench{};
    bool cadence_started = false;
    Snapshot last{};
    CadenceCounters last_cadence{};
};
RuntimePerf g_runtime_perf;

// PSX_FRAME_REPORT_MS: a line of frame rates and busy shares every interval.
struct FrameReport {
    int interval = -1;  // ms; -1 until read, 0 off
    // The rates count host frames run (g_host_frames_run); the line shows the frame count.
    u64 first_ms = 0, last_ms = 0, first_frames_run = 0, last_frames_run = 0, last_counter = 0, last_wait = 0;
    // The render thread's queue wait and busy totals (ns) and frame generation's counts.
    u64 last_queue_ns = 0, last_busy_ns = 0, last_generated = 0, last_real = 0;
};
FrameReport g_frame_report;

// The render thread's totals the frame report differences: the producer's waits on the queue
// (frames ahead and a full ring) and the render thread's busy time, in ns.
struct RenderThreadTotals {
    // False while the render thread is not running, in which case the report shows its busy share
    // as 0.
    bool reporting;
    u64 queue_ns, busy_ns;
};

// Adds both reasons the producer waits into one figure, since either way the emulation is standing
// still.
RenderThreadTotals render_thread_totals() {
    RtStats st{};
    rt_get_stats(&st);
    return RenderThreadTotals{st.running != 0, st.frames_ahead_wait_ns + st.ring_full_wait_ns, st.render_busy_ns};
}

// Digits only and nothing after them; a number past 64 bits is the largest there is.
bool whole_number(std::string_view text, u64 *out) {
    // Requires a digit first, so a sign, a space or an empty text is refused before the number
    // reader sees it.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    const NumRead<u64> v = num_read<u64>(text, kNumDec);
    if (!v.is_number()) return false;
    *out = v.value;
    return true;
}
// An unset variable arrives as null and counts as no number.
bool whole_number(const char *text, u64 *out) { return text && whole_number(std::string_view(text), out); }

// Copies the running totals at one moment. Two snapshots subtracted give the figures of the time
// between them.
Snapshot snapshot() {
    Snapshot s{};
    s.counter = host_clock_counter();
    s.frames_run = g_host_frames_run;
    s.guest_work = g_runtime_perf.guest_work;
    s.pacer = g_runtime_perf.pacer;
    s.autocapture = g_runtime_perf.autocapture;
    s.provider_poll = g_runtime_perf.provider_poll;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    // These locals take results the loader hands out but the snapshot does not keep.
    s32 dlls = 0, dlls_again = 0;
    u32 selfmod_pc = 0, selfmod_addr = 0, selfmod_size = 0;
    overlay_loader_get_counters(&dlls, &s.invalidations, &s.unregistered, &s.native, &s.interp, &s.stale, &selfmod_pc,
                                &selfmod_addr, &selfmod_size, &dlls_again, &s.revalidations);
    s.loads = static_cast<u32>(dlls);
    overlay_loader_get_shadow_summary(&s.shadow_calls, &s.shadow_divs, &s.shadow_first);
    int enabled = 0;
    overlay_autocapture_get_status(&enabled, &s.capture_triggers, &s.capture_last_dispatch_delta);
    s.capture_overlays = overlay_capture_count();
    return s;
}

CadenceCounters cadence_counters() {
    CadenceCounters c{};
    AudioTraceStats a{};
    audio_trace_get_stats(&a);
    c.spu_frames = a.frames[0];
    psx_audio_out_stats(nullptr, nullptr, &c.underruns, &c.overflows, nullptr, nullptr, nullptr);
    gl_renderer_runtime_diag(&c.upload);
    // The longest and latest load times are dropped here, because they cannot be differenced.
    // cadence_report asks for them again when it prints.
    u64 max_us = 0, last_us = 0;
    overlay_loader_get_load_timing(&c.load_wall_us, &max_us, &last_us);
    return c;
}

// Converts whole seconds and the remainder separately, so a large counter does not overflow when
// multiplied by 1000. At 10,000,000 ticks per second, 25,000,000 ticks give 2000 + 500 = 2500 ms.
u64 counter_ms(u64 counter) {
    const u64 f = host_clock_frequency() ? host_clock_frequency() : 1;
    return counter / f * 1000 + counter % f * 1000 / f;
}

// Stores the totals the next report subtracts. It runs at the first step and after each printed
// line.
void frame_report_take(FrameReport &fr, u64 now, u64 now_ms) {
    fr.last_ms = now_ms;
    fr.last_frames_run = g_host_frames_run;
    fr.last_counter = now;
    fr.last_wait = g_frame_report_wait_ticks;
    const RenderThreadTotals rt = render_thread_totals();
    fr.last_queue_ns = rt.queue_ns;
    fr.last_busy_ns = rt.busy_ns;
    gl_renderer_frame_gen_counts(&fr.last_generated, &fr.last_real);
}

// The first call reads the setting and takes the starting totals without printing rates. Later
// calls print once the interval has passed.
void frame_report_step() {
    FrameReport &fr = g_frame_report;
    const u64 now = host_clock_counter();
    if (fr.interval < 0) {
        // Set to off before reading, so a missing, invalid or zero setting is not looked up again
        // on each frame.
        fr.interval = 0;
        u64 v = 0;
        // A number beyond what the interval holds is the longest interval, not none.
        if (whole_number(platform_env_get("PSX_FRAME_REPORT_MS"), &v) && v > 0)
            fr.interval = static_cast<int>(std::min<u64>(v, 0x7FFFFFFF));
        // The first values stay fixed for the whole run and give avg_fps, while the last values
        // move on with each line.
        fr.first_ms = counter_ms(now);
        fr.first_frames_run = g_host_frames_run;
        frame_report_take(fr, now, fr.first_ms);
        if (fr.interval) std::printf("quillmere: frame report every %d ms\n", fr.interval);
        return;
    }
    if (fr.interval == 0) return;
    const u64 now_ms = counter_ms(now);
    // Checked once per frame, so a line can come later than the interval. The rates divide by the
    // time really passed, not by the setting.
    if (now_ms - fr.last_ms < static_cast<u64>(fr.interval)) return;
    const double f = static_cast<double>(host_clock_frequency() ? host_clock_frequency() : 1);
    const double wall = static_cast<double>(now - fr.last_counter) / f;
    const double span_s = static_cast<double>(now_ms - fr.last_ms) / 1000.0;
    const double total_s = static_cast<double>(now_ms - fr.first_ms) / 1000.0;
    // Rates per second over the real span: 300 frames in 5000 ms give 60.0. A span of zero gives 0
    // instead of a division by zero.
    auto per_s = [span_s](u64 n) { return span_s > 0 ? static_cast<double>(n) / span_s : 0.0; };
    const double fps = per_s(g_host_frames_run - fr.last_frames_run);
    const double avg_fps = total_s > 0 ? static_cast<double>(g_host_frames_run - fr.first_frames_run) / total_s : 0.0;
    // The emulation is idle while the pacer waits and while it waits on the render thread's queue.
    const RenderThreadTotals rt = render_thread_totals();
    // Brings two units to seconds: pacer waits are clock ticks, queue waits are nanoseconds.
    const double wait_s = static_cast<double>(g_frame_report_wait_ticks - fr.last_wait) / f +
                          static_cast<double>(rt.queue_ns - fr.last_queue_ns) / 1e9;
    // The share of wall time not spent waiting. With 5 s of wall time, 1.5 s in the pacer and 0.5
    // s on the queue, it is 60%.
    const double emu_busy = wall > 0 ? (1.0 - wait_s / wall) * 100.0 : 0.0;
    const double render_busy =
        rt.reporting && wall > 0 ? static_cast<double>(rt.busy_ns - fr.last_busy_ns) / 1e9 * 100.0 / wall : 0.0;
    u64 generated = 0, real = 0;
    gl_renderer_frame_gen_counts(&generated, &real);
    DynresStepStats st{};
    gl_renderer_dynres_stats(&st);
    std::printf("quillmere: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                ull(s_frame_count), ull(now_ms - fr.first_ms), fps, avg_fps, emu_busy, render_busy, st.level,
                dynres_last_load(), per_s(generated - fr.last_generated), per_s(real - fr.last_real));
    std::fflush(stdout);
    // The next interval starts at the time read at the top of this step, so the time spent
    // printing falls into it.
    frame_report_take(fr, now, now_ms);
}

// Runs at the first runtime_perf_frame. When the diagnostics are off it stops early, and the other
// settings are neither read nor reported.
void init() {
    RuntimePerf &r = g_runtime_perf;
    r.initialised = true;
    r.enabled = platform_env_flag_on("PSX_RUNTIME_PERF_DIAG") != 0;
    if (!r.enabled) return;
    r.frequency = host_clock_frequency() ? host_clock_frequency() : 1;
    // Set but empty is no number either: it is reported like any other.
    if (const char *ms = platform_env_get("PSX_RUNTIME_PERF_DIAG_MS")) {
        u64 v = 0;
        // Keeps the interval between 250 ms and ten minutes: 100 becomes 250 and 700000 becomes
        // 600000. Text that is no number leaves the default of 5000.
        if (whole_number(ms, &v)) r.interval = static_cast<u32>(v < 250 ? 250 : v > 600000 ? 600000 : v);
        else
            std::fprintf(stderr, "quillmere: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", echo_value(ms).c_str());
    }
    if (const char *w = platform_env_get("PSX_BENCH_WINDOW")) {
        const char *colon = std::strchr(w, ':');
        u64 start = 0, end = 0;
        bool ok = colon != nullptr;
        if (ok) {
            // Both sides of the first colon must be digits alone, so "600:1200" is accepted, while
            // "600:", "600:1200:5" and "1200:600" are refused.
            ok = whole_number(std::string_view(w, static_cast<size_t>(colon - w)), &start) &&
                 whole_number(colon + 1, &end) && start >= 1 && end > start;
        }
        if (ok) {
            r.bench_on = true;
            r.bench_start = start;
            r.bench_end = end;
        } else {
            std::fprintf(
                stderr,
                "quillmere: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                echo_value(w).c_str());
        }
    }
    std::printf("quillmere: runtime perf diagnostics enabled: interval=%u ms", r.interval);
    if (r.bench_on)
        std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(r.bench_start),
                    static_cast<unsigned long long>(r.bench_end));
    std::printf("\n");
    std::fflush(stdout);
}

// Turns clock ticks into milliseconds with the frequency that init stored.
double ms(u64 ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_runtime_perf.frequency); }

// Prints one line for the stretch between two frame counts. With 600:1200 the first snapshot is
// taken when the count is 600 and the line is printed when it is 1200.
void bench_window() {
    RuntimePerf &r = g_runtime_perf;
    if (!r.bench_on || r.bench_done) return;
    // Tests for the exact count, so a window whose start has already passed does not begin. If the
    // count comes back to the start before the end, the snapshot is taken again and the window
    // starts over.
    if (s_frame_count == r.bench_start) {
        r.bench = snapshot();
        r.bench_started = true;
        return;
    }
    if (s_frame_count != r.bench_end || !r.bench_started) return;
    const Snapshot now = snapshot(), &b = r.bench;
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                ull(r.bench_start), ull(r.bench_end), ull(now.frames_run - b.frames_run), ms(now.counter - b.counter),
                ms(now.guest_work - b.guest_work), ms(now.pacer - b.pacer), ms(now.autocapture - b.autocapture),
                ms(now.provider_poll - b.provider_poll), ull(now.dirty_insns - b.dirty_insns),
                ull(now.dirty_dispatches - b.dirty_dispatches), ull(now.native - b.native), ull(now.interp - b.interp),
                now.loads - b.loads, now.invalidations - b.invalidations, now.unregistered - b.unregistered,
                ull(now.stale - b.stale), now.revalidations - b.revalidations, now.capture_triggers - b.capture_triggers,
                now.capture_overlays - b.capture_overlays, ull(now.capture_last_dispatch_delta));
    std::fflush(stdout);
    // Makes the line a single one, even if the frame count reaches the end value again.
    r.bench_done = true;
}

// Prints rates for the time since the last line. The first call takes the starting totals and
// prints nothing.
void cadence_report() {
    RuntimePerf &r = g_runtime_perf;
    if (!r.cadence_started) {
        r.cadence_started = true;
        r.last = snapshot();
        r.last_cadence = cadence_counters();
        return;
    }
    const u64 now_counter = host_clock_counter();
    // Compares in clock ticks: 5000 ms at 10,000,000 ticks per second is 50,000,000 ticks. Reading
    // just the clock first spares the full snapshot on frames where no line is due.
    if (now_counter - r.last.counter < static_cast<u64>(r.interval) * r.frequency / 1000) return;
    const Snapshot now = snapshot(), &b = r.last;
    const CadenceCounters c = cadence_counters(), &bc = r.last_cadence;
    // Uses the counters inside the snapshots, so the rates cover the same span as the totals they
    // divide.
    const double secs = static_cast<double>(now.counter - b.counter) / static_cast<double>(r.frequency);
    auto rate = [secs](u64 d) { return secs > 0 ? static_cast<double>(d) / secs : 0.0; };
    // ms of performance-counter ticks (or of nanoseconds) per second.
    auto ms_per_s = [&](u64 ticks) { return secs > 0 ? ms(ticks) / secs : 0.0; };
    auto ns_ms_per_s = [&](u64 ns) { return secs > 0 ? static_cast<double>(ns) / 1e6 / secs : 0.0; };
    double fill_ms = 0.0, corr = 0.0;
    psx_audio_out_stats(&fill_ms, nullptr, nullptr, nullptr, &corr, nullptr, nullptr);
    u32 hot_pc = 0;
    u64 hot_count = 0;
    overlay_loader_take_hot_native(&hot_pc, &hot_count);
    // The maximum and the latest load time are printed as the loader gives them. Only load_wall is
    // the difference since the last line.
    u64 load_total = 0, load_max = 0, load_last = 0;
    overlay_loader_get_load_timing(&load_total, &load_max, &load_last);
    // The upload's fields named ticks are converted as nanoseconds, through ns_ms_per_s. ms_per_s
    // is for totals in host clock ticks.
    const GlRuntimeUploadDiag &u = c.upload, &bu = bc.upload;
    std::printf("quillmere: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
                "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu "
                "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
                "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
                rate(now.frames_run - b.frames_run), rate(c.spu_frames - bc.spu_frames), fill_ms, ull(c.underruns - bc.underruns),
                ull(c.overflows - bc.overflows), corr, rate(u.flushes - bu.flushes), rate(u.rects - bu.rects),
                rate(u.pixels - bu.pixels) / 1e6, ns_ms_per_s(u.convert_ticks - bu.convert_ticks),
                ns_ms_per_s(u.upload_ticks - bu.upload_ticks), ns_ms_per_s(u.blit_ticks - bu.blit_ticks),
                ms_per_s(now.guest_work - b.guest_work), ms_per_s(now.pacer - b.pacer),
                ms_per_s(now.autocapture - b.autocapture), ms_per_s(now.provider_poll - b.provider_poll),
                rate(now.dirty_insns - b.dirty_insns), rate(now.dirty_dispatches - b.dirty_dispatches),
                ull(now.native - b.native), ull(now.interp - b.interp), hot_pc, ull(hot_count), ull(now.shadow_calls - b.shadow_calls),
                ull(now.shadow_divs - b.shadow_divs), now.shadow_first,
                now.loads - b.loads, now.revalidations - b.revalidations,
                static_cast<double>(c.load_wall_us - bc.load_wall_us) / 1000.0, static_cast<double>(load_max) / 1000.0,
                static_cast<double>(load_last) / 1000.0, now.capture_triggers - b.capture_triggers,
                now.capture_overlays - b.capture_overlays, ull(now.capture_last_dispatch_delta));
    std::fflush(stdout);
    // This line's totals become the base of the next, so no time is lost between two lines.
    r.last = now;
    r.last_cadence = c;
}

}  // namespace

extern "C" {

// The order matters: the frame report must run even with diagnostics off, and guest work is added
// before the two reports so that their snapshots include this frame.
void runtime_perf_frame(void) {
    frame_report_step();
    if (!g_runtime_perf.initialised) init();
    if (!g_runtime_perf.enabled) return;
    const u64 now = host_clock_counter();
    // Guest work is the time from the last marked frame end to this call. It is skipped before the
    // first mark, and when the clock reads earlier than the mark, where the unsigned difference
    // would wrap. Each call expects a new mark since the one before, or the same stretch is
    // counted again.
    if (g_runtime_perf.frame_end != 0 && g_runtime_perf.frame_end <= now)
        g_runtime_perf.guest_work += now - g_runtime_perf.frame_end;
    bench_window();
    cadence_report();
}

// Does nothing until the first runtime_perf_frame has read the settings and found diagnostics on.
void runtime_perf_frame_end(void) {
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end = host_clock_counter();
}

// Counts a wait both as idle time in the frame report and in the diagnostics' pacer figure.
void runtime_perf_add_pacer(u64 ticks) {
    g_frame_report_wait_ticks += ticks;
    runtime_perf_add_pacer_figure(ticks);
}

// Adds to the pacer figure alone, so the frame report's emu_busy does not change.
void runtime_perf_add_pacer_figure(u64 ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.pacer += ticks;
}

// Takes ticks of the host clock, as the other add functions do, because ms() converts them with
// that clock's frequency.
void runtime_perf_add_autocapture(u64 ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.autocapture += ticks;
}

void runtime_perf_add_provider_poll(u64 ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.provider_poll += ticks;
}

// Returns 0 before the first runtime_perf_frame, even when the environment asks for diagnostics.
int runtime_perf_enabled(void) { return g_runtime_perf.enabled ? 1 : 0; }

// Null outputs are skipped. Without a valid window both bounds are 0, which a real window cannot
// have, as its start is at least 1.
void runtime_perf_config(u32 *interval_ms, u64 *bench_start, u64 *bench_end) {
    if (interval_ms) *interval_ms = g_runtime_perf.interval;
    if (bench_start) *bench_start = g_runtime_perf.bench_on ? g_runtime_perf.bench_start : 0;
    if (bench_end) *bench_end = g_runtime_perf.bench_on ? g_runtime_perf.bench_end : 0;
}

// Makes the next runtime_perf_frame read the environment again. The frame report's wait total
// keeps its value, which does no harm because the next step takes it as the new base.
void runtime_perf_reset(void) {
    g_runtime_perf = RuntimePerf{};
    g_frame_report = FrameReport{};
}

}  // extern "C"
