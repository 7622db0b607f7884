#include "host/host_dialog.h"

#include <SDL2/SDL.h>

extern "C" void host_show_message_box(int info, const char *title, const char *text) {
    SDL_ShowSimpleMessageBox(info ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}
