// The window. Borderless full screen is the desktop's own full-screen state (SDL's desktop
// full screen: on X11 the EWMH full-screen state, on Wayland the compositor's): borderless, over
// the whole display, without a mode change. A window manager places windows by its own rules
// (on Wayland a program cannot place its window at all), so a plain undecorated window moved to
// the display's origin lands where the manager puts it, frame and panels reckoned in. Without a
// manager nothing takes that state, and a window lies where it is put: there borderless is a
// plain undecorated window covering the display. Exclusive full screen sets the desktop's mode
// (or a requested refresh rate near it). SDL2 reports integer refresh rates, so a 59.94 Hz
// panel reads 59 or 60.
// SDL2 has no call that waits for the window system to apply a change, so the switch pumps
// events until the window shows the geometry asked for, for at most a short while, and tells
// the freeze watchdog meanwhile that the game stands still on purpose.
#include "host/host_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/trace/run_notes.h"
#include "util/number_reader.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/host_window_manager.h"
#include "platform/env.h"

extern "C" {
PsxWindowFullscreen s_window_fullscreen = {0, 0, 0, 0, 0, false, true, true, true, 0, 0};
double g_host_refresh_max_hz = 0.0;
int g_host_refresh_display_idx = -1;
u64 g_host_refresh_last_probe_ms = 0;
int g_fullscreen = 0;
}

namespace {

// How long one step of a switch waits for the window system: a manager applies a change within
// a few frames, and one that never does must not hold the game.
constexpr u64 kSettleMs = 500;

// The window's place (its contents' corner) and size, as SDL last heard them from the window
// system.
struct WindowGeometry {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const WindowGeometry &) const = default;
};

WindowGeometry geometry_of(SDL_Window *window) {
    WindowGeometry g;
    SDL_GetWindowPosition(window, &g.x, &g.y);
    SDL_GetWindowSize(window, &g.w, &g.h);
    return g;
}

// Pumps events until the window shows want in two reads in a row, 5 ms apart, or kSettleMs
// pass; whether it did.
bool settle_at(SDL_Window *window, const WindowGeometry &want) {
    const u64 end = SDL_GetTicks64() + kSettleMs;
    for (int hits = 0;;) {
        SDL_PumpEvents();
        hits = geometry_of(window) == want ? hits + 1 : 0;
        if (hits >= 2) return true;
        if (SDL_GetTicks64() >= end) return false;
        SDL_Delay(5);
    }
}

// Pumps events until the window's geometry reads the same three times in a row, 5 ms apart, or
// kSettleMs pass: a change the window system is still applying shows between two reads.
void settle_still(SDL_Window *window) {
    const u64 end = SDL_GetTicks64() + kSettleMs;
    WindowGeometry last = geometry_of(window);
    for (int same = 0; same < 3 && SDL_GetTicks64() < end;) {
        SDL_Delay(5);
        SDL_PumpEvents();
        const WindowGeometry now = geometry_of(window);
        same = now == last ? same + 1 : 0;
        last = now;
    }
}

// The frame's left and top edges as the window manager states them (0 without a frame, or where
// the window system tells none).
void frame_edges(SDL_Window *window, int *left, int *top) {
    if (SDL_GetWindowBordersSize(window, top, left, nullptr, nullptr) != 0) *left = *top = 0;
}

// Puts the window back where the record saved it, when it is not there already (a window
// manager that follows the full-screen state restores the place itself; nothing does for the
// plain full-screen window). SDL places a window by its frame's corner, reckoned from the
// frame's edges the manager last stated; right after full screen those are the full-screen
// window's (none) until the manager has framed the window again, and a move then lands the
// frame's corner where the contents' corner was meant to be, one frame edge off with every
// round trip. So the move waits, briefly, for the frame saved.
void place_window(SDL_Window *window, const PsxWindowFullscreen &st, bool from_plain) {
    const WindowGeometry want{st.x, st.y, st.w, st.h};
    if (!from_plain && settle_at(window, want)) return;
    const u64 end = SDL_GetTicks64() + kSettleMs;
    for (;;) {
        int left = 0, top = 0;
        frame_edges(window, &left, &top);
        if ((left == st.frame_left && top == st.frame_top) || SDL_GetTicks64() >= end) break;
        SDL_Delay(5);
        SDL_PumpEvents();
    }
    if (st.w > 0 && st.h > 0) SDL_SetWindowSize(window, st.w, st.h);
    SDL_SetWindowPosition(window, st.x, st.y);
    settle_at(window, want);
}

