#include "host/host_dialog.h"

#include <SDL2/SDL.h>

extern "C" void host_show_message_box(int info, const char *title, const char *text) {
    // One "OK" that both Return and Escape press: a player without a mouse is never held here.
    const SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0,
                                      "OK"};
    SDL_MessageBoxData box{};
    box.flags = info ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING;
    box.title = title;
    box.message = text;
    box.numbuttons = 1;
    box.buttons = &ok;
    int pressed = -1;
    SDL_ShowMessageBox(&box, &pressed);
}
