// The SDL software present path and a stalled netplay session's held presents.
// ensure_sw_sdl_present makes the renderer, the streaming texture and the staging buffer
// whenever one is missing; it serves the host frame's ordinary software present and would serve
// a netplay session that forces the software GPU (CPU-authoritative VRAM at scale 1). Netplay is
// never active in this build, so the locked and dual-raster sizes below and the held presents
// are only reached through a session.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>

#include "core/cpu/host_time.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_osd.h"
#include "host/host_services.h"
#include "host/host_sw_present.h"
#include "host/host_test_seams.h"
#include "present/interp.h"
#include "present/presentation.h"
#include "savestate/netplay/present.h"
#include "savestate/netplay/session.h"

namespace {

double s_hold_last_ms = -1e18;

bool vsync_wanted() {
    if (g_netplay_vsync_forced_off || psx_netplay_active() || g_video_vsync == 0) return false;
    if (g_host_refresh_hz <= 0.0 || g_guest_frame_period_ms <= 0.0) return false;
    const double guest_hz = 1000.0 / g_guest_frame_period_ms;
    return std::fabs(g_host_refresh_hz - guest_hz) <= guest_hz * 0.02;
}

}  // namespace

extern "C" {

int ensure_sw_sdl_present(void) {
    if (!sdl_window) return -1;
    const bool one_x = netplay_present_at_sim_scale() != 0;
    const int scale = g_video_scale < 1 ? 1 : g_video_scale;
    if (!sdl_renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        const Uint32 flags = vsync_wanted() ? static_cast<Uint32>(SDL_RENDERER_PRESENTVSYNC) : 0u;
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, flags);
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!sdl_renderer) {
            std::fprintf(stderr, "quillmere: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        // Letterboxed logical presentation: 480 lines per scale step, the width from the aspect.
        const int h = one_x ? 480 : 480 * scale;
        int w = g_video_aspect_den > 0 ? h * g_video_aspect_num / g_video_aspect_den : 0;
        if (w <= 0) w = 640;
        g_logical_w = w;
        SDL_RenderSetLogicalSize(sdl_renderer, w, h);
    }
    if (!sdl_texture) {
        const int k = one_x ? 1 : scale;
        if (ensure_sdl_present_texture(640 * k, 576 * k) != 0) {
            std::fprintf(stderr, "quillmere: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
    }
    if (!sdl_pixel_buf) {
        const u64 k = one_x ? 1u : static_cast<u64>(scale > 4 ? 4 : scale);
        if (!ensure_sdl_pixel_buf_capacity(k * k * 368640u)) {
            std::fprintf(stderr, "quillmere: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void netplay_hold_last_present_tick(void) {
    // Blending towards a frame that does not come would smear the held one.
    if (g_gl_active) gl_renderer_set_interpolation_suspended(1);
    const double interval = static_cast<double>(netplay_hold_interval_ms(g_frame_period_ms));
    const double now = static_cast<double>(psx_host_mono_ms());
    if (now - s_hold_last_ms < interval) return;
    if (g_gl_active) {
        if (!gl_renderer_present_hold_last()) return;
    } else if (!g_vk_active && sdl_renderer && sdl_texture && s_sw_hold_valid) {
        present_sdl_hold_last();
    }
    netplay_note_present();
    s_hold_last_ms = now;
}

void netplay_hold_last_forget(void) { s_hold_last_ms = -1e18; }

}
