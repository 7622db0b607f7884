// Frame generation's switches, read-outs and status. Setters take the render thread away
// first (when it runs and the caller is not it); hold, configure, counts and costs touch single
// words only and never wait for the render thread.
#include "framegen/fg_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framegen/fg_capture.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_prims.h"
#include "framegen/fg_state.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "platform/env.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"

extern "C" {
// Holds frame generation's counters and status words, and lets the host switch it, hold it back
// and read it out. Switching it or changing its method first takes the render thread, then frees
// what is no longer needed and drops the recorded frames, so no old frame mixes with the new
// setting. Holds and rates go through single atomic writes instead and do not wait. The cost and
// ceiling models are set up by whoever asks for them first. Among the read-outs, the measured
// count and its cost are read as a matching pair under a sequence counter, while the status text
// is put together from separate reads.
s32 s_fg_brk_method = 0;
std::atomic<u64> s_fg_generated{0}, s_fg_real_presents{0};
u64 s_fg_reprojected = 0, s_fg_rp_fallback = 0, s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0,
    s_fg_swaps = 0;
u32 s_fg_trips_late = 0, s_fg_trips_bp = 0, s_fg_rp_zn = 0;
double s_fg_rp_ms[2] = {};
}

namespace {

// Does nothing when the render thread is not running, when the caller is that thread, or when it
// is held already; in these cases the caller goes straight on to its change.
void take_render_thread(const char *why) {
    if (rt_running() && !rt_on_render_thread() && !rt_held()) gl_rth_acquire(why);
}

// Only the first character counts, so "1" and "10" both force and an unset variable does not. The
// variable is read again at each switch of frame generation.
bool env_forces() {
    const char *v = platform_env_get("PSX_FRAME_GEN_FORCE");
    return v && v[0] == '1';
}

// Writes a plain word in one indivisible step. The relaxed order ties it to no other word, so a
// new refresh rate may become visible before the guest rate stored after it, or the other way
// round.
template <typename T>
void store_atomic(T &word, T value) {
    std::atomic_ref<T>(word).exchange(value, std::memory_order_relaxed);
}

double secs(u64 ns) { return static_cast<double>(ns) * 1e-9; }

// Raises a time another thread reads to at least until; never lowers it.
void raise_to(u64 &word, u64 until) {
    std::atomic_ref<u64> ref(word);
    u64 cur = ref.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop ends as soon as another thread has stored a later
    // time. Two holds racing to 5.0 s and 5.5 s leave 5.5 s in either order.
    while (until > cur && !ref.compare_exchange_weak(cur, until, std::memory_order_relaxed)) {
    }
}

// How long after the last re-simulated guest frame generation stays held: the frames it
// queued are still being drawn and shown.
constexpr u64 kResimSettleNs = 500000000ull;

}  // namespace

extern "C" {

FgCostModel *fg_cost_model(void) {
    static bool made = false;
    if (!made) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        made = true;
    }
    // Set on each call and not just at creation, so a change of method reaches the model at the
    // next request without starting its measurements again.
    s_fg_cost.clamp_spikes = s_fg_reproject;
    return &s_fg_cost;
}

FgCeiling *fg_ceiling_model(void) {
    static bool made = false;
    if (!made) {
        fg_ceiling_init(&s_fg_ceil, 15, 2.0);
        made = true;
    }
    return &s_fg_ceil;
}

void fg_reset(void) {
    s_fg_pending = 0;
    fg_capture_reset();
}

void fg_gl_release(void) {
    s_fg_pending = 0;
    fg_surfaces_free();
    fg_real_frame_free();
    rp_free();
    if (s_fg_qok == 1 && p_glDeleteQueries) p_glDeleteQueries(4, s_fg_q);
    // Set whether or not there were queries to delete, so a second release does not delete the
    // same names again.
    s_fg_qok = -1;
    s_fg_qh = s_fg_qt = 0;
    for (FgLogEntry &e : s_fg_l) fg_prims_free(&e.prims);
    fg_reset();
}

void gl_renderer_set_frame_generation(int on) {
    take_render_thread("frame_generation");
    s_fg_on = on != 0 ? 1 : 0;
    s_fg_force = env_forces() ? 1 : 0;
    // Deleting GL objects needs a context. Without one only the flags and the recorded frames
    // change.
    if (!on && s_ctx) {
        fg_surfaces_free();
        fg_real_frame_free();
        rp_free();
    }
    fg_reset();
}

