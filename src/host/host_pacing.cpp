// Frame pacing. The guest shows one picture per vblank at 50 or 59.94 Hz; the host shows it
// either on the driver's vsync (only while the panel runs within 2 % of the guest rate) or on
// a wall-clock pacer that sleeps until the next due time and spins the last millisecond or
// two. The pacer keeps its phase across short stalls and restarts from now after a long one.
#include "host/host_pacing.h"

#include <cmath>
#include <cstdio>

#include <SDL2/SDL.h>

#include "core/cpu/host_time.h"
#include "core/time/scheduled_events.h"
#include "core/trace/frame_latency.h"
#include "framegen/passes/vk_renderer.h"
#include "gl/renderer/gl_renderer.h"
#include "host/frontend_interface.h"
#include "host/host_frontend.h"
#include "host/host_window.h"
#include "platform/clock.h"
#include "present/interp.h"
#include "savestate/netplay.h"

extern "C" {
int g_video_vsync = 1;
// The guest's rate is kept apart from the pacer's period below: a pacer period of 0 or less means
// uncapped, while the guest's still serves to judge the panel and to feed the interpolation.
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
int g_video_timing_generation_seen = -1;
bool g_mod_native_vblank_rate = false;
int g_present_vsync_disabled = 0;
bool g_netplay_vsync_forced_off = false;
int g_frame_interpolation = 0, g_frame_interpolation_fps = 0, g_frame_interpolation_blend = 0;
double g_host_refresh_hz = 0.0;
u64 s_frame_pacer = 0;
}

namespace {

// 1000 / 59.94, the rate the periods above start at. The sync below compares periods exactly, so a
// differently rounded value would count as a change of standard.
constexpr double k_ntsc_period_ms = 16.683350016683352;

}  // namespace

extern "C" {

u64 host_ticks_ms(void) {
    if (host_clock_is_platform()) return SDL_GetTicks64();
    const u64 f = host_clock_frequency();
    // Ticks are divided by whole ticks per millisecond (10,000,000 Hz gives 10,000); the inner
    // test keeps a clock slower than 1000 Hz from dividing by zero.
    return f ? host_clock_counter() / (f / 1000 ? f / 1000 : 1) : 0;
}

int psx_present_vsync_owns_cadence(void) {
    if (g_netplay_vsync_forced_off || psx_netplay_active()) return 0;
    if (g_frame_interpolation != 0) return 0;
    if (!(g_frame_period_ms > 0.0)) return 0;
    // Masking out bit 1 rejects both 0 and 2, while 1 and -1 pass.
    if ((g_video_vsync & ~2) == 0) return 0;
    if (g_present_vsync_disabled != 0) return 0;
    if (!(g_host_refresh_hz > 0.0) || !(g_guest_frame_period_ms > 0.0)) return 0;
    const double guest = 1000.0 / g_guest_frame_period_ms;
    // At 59.94 Hz the tolerance is about 1.2 Hz, so a 60 Hz panel qualifies; for a 50 Hz guest it
    // is 1 Hz, so the same panel does not.
    return std::fabs(g_host_refresh_hz - guest) <= 0.02 * guest ? 1 : 0;
}

int present_effective_swap_interval(void) { return psx_present_vsync_owns_cadence() ? g_video_vsync : 0; }

void apply_present_cadence(void) {
    const int interval = present_effective_swap_interval();
    // Every presenter takes the interval, and the latency ring labels its frames with it.
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (g_vk_active) vk_renderer_set_present_mode(interval);
    // SDL is given only on or off here, so a negative interval becomes 1.
    if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, interval != 0 ? 1 : 0);
    latency_ring_set_present_mode(interval);
}

void present_cadence_restore(void) {
    g_netplay_vsync_forced_off = false;
    apply_present_cadence();
}

