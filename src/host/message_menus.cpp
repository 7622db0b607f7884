// The message-box primitives of the host menus. A box lists its buttons in order with ids equal
// to their indices; closing it answers -1. SDL's X11 boxes take no key at all unless a button is
// marked for it, so Escape presses the last button: in every menu that is the way out ("Back",
// "Cancel", "Close" or "OK"), the answer closing the box gives. Return presses a notice's lone
// "OK" (nothing to choose there) and nothing in a box of choices, so no key makes a choice the
// player did not click.
#include "host/message_menus.h"

#include <SDL2/SDL.h>

#include <new>
#include <vector>

#include "config/port_ini.h"
#include "host/host_frontend.h"
#include "host/host_test_seams.h"

namespace {

int sdl_dialog(const char *title, const char *message, const char *const *buttons, int count) {
    std::vector<SDL_MessageBoxButtonData> data;
    for (int i = 0; i < count; ++i) {
        Uint32 flags = i == count - 1 ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0;
        if (count == 1) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        data.push_back(SDL_MessageBoxButtonData{flags, i, buttons[i]});
    }
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.window = sdl_window;
    box.title = title;
    box.message = message;
    box.numbuttons = count;
    box.buttons = data.data();
    int result = -1;
    SDL_ShowMessageBox(&box, &result);
    return result;
}

KestrixDialogFn s_dialog = sdl_dialog;

}  // namespace

extern "C" {

void kestrix_set_dialog(KestrixDialogFn fn) { s_dialog = fn ? fn : sdl_dialog; }

int kestrix_dialog(const char *title, const char *message, const char *const *buttons, int count) {
    if (!buttons || count <= 0) return -1;
    // A box whose buttons cannot be allocated cannot be shown: -1, every screen's way out.
    try {
        return s_dialog(title ? title : "", message ? message : "", buttons, count);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void kestrix_notice(const char *message) {
    static const char *const ok[] = {"OK"};
    kestrix_dialog("Brackenfold", message, ok, 1);
}

void kestrix_saved(bool announce) {
    if (!kestrix_port.save()) {
        // A newer release's file is not saved over: a change that applies at once lasts for this
        // run, one that waits for the next launch is not kept at all.
        kestrix_notice(kestrix_port.kept_newer_format != 0
                           ? "Not saved: kestrix-port.ini was written by a newer release and is kept as it is.\n"
                             "What applies at once lasts until you quit; what applies at the next launch is not kept."
                           : "Could not save settings. Check that this game folder is writable.");
        return;
    }
    if (announce)
        kestrix_notice("Saved. Resolution, refresh rate and filtering apply next time you launch this game.\n"
                       "Your current game will keep running.");
}

}  // extern "C"