void gl_renderer_set_frame_generation_method(int method) {
    const s32 r = method == 1 ? 1 : 0;
    // The comparison comes after folding to 0 or 1, so going from method 0 to method 7 is no
    // change and keeps the recorded frames.
    if (r == s_fg_reproject) return;
    take_render_thread("frame_generation_method");
    s_fg_reproject = r;
    if (method != 1) rp_free();
    fg_reset();
}

int gl_renderer_frame_generation_method(void) { return s_fg_reproject; }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    store_atomic(s_fg_refresh_hz, refresh_hz);
    // A guest rate of 1 or less keeps the previous one. The refresh rate is stored whatever it is;
    // gl_renderer_frame_gen_real_share answers 1 while it is not positive.
    if (guest_hz > 1.0) store_atomic(s_fg_guest_hz, guest_hz);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    if (!s_fg_on) return;
    if (kind == 1 && s_fg_reproject) return;
    s_fg_hold_reason.exchange(kind == 1 ? "dynres over budget" : "dynres stepped down");
    // Reprojection is held for 50 ms at most: a request for 0.5 s becomes 0.05 s there and stays
    // 0.5 s with replay.
    if (s_fg_reproject && seconds > 0.05) seconds = 0.05;
    const u64 now = fg_clock();
    // Zero or negative seconds select a hold of 0.1 s.
    const u64 until = seconds <= 0.0 ? now + 100000000ull : now + static_cast<u64>(seconds * 1e9);
    raise_to(s_fg_hold_until, until);
}

void gl_renderer_frame_gen_resim(void) {
    if (!s_fg_on) return;
    // The next paced boundary is the pacer's first: the unpaced ones set no cadence.
    s_fg_pace.started = 0;
    const u64 until = fg_clock() + kResimSettleNs;
    s_fg_hold_reason.exchange("resim");
    raise_to(s_fg_hold_until, until);
    // The same deadline goes into a second word. Holds from dynamic resolution raise only
    // s_fg_hold_until, so they cannot lengthen the time counted as re-simulation.
    raise_to(s_fg_resim_until, until);
}

void gl_renderer_frame_gen_counts(u64 *generated, u64 *real) {
    if (generated) *generated = s_fg_generated.load(std::memory_order_relaxed);
    if (real) *real = s_fg_real_presents.load(std::memory_order_relaxed);
}

// Any of the three pointers may be null. The generated count is read outside the sequence check,
// so it can be newer than the measured count and cost, which belong together.
void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    u64 m = 0, c = 0;
    for (;;) {
        const s32 before = s_fg_gen_cost_seq.load(std::memory_order_acquire);
        // An odd counter means that a publication is under way, so the pair is not read until the
        // counter is even again.
        if (before & 1) continue;
        // Acquire on both loads keeps the second look at the counter behind them. With relaxed
        // loads, halves of two publications could pass the check.
        m = std::atomic_ref<u64>(s_fg_gen_measured).load(std::memory_order_acquire);
        c = std::atomic_ref<u64>(s_fg_gen_cost_ns).load(std::memory_order_acquire);
        if (s_fg_gen_cost_seq.load(std::memory_order_acquire) == before) break;
    }
    if (generated) *generated = s_fg_generated.load(std::memory_order_relaxed);
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
}

// Gives 1.0, the whole frame, wherever no split can be worked out: generation off, nothing being
// recorded, flips less than two vblanks apart, no refresh rate, no published cost, or fewer than
// two slots.
double gl_renderer_frame_gen_real_share(void) {
    if (!s_fg_on || !rth_recording()) return 1.0;
    const s32 vb = s_fg_flip_vb;
    if (vb < 2) return 1.0;
    const double g = s_fg_guest_hz > 1.0 ? s_fg_guest_hz : 59.94;
    const double T = vb / g;
    if (T <= 0.0 || s_fg_refresh_hz <= 0.0) return 1.0;
    const int n = fg_slots(T, s_fg_refresh_hz);
    double c = s_fg_cost_ema_pub;
    // Tested before the swap time is added; otherwise a swap average alone would pass for a
    // measured cost.
    if (c <= 0.0) return 1.0;
    c += s_fg_swap_ema;
    if (n < 2 || c <= 0.0) return 1.0;
    // One of the n slots is the real frame, so n - 1 generated frames are paid for, and 15 % of
    // the interval stays in reserve. With T = 33.3 ms, n = 4 and c = 2 ms this is (28.3 - 6) /
    // 33.3, about 0.67.
    return std::clamp((0.85 * T - c * (n - 1)) / T, 0.35, 1.0);
}