void log_present_cadence(void) {
    if (psx_present_vsync_owns_cadence()) {
        std::printf("quillmere: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_frame_period_ms);
    } else if (!(g_frame_period_ms > 0.0)) {
        std::printf("quillmere: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_video_vsync == 0 || g_frame_interpolation != 0 || g_netplay_vsync_forced_off) {
        std::printf("quillmere: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    } else if (g_host_refresh_hz > 0.0) {
        std::printf("quillmere: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, g_host_refresh_hz);
    } else {
        std::printf("quillmere: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    g_frame_period_ms);
    }
    std::fflush(stdout);
}

void sync_guest_cadence_to_video_standard(void) {
    const int g = static_cast<int>(psx_video_timing_generation());
    if (g == g_video_timing_generation_seen) return;
    // Recorded before the early returns, so a generation skipped for the mod's own rate is not
    // applied later when that flag clears; only a new generation is looked at again.
    g_video_timing_generation_seen = g;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? 20.0 : k_ntsc_period_ms;
    if (period == g_guest_frame_period_ms) return;
    g_guest_frame_period_ms = period;
    g_frame_period_ms = period;
    std::printf("quillmere: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    std::fflush(stdout);
    if (sdl_window) refresh_host_display_cadence(1, 0);
    // Must follow the store of the new period, from which the guest rate handed to the renderer is
    // computed.
    host_gl_apply_interpolation();
}

void host_gl_apply_interpolation(void) {
    // The hidden context of a headless run keeps the blending its start set off.
    if (!g_gl_active || !g_frame_interpolation || g_headless) return;
    host_gl_set_interpolation();
}

void host_gl_set_interpolation(void) {
    const double guest_hz = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 59.94;
    gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps, guest_hz,
                                  g_frame_interpolation_blend);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
}

int present_should_wall_pace(void) {
    if (g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
    // Vsync ownership is not asked here: the wall clock stays on as a cap even when the driver
    // sets the cadence.
    return g_frame_period_ms > 0.0 ? 1 : 0;
}

unsigned frame_pacing_sleep_ms(u64 now, u64 due, u64 frequency, u64 cap) {
    if (now >= due || frequency == 0) return 0;
    // The cap limits one sleep to the caller's bound; the subtraction cannot wrap because now is
    // below due.
    const u64 left = due - now < cap ? due - now : cap;
    const u64 ms = left * 1000 / frequency;
    // One millisecond is held back for the spin: 10 ms left sleeps 9, and anything under 2 ms
    // sleeps not at all.
    return ms < 2 ? 0u : static_cast<unsigned>(ms - 1);
}

void frame_pacer_wait(u64 *pacer, double period_ms) {
    const u64 f = host_clock_frequency();
    const double ticks = period_ms / 1000.0 * static_cast<double>(f);
    // A zero or negative period becomes 0 ticks, which makes the pacer return without waiting.
    const u64 period = ticks > 0.0 ? static_cast<u64>(ticks) : 0;
    u64 now = host_clock_counter();
    u64 &due = *pacer;
    // Zero marks a pacer not yet started: the first call only sets the deadline.
    if (due == 0) {
        due = now + period;
        return;
    }
    // Twelve periods are about 200 ms at 59.94 Hz; past that the missed frames are dropped instead
    // of being rushed through.
    if (now >= due + 12 * period) {
        due = now + period;
        return;
    }
    if (now >= due) {
        // Moves one period from the old deadline, not from now, so the phase holds: a caller 3
        // periods late gets immediate returns until it has caught up.
        due += period;
        return;
    }
    for (;;) {
        // The clock is read anew after each sleep, since a sleep may last longer or shorter than
        // asked.
        now = host_clock_counter();
        if (now >= due || f == 0) break;
        const unsigned ms = frame_pacing_sleep_ms(now, due, f, period);
        if (ms == 0) break;
        psx_host_sleep_ms(ms);
    }
    while (host_clock_counter() < due) {
    }
    // Counting from the deadline keeps the spin's small overshoot from adding up over frames.
    due += period;
}

}  // extern "C"
