#include "host/local_mouse.h"

extern "C" {
int psx_local_mouse_event(const SDL_Event *) { return 0; }
void psx_local_mouse_reset(void) {}
void psx_local_mouse_begin(SDL_Window *, int) {}
int psx_local_mouse_installed(void) { return 0; }
void psx_local_mouse_pad(bool, bool, u16, u8 *, u8 *) {}
}
