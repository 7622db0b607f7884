// Stand-ins for the host shell's later parts (see host_services.h).
#include "host/host_services.h"

#include <SDL2/SDL.h>

#include "host/host_frontend.h"
#include "host/host_present.h"
#include "host/internal_resolution.h"

extern "C" {

void host_frame_diagnostics(void) {}
void host_overlay_frame_tick(void) {}
void host_mod_frame_hooks(void) {}
void host_dynres_sample(void) { dynres_frame_sample(); }
void host_audio_handoff(int *acceleration, int *movie_skip) { *acceleration = *movie_skip = 0; }
void host_osd_draw_sdl(SDL_Renderer *) {}
void host_osd_push(const char *, u32) {}
void host_osd_set_status(const char *) {}
void host_volume_adjust(int) {}

int ensure_sw_sdl_present(void) {
    if (!sdl_window) return 0;
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) return 0;
    if (!sdl_texture) ensure_sdl_present_texture(640 * (g_video_scale > 4 ? 4 : g_video_scale), 576 * (g_video_scale > 4 ? 4 : g_video_scale));
    return sdl_texture ? 1 : 0;
}

}  // extern "C"
