// Netplay presentation rules. While a session stalls the last frame is re-presented at the
// hold interval; while it catches up after a rollback, replayed frames are shown only when far
// behind and at most every 150 ms; a vertical split screen can be cut to the local half.
#include "savestate/netplay/present.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/cpu/host_time.h"
#include "gpu/gpu_display.h"
#include "platform/env.h"
#include "savestate/savestate_test_seams.h"
#include "savestate/netplay/session.h"
#include "widescreen/ws_tags.h"

// Only the value 1 turns cropping on; the tests below treat any other as off.
int g_netplay_local_viewport = 0;

namespace {
constexpr u32 kCatchupLiveFrames = 24;
constexpr double kCatchupLiveGapMs = 150.0;
// Far enough in the past that the first catch-up frame always passes the gap test.
double s_catchup_last_live_ms = -1e18;
u32 s_catchup_logged_tick = 0xFFFFFFFFu;
constexpr u32 kPresentGaps = 128;
int s_np_timing_enabled = -1;  // -1 unread
double s_present_last_ms = -1.0;
// Gaps beyond the 128th are dropped until the list is emptied.
double s_present_gaps_ms[kPresentGaps];
u32 s_present_gaps_n = 0;
// The netplay frames timed since the last game-rate line.
u64 s_np_frames = 0, s_np_replayed = 0;
double s_np_guest_ms = 0.0, s_np_admit_ms = 0.0;

bool timing_on() {
    if (s_np_timing_enabled < 0) {
        const char *v = platform_env_get("PSX_NETPLAY_TIMING");
        // Only the first character is looked at, so "01" also means off.
        s_np_timing_enabled = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_np_timing_enabled != 0;
}
}  // namespace

extern "C" {

u32 netplay_hold_interval_ms(double frame_period_ms) {
    // Rounds half up: 16.67 gives 17 and 20.0 gives 20, while 40.0 is cut to 33.
    const double r = std::floor(frame_period_ms + 0.5);
    return r < 8.0 ? 8u : r > 33.0 ? 33u : static_cast<u32>(r);
}

int netplay_catchup_live_decide(u32 frames_left, u32 sim_tick, double now_ms, double *last_live_ms) {
    // 24 frames left is still refused, 25 is the first count that may be shown.
    if (frames_left <= kCatchupLiveFrames || !last_live_ms) return 0;
    // The stored time moves only when a frame is shown, so refusals do not push the next one back:
    // after one at 1000 ms, 1149 is refused and 1150 passes.
    if (now_ms - *last_live_ms < kCatchupLiveGapMs) return 0;
    *last_live_ms = now_ms;
    if (s_catchup_logged_tick != sim_tick) {
        s_catchup_logged_tick = sim_tick;
        std::fprintf(stderr, "quillmere: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", frames_left,
                     sim_tick, sim_tick + frames_left);
    }
    return 1;
}

int netplay_replay_catchup_should_live_present(u32 frames_left) {
    return netplay_catchup_live_decide(frames_left, psx_netplay_sim_tick(), static_cast<double>(psx_host_mono_ms()),
                                       &s_catchup_last_live_ms);
}

int netplay_crop_to_half(u32 *pixels, int *width, int rows, int port) {
    if (!pixels || !width || rows < 1 || *width <= 1 || port < 0 || port > 1) return 0;
    // An odd width loses its middle column: 5 gives halves of 2, from column 0 for port 0 and
    // column 3 for port 1.
    const int w = *width, h = w / 2, from = port == 0 ? 0 : w - h;
    // Packing in place works because the target index never passes the source index, so no pixel
    // is overwritten before it is read. The loops must keep running forwards.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < h; ++x) pixels[static_cast<size_t>(y) * h + x] = pixels[static_cast<size_t>(y) * w + from + x];
    *width = h;
    return 1;
}

int crop_present_to_netplay_local_viewport(u32 *pixels, int *width, int rows) {
    if (g_netplay_local_viewport != 1 || !psx_netplay_active()) return 0;
    // When there is no local half the slot is -1, which the crop refuses, leaving pixels and width
    // alone.
    return netplay_crop_to_half(pixels, width, rows, netplay_local_viewport_slot());
}

int netplay_game_local_view(const GpuDisplayInfo *info, NetplayViewRect *out) {
    // Cleared before the checks, so a refusal never leaves an old rectangle behind.
    if (out) *out = {};
    if (!info || info->depth24 || info->disabled || info->width == 0 || info->height == 0) return 0;
    return psx_netplay_local_view();
}

// Without netplay there is never a local half (a split screen needs an active session).
int netplay_local_viewport_slot(void) {
    if (g_netplay_local_viewport != 1 || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen()) return -1;
    const int port = psx_netplay_local_port();
    return port == 0 || port == 1 ? port : -1;
}

void netplay_note_present(void) {
    if (!psx_netplay_active()) return;
    netplay_timing_note_present(static_cast<double>(psx_host_mono_ms()));
}

void netplay_timing_note_present(double now_ms) {
    if (!timing_on()) return;
    // The first present has no predecessor and only sets the time, so 129 presents fill the list.
    if (s_present_last_ms >= 0.0 && s_present_gaps_n < kPresentGaps)
        s_present_gaps_ms[s_present_gaps_n++] = now_ms - s_present_last_ms;
    // Updated even when the list is full, so the first gap after a take is measured from the
    // latest present.
    s_present_last_ms = now_ms;
}

void netplay_timing_note_frame(double guest_ms, double admit_ms, int replayed) {
    if (!timing_on()) return;
    ++s_np_frames;
    if (replayed) ++s_np_replayed;
    s_np_guest_ms += guest_ms;
    s_np_admit_ms += admit_ms;
}

int netplay_timing_take(NetplayFrameTiming *out) {
    if (!out || !timing_on() || s_np_frames == 0) return 0;
    const double frames = static_cast<double>(s_np_frames);
    *out = {};
    out->guest_ms_per_frame = s_np_guest_ms / frames;
    out->admit_ms_per_frame = s_np_admit_ms / frames;
    // 3 replayed out of 10 frames give 30.
    out->replay_percent = static_cast<double>(s_np_replayed) * 100.0 / frames;
    out->gaps = s_present_gaps_n;
    if (s_present_gaps_n != 0) {
        // Sorting in place loses the order of the gaps, which no longer matters as the list is
        // emptied below.
        std::sort(s_present_gaps_ms, s_present_gaps_ms + s_present_gaps_n);
        // Limited before the cast, since converting a double too large for u32 is undefined.
        // Fractions are cut: 16.9 gives 16.
        const auto whole_ms = [](double ms) { return ms > 0.0 ? static_cast<u32>(std::min(ms, 4294967295.0)) : 0u; };
        // Integer index: with 128 gaps 127 * 95 / 100 = 120, and a single gap gives 0, so it stays
        // inside the list.
        out->gap_p95_ms = whole_ms(s_present_gaps_ms[(s_present_gaps_n - 1) * 95 / 100]);
        out->gap_max_ms = whole_ms(s_present_gaps_ms[s_present_gaps_n - 1]);
    }
    s_np_frames = s_np_replayed = 0;
    s_np_guest_ms = s_np_admit_ms = 0.0;
    s_present_gaps_n = 0;
    return 1;
}

void netplay_timing_forget(void) {
    // Makes the next call read the environment again; a take keeps the setting and the last
    // present time.
    s_np_timing_enabled = -1;
    s_present_last_ms = -1.0;
    s_present_gaps_n = 0;
    s_np_frames = s_np_replayed = 0;
    s_np_guest_ms = s_np_admit_ms = 0.0;
}

}
