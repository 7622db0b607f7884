// Doubles of the host frame's stand-in services: each records its name, so the tests see the
// body's order (the diagnostics steps are recorded on their way to the real ones); fast forward
// and player 1's gamepad are scripted.
#include "host_services_doubles.h"

#include <SDL2/SDL.h>

#include "host/host_frontend.h"
#include "host/host_load_accel.h"
#include "host/host_osd.h"
#include "host/host_present.h"
#include "host/host_services.h"

namespace hostdbl {
std::vector<std::string> g_calls;
int g_fast_forward = 0;
u32 g_pad_buttons = 0;
int g_accel = 0;
int g_selfcheck_arm_block = -1;
int g_resim = 0;
int g_multitap_on = 0;
int g_gl_submits = 0;
}  // namespace hostdbl

using hostdbl::g_calls;

extern "C" {
bool drain_host_events(void) {
    g_calls.push_back("events");
    return true;
}
void host_events_take_queued_hotkey_keys(void) {}
void sample_pad_into_sio(void) { g_calls.push_back("pads"); }
void env_pad_hold_apply(void) { g_calls.push_back("pad_hold"); }
void host_overlay_frame_tick(void) { g_calls.push_back("overlay"); }
void host_mod_frame_hooks(void) { g_calls.push_back("mod_hooks"); }
void host_dynres_sample(void) { g_calls.push_back("dynres"); }
void host_audio_handoff(int *acceleration, int *movie_skip) {
    g_calls.push_back("audio");
    *acceleration = hostdbl::g_accel;
    *movie_skip = 0;
}
void host_shortcuts_and_menus(void) { g_calls.push_back("menus"); }
void host_pause_loops(void) {}
// The launcher's start-up push sets the offline pad count that pad sampling owns.
int g_offline_pad_count = 2;
void __wrap_psx_selfcheck_finish_frame(int arm_block) { hostdbl::g_selfcheck_arm_block = arm_block; }
int __real_psx_selfcheck_resim_active(void);
int __wrap_psx_selfcheck_resim_active(void) { return hostdbl::g_resim || __real_psx_selfcheck_resim_active(); }
void __real_sio_set_multitap(int on);
void __wrap_sio_set_multitap(int on) {
    if (on) ++hostdbl::g_multitap_on;
    __real_sio_set_multitap(on);
}
void __wrap_gl_renderer_submit_frame(void) { ++hostdbl::g_gl_submits; }
void __real_runtime_perf_frame(void);
void __wrap_runtime_perf_frame(void) {
    g_calls.push_back("runtime_perf");
    __real_runtime_perf_frame();
}
void __real_fps_telemetry_frame(void);
void __wrap_fps_telemetry_frame(void) {
    g_calls.push_back("fps_telemetry");
    __real_fps_telemetry_frame();
}
void __real_stack_profile_frame(void);
void __wrap_stack_profile_frame(void) {
    g_calls.push_back("stack_profile");
    __real_stack_profile_frame();
}
int host_fast_forward_requested(void) { return hostdbl::g_fast_forward; }
u32 host_p1_gamepad_buttons(void) {
    g_calls.push_back("claims");
    return hostdbl::g_pad_buttons;
}
void host_osd_draw_sdl(SDL_Renderer *) { g_calls.push_back("osd"); }
int ensure_sw_sdl_present(void) {
    if (!sdl_window) return -1;
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (sdl_renderer && !sdl_texture) ensure_sdl_present_texture(640, 576);
    return sdl_renderer && sdl_texture ? 0 : -1;
}
}
