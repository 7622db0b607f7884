// Recording doubles of the host's on-screen display, volume and message-box menus, and quiet
// stand-ins for the rest of the host frame's later parts.
#include "input_doubles.h"

#include <SDL2/SDL.h>

#include "host/host_menus.h"
#include "host/host_window.h"
#include "host/host_services.h"
#include "savestate/selfcheck.h"

namespace inputdbl {
// Calls the host makes to the wrapped functions land in the doubles below, which append here in
// call order; a test drives the host, then compares the lists. They are process-wide, so without
// clear() before each test, earlier entries would carry over.
std::vector<std::string> g_toasts, g_notices, g_dialogs, g_menus;
std::vector<int> g_volume;
// Returned by every dialog until changed. In the F1 test, -1 opens nothing, 0 the display menu and
// 1 the controller menu.
int g_dialog_answer = -1;
std::map<int, u16> g_noted;
std::function<int(PsxWindowFullscreen *, int)> g_window_switch;
void clear() {
    g_toasts.clear();
    g_notices.clear();
    g_dialogs.clear();
    g_menus.clear();
    g_volume.clear();
    g_dialog_answer = -1;
    g_noted.clear();
    // A test's lambda may capture its locals by reference, so it must not outlive that test.
    g_window_switch = nullptr;
}
}  // namespace inputdbl

extern "C" {
void host_overlay_frame_tick(void) {}
void host_mod_frame_hooks(void) {}
void host_dynres_sample(void) {}
void __wrap_host_audio_handoff(int *acceleration, int *movie_skip) { *acceleration = *movie_skip = 0; }
void __wrap_host_osd_draw_sdl(SDL_Renderer *) {}
void __wrap_host_osd_push(const char *text, u32) { inputdbl::g_toasts.push_back(text); }
void __wrap_host_osd_set_status(const char *) {}
void __wrap_host_volume_adjust(int step) { inputdbl::g_volume.push_back(step); }
int ensure_sw_sdl_present(void) { return 0; }

int __wrap_kestrix_dialog(const char *title, const char *message, const char *const *, int) {
    // Title and message become one entry, as in "Game settings|F1: ..."; the last two arguments
    // are not recorded.
    inputdbl::g_dialogs.push_back(std::string(title) + "|" + message);
    return inputdbl::g_dialog_answer;
}
void __wrap_kestrix_notice(const char *text) { inputdbl::g_notices.push_back(text); }
void __wrap_kestrix_controller_menu(void) { inputdbl::g_menus.push_back("controller"); }
void __wrap_kestrix_display_menu(void) { inputdbl::g_menus.push_back("display"); }
// The linker's wrap option binds this name to the real definition.
int __real_psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);
int __wrap_psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode) {
    if (inputdbl::g_window_switch) return inputdbl::g_window_switch(state, mode);
    return __real_psx_window_fullscreen_set(window, state, mode);
}
void __real_psx_selfcheck_note_pad(int slot, u16 buttons, const u8 axes[4], u8 type);
void __wrap_psx_selfcheck_note_pad(int slot, u16 buttons, const u8 axes[4], u8 type) {
    // Assigning by slot keeps the last word, so the map's size counts slots noted: two for sampled
    // pads, one for the mash word.
    inputdbl::g_noted[slot] = buttons;
    __real_psx_selfcheck_note_pad(slot, buttons, axes, type);
}
}
