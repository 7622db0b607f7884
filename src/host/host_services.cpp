// Stand-ins for the host shell's later parts (see host_services.h).
#include "host/host_services.h"

#include <SDL2/SDL.h>

#include <cstdlib>

#include "devices/sio/sio.h"
#include "host/host_frontend.h"
#include "host/host_present.h"
#include "launcher/launcher.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_capture.h"

extern "C" {

bool drain_host_events(void) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            shutdown_runtime();
            launcher_exit(0);
        }
    }
    return true;
}

void sample_pad_into_sio(void) {
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}
void env_pad_hold_apply(void) {}
void host_frame_diagnostics(void) {}
void host_overlay_frame_tick(void) {
    overlay_autocapture_tick();
    const CodeProvider *p = code_provider_active();
    if (p && p->poll) p->poll();
}
void host_mod_frame_hooks(void) {}
void host_dynres_sample(void) {}
void host_audio_handoff(int *acceleration, int *movie_skip) { *acceleration = *movie_skip = 0; }
void host_shortcuts_and_menus(void) {}
int host_fast_forward_requested(void) { return 0; }
u32 host_p1_gamepad_buttons(void) { return 0; }
void host_osd_draw_sdl(SDL_Renderer *) {}
void host_osd_push(const char *, u32) {}

int ensure_sw_sdl_present(void) {
    if (!sdl_window) return 0;
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) return 0;
    if (!sdl_texture) ensure_sdl_present_texture(640 * (g_video_scale > 4 ? 4 : g_video_scale), 576 * (g_video_scale > 4 ? 4 : g_video_scale));
    return sdl_texture ? 1 : 0;
}

}  // extern "C"
