// Reads a shown SDL window's pixels back from the X screen (kept apart: Xlib's macros clash
// with the test framework's names).
#include "x_screen.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

u32 x_screen_rgb(SDL_Window *window, int x, int y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0xDEADu;
    Display *dpy = info.info.x11.display;
    XSync(dpy, False);
    XImage *img = XGetImage(dpy, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xDEADu;
    const u32 px = static_cast<u32>(XGetPixel(img, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(img);
    return px;
}
