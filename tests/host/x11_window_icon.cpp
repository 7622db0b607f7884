// The icon an SDL window carries on the X server, read back apart from the tests: the X11
// headers' macros stay out of the test sources.
#include "x11_window_icon.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

std::vector<unsigned long> x11_window_icon(SDL_Window *window) {
    std::vector<unsigned long> icon;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return icon;
    Display *dpy = info.info.x11.display;
    XSync(dpy, False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, info.info.x11.window, XInternAtom(dpy, "_NET_WM_ICON", False), 0, LONG_MAX / 4, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        // Format 32 comes back as one long per item, sign-extended from its 32 bits.
        const unsigned long *v = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < items; ++i) icon.push_back(v[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return icon;
}