// While the switch waits on the window system the game stands still on purpose: the freeze
// watchdog is told, as the menus tell it, and told again what it was told before (a switch made
// from the display menu, or during start-up, leaves the pause those hold).
class WatchdogPause {
public:
    WatchdogPause() : was_(freeze_heartbeat_paused()) { freeze_heartbeat_set_paused(1); }
    ~WatchdogPause() { freeze_heartbeat_set_paused(was_); }
    WatchdogPause(const WatchdogPause &) = delete;
    WatchdogPause &operator=(const WatchdogPause &) = delete;

private:
    int was_;
};

// Whether the display lists a mode of w x h whose own refresh rate is within 0.6 Hz of r.
// SDL2's closest-mode lookup answers the asked rate for a mode whose rate is unknown (0, as a
// virtual display reports it), so its answer alone does not show that the panel runs at r.
bool display_lists_refresh(int display, int w, int h, int r) {
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) != 0 || m.w != w || m.h != h || m.refresh_rate <= 0) continue;
        if (std::fabs(m.refresh_rate - r) <= 0.6) return true;
    }
    return false;
}

int window_display(SDL_Window *window) {
    const int d = window ? SDL_GetWindowDisplayIndex(window) : 0;
    return d < 0 ? 0 : d;
}

}  // namespace

extern "C" {

void psx_window_fullscreen_reset(PsxWindowFullscreen *state) {
    *state = PsxWindowFullscreen{0, 0, 0, 0, 0, false, true, true, true, 0, 0};
}

void clamp_window_aspect(int *w, int *h, int num, int den) {
    SDL_Rect usable{};
    const bool have = SDL_GetDisplayUsableBounds(0, &usable) == 0;
    window_size_for_usable(w, h, num, den, have ? usable.w : 0, have ? usable.h : 0);
}

void window_size_for_usable(int *w, int *h, int num, int den, int usable_w, int usable_h) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const bool have = usable_w > 0 && usable_h > 0;
    int width = *w;
    if (width > 640) {
    } else if (width >= 1) {
        width = 640;
    } else {
        // The width of these lines at the aspect, rounded up, so that the height taken back
        // from it below is the same lines (854 x 480 at 16:9; rounded down it was 853 x 479,
        // a row short of the 4:3 window).
        const int lines = have ? std::max(2, usable_h / 360) * 240 : 480;
        width = std::max(640, (num * lines + den - 1) / den);
    }
    if (have) {
        width = std::min(width, usable_w);
        if (den * width / num > usable_h) {
            // The usable lines, rounded up like the width above, so the height taken back is
            // those lines; rounded down when that would be one more than they are (an aspect
            // taller than wide).
            width = (usable_h * num + den - 1) / den;
            if (den * width / num > usable_h) width = usable_h * num / den;
        }
    }
    *w = width;
    *h = den * width / num;
}