int gl_renderer_frame_gen_json(char *buf, int size) {
    const FgCostModel *cm = fg_cost_model();
    const FgCeiling *ce = fg_ceiling_model();
    const u64 now = fg_clock();
    const double now_s = secs(now);
    // A true answer from fg_breaker_open counts as permission here, as does a breaker that has not
    // been set up; the remaining time is then reported as 0.
    const bool brk_allows = s_fg_brk_method == 0 || fg_breaker_open(&s_fg_brk, now_s);
    const double brk_left = brk_allows ? 0.0 : s_fg_brk.open_until - now_s;
    const u64 hold_until = s_fg_hold_until;
    const double held_s = hold_until > now ? secs(hold_until - now) : 0.0;
    const FgCamView &v0 = s_fg_fit.view[0];
    // A quaternion and its negative are the same rotation, so the sign of w is dropped. The upper
    // bound keeps rounding from pushing acos out of its domain. A w of 0.9962 is reported as about
    // 10 degrees.
    const double w = std::min(std::fabs(v0.rotation[0]), 1.0);
    const double shift = std::sqrt(v0.translation[0] * v0.translation[0] + v0.translation[1] * v0.translation[1] +
                                   v0.translation[2] * v0.translation[2]);
    using ull = unsigned long long;
    // Reasons may be null until something has set them, and %s must not be given a null pointer.
    auto s = [](const char *t) { return t ? t : ""; };
    // With no buffer or a size not above 0 this only measures. A result of size or more means that
    // the text was cut. Format and arguments are matched by position alone, so a new member needs
    // its value at the same place in the list, with 64-bit counts cast for %llu.
    return std::snprintf(
        buf, buf && size > 0 ? static_cast<size_t>(size) : 0,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,"
        "\"gen_cold\":%u,\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,"
        "\"real_gpu_ms\":%.3f,\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,"
        "\"place_camera\":%u,\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,"
        "\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
        "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
        "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
        "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        s_fg_on, (s_rth_on && s_fg_on && brk_allows) ? 1 : 0, s_fg_force, static_cast<ull>(s_fg_generated.load()),
        static_cast<ull>(s_fg_real_presents.load()), static_cast<ull>(s_fg_flips), static_cast<ull>(s_fg_dups),
        static_cast<ull>(s_fg_flushed), static_cast<ull>(s_fg_skipped_plan), s_fg_last_n, s_fg_last_slots,
        s_fg_flip_vb, s_fg_refresh_hz, s_fg_real_ema * 1000.0, cm->cost * 1000.0, s_fg_gen_cpu_ms, s_fg_gen_gpu_ms,
        s_fg_swap_ema * 1000.0, s_fg_last_match_ms, s_fg_fit.prims, s_fg_fit.views, v0.pairs, v0.inliers,
        static_cast<unsigned>(s_fg_src_seen), brk_left, static_cast<unsigned>(s_fg_brk.trips),
        s(s_fg_brk.last_reason), held_s, s(s_fg_hold_why), static_cast<ull>(s_fg_swaps),
        static_cast<unsigned>(cm->samples), static_cast<unsigned>(cm->cold_skipped),
        static_cast<unsigned>(cm->probes), static_cast<ull>(s_fg_ignored_late), static_cast<ull>(s_fg_ignored_bp),
        s_fg_real_ema * 1000.0, s_fg_real_gpu_ema * 1000.0, ce->current, s_fg_trips_late, s_fg_trips_bp,
        static_cast<unsigned>(s_fg_trip_behind), s_fg_fit.n_camera, s_fg_fit.n_object, s_fg_fit.n_neighbour,
        s_fg_fit.n_unchanged, 2.0 * std::acos(w) * 57.29578, shift, s_fg_fit.clamped, s_fg_fit.guessed, s_fg_fit.ok,
        static_cast<ull>(s_fg_rejected), s(s_fg_reject_why), s(s_fg_noplan_why), 0.0, s_fg_rp_ms[0], s_fg_rp_ms[1],
        s_fg_rp_zn, static_cast<ull>(s_fg_reprojected), static_cast<ull>(s_fg_rp_fallback), s_fg_reproject,
        static_cast<ull>(s_fg_np_brk), static_cast<ull>(s_fg_np_stale), static_cast<ull>(s_fg_np_held),
        static_cast<ull>(s_fg_np_room), static_cast<ull>(s_fg_end_ahead), static_cast<ull>(s_fg_end_bp),
        static_cast<ull>(s_fg_end_phase));
}
}
