#include "host/host_runtime_perf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dispatch/ram_dispatch.h"
#include "diag/debug_server.h"
#include "host/host_pacing.h"
#include "overlays/overlay_loader.h"
#include "platform/env.h"

namespace {

struct Snapshot {
    u64 counter, frame, guest_work, pacer, autocapture, provider_poll, dirty_insns, dirty_dispatches;
    u64 native, interp, stale;
    u32 loads, invalidations, unregistered, revalidations;
};

struct RuntimePerf {
    bool initialised = false, enabled = false;
    u32 interval = 5000;
    u64 frequency = 1, frame_end = 0, guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
    bool bench_on = false, bench_started = false, bench_done = false;
    u64 bench_start = 0, bench_end = 0;
    Snapshot bench{};
};
RuntimePerf g_runtime_perf;

bool whole_number(const char *text, u64 *out) {
    if (!text || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end) return false;
    *out = v;
    return true;
}

Snapshot snapshot() {
    Snapshot s{};
    s.counter = host_clock_counter();
    s.frame = s_frame_count;
    s.guest_work = g_runtime_perf.guest_work;
    s.pacer = g_runtime_perf.pacer;
    s.autocapture = g_runtime_perf.autocapture;
    s.provider_poll = g_runtime_perf.provider_poll;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    s32 dlls = 0, dlls_again = 0;
    u32 selfmod_pc = 0, selfmod_addr = 0, selfmod_size = 0;
    overlay_loader_get_counters(&dlls, &s.invalidations, &s.unregistered, &s.native, &s.interp, &s.stale, &selfmod_pc,
                                &selfmod_addr, &selfmod_size, &dlls_again, &s.revalidations);
    s.loads = static_cast<u32>(dlls);
    return s;
}

void init() {
    RuntimePerf &r = g_runtime_perf;
    r.initialised = true;
    r.enabled = platform_env_flag_on("PSX_RUNTIME_PERF_DIAG") != 0;
    if (!r.enabled) return;
    r.frequency = host_clock_frequency() ? host_clock_frequency() : 1;
    if (const char *ms = platform_env_get("PSX_RUNTIME_PERF_DIAG_MS"); ms && *ms) {
        u64 v = 0;
        if (whole_number(ms, &v)) r.interval = static_cast<u32>(v < 250 ? 250 : v > 600000 ? 600000 : v);
        else std::fprintf(stderr, "quillmere: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    }
    if (const char *w = platform_env_get("PSX_BENCH_WINDOW"); w && *w) {
        const char *colon = std::strchr(w, ':');
        u64 start = 0, end = 0;
        bool ok = colon != nullptr;
        if (ok) {
            const std::string first(w, colon);
            ok = whole_number(first.c_str(), &start) && whole_number(colon + 1, &end) && start >= 1 && end > start;
        }
        if (ok) {
            r.bench_on = true;
            r.bench_start = start;
            r.bench_end = end;
        } else {
            std::fprintf(stderr,
                         "quillmere: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n", w);
        }
    }
    std::printf("quillmere: runtime perf diagnostics enabled: interval=%u ms", r.interval);
    if (r.bench_on)
        std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(r.bench_start),
                    static_cast<unsigned long long>(r.bench_end));
    std::printf("\n");
    std::fflush(stdout);
}

double ms(u64 ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_runtime_perf.frequency); }

void bench_window() {
    RuntimePerf &r = g_runtime_perf;
    if (!r.bench_on || r.bench_done) return;
    if (s_frame_count == r.bench_start) {
        r.bench = snapshot();
        r.bench_started = true;
        return;
    }
    if (s_frame_count != r.bench_end || !r.bench_started) return;
    const Snapshot now = snapshot(), &b = r.bench;
    using ull = unsigned long long;
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                ull(r.bench_start), ull(r.bench_end), ull(now.frame - b.frame), ms(now.counter - b.counter),
                ms(now.guest_work - b.guest_work), ms(now.pacer - b.pacer), ms(now.autocapture - b.autocapture),
                ms(now.provider_poll - b.provider_poll), ull(now.dirty_insns - b.dirty_insns),
                ull(now.dirty_dispatches - b.dirty_dispatches), ull(now.native - b.native), ull(now.interp - b.interp),
                now.loads - b.loads, now.invalidations - b.invalidations, now.unregistered - b.unregistered,
                ull(now.stale - b.stale), now.revalidations - b.revalidations, 0u, 0, 0ull);
    std::fflush(stdout);
    r.bench_done = true;
}

}  // namespace

extern "C" {

void runtime_perf_frame(void) {
    if (!g_runtime_perf.initialised) init();
    if (!g_runtime_perf.enabled) return;
    const u64 now = host_clock_counter();
    if (g_runtime_perf.frame_end != 0 && g_runtime_perf.frame_end <= now)
        g_runtime_perf.guest_work += now - g_runtime_perf.frame_end;
    bench_window();
}

void runtime_perf_frame_end(void) {
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end = host_clock_counter();
}

void runtime_perf_add_pacer(u64 ticks) {
    if (g_runtime_perf.enabled) g_runtime_perf.pacer += ticks;
}

int runtime_perf_enabled(void) { return g_runtime_perf.enabled ? 1 : 0; }

void runtime_perf_config(u32 *interval_ms, u64 *bench_start, u64 *bench_end) {
    if (interval_ms) *interval_ms = g_runtime_perf.interval;
    if (bench_start) *bench_start = g_runtime_perf.bench_on ? g_runtime_perf.bench_start : 0;
    if (bench_end) *bench_end = g_runtime_perf.bench_on ? g_runtime_perf.bench_end : 0;
}

void runtime_perf_reset(void) { g_runtime_perf = RuntimePerf{}; }

}  // extern "C"