int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode) {
    if (!window || !state || mode < 0 || mode >= 3) return -1;
    if (mode == state->mode) return 0;
    const WatchdogPause pause;
    if (state->mode == 0) {
        const Uint32 flags = SDL_GetWindowFlags(window);
        state->maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        state->bordered = (flags & SDL_WINDOW_BORDERLESS) == 0;
        state->resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
        if (state->maximised) SDL_RestoreWindow(window);
        // A window just made or just restored may still be on its way to where the manager
        // puts it.
        settle_still(window);
        const WindowGeometry g = geometry_of(window);
        state->x = g.x;
        state->y = g.y;
        state->w = g.w;
        state->h = g.h;
        frame_edges(window, &state->frame_left, &state->frame_top);
        state->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds{};
    SDL_DisplayMode chosen{};
    if (mode == 1) {
        if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
    } else if (mode == 2) {
        SDL_DisplayMode desktop{};
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return -1;
        if (!SDL_GetClosestDisplayMode(display, &desktop, &chosen)) return -1;
        const char *req = platform_env_get("PS1_KESTRIX_REFRESH_HZ");
        // As atoi reads it, except that a rate past an int is the largest one, which no
        // display lists, never the small rate its low bits would make.
        const int r = num_saturate<int>(req, kNumCDec, 0);
        if (r > 0) {
            SDL_DisplayMode want = desktop, got{};
            want.refresh_rate = r;
            if (SDL_GetClosestDisplayMode(display, &want, &got) && std::fabs(got.refresh_rate - r) <= 0.6 &&
                display_lists_refresh(display, got.w, got.h, got.refresh_rate)) {
                chosen = got;
                std::printf("Brackenfold: requested refresh %d Hz accepted at %dx%d\n", r, got.w, got.h);
            } else {
                std::printf("Brackenfold: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", r, desktop.w,
                            desktop.h, static_cast<double>(desktop.refresh_rate));
            }
        }
    }
    const bool was_full = state->mode != 0;
    // Borderless as the plain window below, which no window manager gives back its place.
    const bool plain = state->mode == 1 && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0;
    if (SDL_SetWindowFullscreen(window, 0) != 0) return -1;
    if (SDL_SetWindowDisplayMode(window, mode == 2 ? &chosen : nullptr) != 0) return -1;
    if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) SDL_RestoreWindow(window);
    // Leaving full screen, the manager gives the window back its place and size; a wait for
    // them keeps the next step from reading the full-screen geometry.
    if (was_full && !plain && !settle_at(window, WindowGeometry{state->x, state->y, state->w, state->h}))
        settle_still(window);
    if (mode == 1) {
        if (host_window_manager_runs(window)) {
            if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return -1;
        } else {
            // Without a window manager nothing takes the full-screen state, and a window lies
            // where it is put: the window covers the display itself, plain and undecorated.
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowResizable(window, SDL_FALSE);
            SDL_SetWindowPosition(window, bounds.x, bounds.y);
            SDL_SetWindowSize(window, bounds.w, bounds.h);
        }
        settle_at(window, WindowGeometry{bounds.x, bounds.y, bounds.w, bounds.h});
        state->mode = 1;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    SDL_SetWindowBordered(window, state->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, state->resizable ? SDL_TRUE : SDL_FALSE);
    place_window(window, *state, plain);
    if (mode == 2) {
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return -1;
        settle_still(window);
    } else if (state->maximised) {
        SDL_MaximizeWindow(window);
    }
    state->mode = mode;
    SDL_ShowCursor(mode == 0 && state->cursor_visible ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

void refresh_host_display_cadence(int force_apply, int force_probe) {
    if (!sdl_window) return;
    const u64 now = SDL_GetTicks64();
    const int display = window_display(sdl_window);
    if (!force_probe && display == g_host_refresh_display_idx && now - g_host_refresh_last_probe_ms < 1000) return;
    g_host_refresh_last_probe_ms = now ? now : 1;
    double current = 0.0, maximum = 0.0;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
        current = maximum = mode.refresh_rate;
        const int n = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == mode.w && m.h == mode.h && m.refresh_rate > maximum)
                maximum = m.refresh_rate;
        }
    }
    // Each as atof reads it (a decimal or hexadecimal number from the front); a positive one
    // replaces the measured rate. An infinite rate is no panel's: the cadence test (inf - inf)
    // could never settle and the telemetry would print it as no JSON number, so "inf" and a
    // number past a double's range leave the measured rate, as does text without a number.
    if (const double v = num_or<double>(platform_env_get("PSX_HOST_REFRESH_HZ"), kNumCReal, 0.0); v > 0.0)
        current = v;
    if (const double v = num_or<double>(platform_env_get("PSX_HOST_REFRESH_MAX_HZ"), kNumCReal, 0.0); v > 0.0)
        maximum = v;
    g_host_refresh_max_hz = std::max(current, maximum);
    if (!force_apply && display == g_host_refresh_display_idx && std::fabs(current - g_host_refresh_hz) <= 0.05) return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = current;
    g_frame_period_ms = g_guest_frame_period_ms;
    const double guest = g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
    if (current > 0.0 && guest > 0.0 && std::fabs(current - guest) <= 0.02 * guest) {
        g_frame_period_ms = 1000.0 / current;
        std::printf("quillmere: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", current,
                    g_frame_period_ms);
    } else if (current > 0.0) {
        std::printf("quillmere: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", current,
                    guest);
    } else {
        std::printf("quillmere: host refresh unknown; keeping %.2f Hz pacing\n", guest);
    }
    std::fflush(stdout);
    apply_present_cadence();
}

void configure_core_gl_context_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int request, int) {
    SDL_Renderer *r = SDL_CreateRenderer(window, -1, 0);
    if (r && request >= 2) SDL_RenderSetVSync(r, 1);
    return r;
}

int psx_sdl_display_pixel_height(SDL_Window *window) {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(window_display(window), &mode) != 0 || mode.h <= 0) return 0;
    return static_cast<int>(mode.h * 1.0 + 0.5);  // SDL2 reports no pixel density: 1.0
}

}  // extern "C"
