// A window manager on X11 announces itself with a property of the root window
// (_NET_SUPPORTING_WM_CHECK). Only the root window's property is read: it always exists, so the
// read raises no X error; a manager that ended and left the property behind reads as running.
#include "host/host_window_manager.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

extern "C" bool host_window_manager_runs(SDL_Window *window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display *display = info.info.x11.display;
    // An atom never made was never set: no manager has run on this server.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    const bool set = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &items, &after, &data) == Success &&
                     data && items == 1;
    if (data) XFree(data);
    return set;
#else
    (void)window;
    return true;
#endif
}
