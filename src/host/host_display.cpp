#include "host/host_display.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <string_view>

#include "core/trace/run_notes.h"
#include "platform/shared_library.h"

namespace {

// Xlib's handler type, without Xlib's header: the program does not link it, SDL loads it.
using XIoErrorHandler = int (*)(void *display);
XIoErrorHandler s_previous_io_handler = nullptr;

int on_display_lost(void *display) {
    psx_crash_trace_set_exit_origin("display_lost");
    // Xlib's own handler says which display went and ends the process; a handler that returns
    // ends it too.
    return s_previous_io_handler ? s_previous_io_handler(display) : 0;
}

// Whether the comma-separated list names driver (case aside), as SDL reads SDL_VIDEODRIVER.
bool list_names(const char *list, const char *driver) {
    if (!list || !driver) return false;
    const std::string_view want(driver);
    for (std::string_view rest(list); !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (item.size() == want.size() && SDL_strncasecmp(item.data(), driver, item.size()) == 0) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

extern "C" {

int host_display_present(void) {
    // SDL's own Ctrl+C handling stays off here as in every other start of SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    const bool drawn_nowhere = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    // The hint reads SDL_VIDEODRIVER from the environment when no hint was set.
    const bool asked = drawn_nowhere && list_names(SDL_GetHint(SDL_HINT_VIDEODRIVER), driver);
    if (!drawn_nowhere || asked) return 1;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
}

void host_display_watch_loss(void) {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    using SetHandler = XIoErrorHandler (*)(XIoErrorHandler);
    const auto set = reinterpret_cast<SetHandler>(platform_loaded_library_symbol("libX11.so.6", "XSetIOErrorHandler"));
    if (!set) return;
    const XIoErrorHandler previous = set(on_display_lost);
    if (previous != on_display_lost) s_previous_io_handler = previous;
}
}
