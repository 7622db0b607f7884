// Linked into the launcher's test program with --wrap=gl_renderer_shutdown, SDL_DestroyWindow
// and SDL_Quit, the calls that end the front end as a run ends: each call is noted on stdout
// ("qm-test: run end: NAME", after the call returns), so a test sees that the renderer was shut
// down (render and present threads joined), the windows destroyed and SDL quit, in that order
// after the guest's end. The product itself prints nothing there.
#include <SDL2/SDL.h>

#include <cstdio>

namespace {

void note(const char *what) {
    std::printf("qm-test: run end: %s\n", what);
    std::fflush(stdout);
}

}  // namespace

extern "C" {

void __real_gl_renderer_shutdown(void);
void __real_SDL_DestroyWindow(SDL_Window *window);
void __real_SDL_Quit(void);

void __wrap_gl_renderer_shutdown(void) {
    __real_gl_renderer_shutdown();
    note("gl_renderer_shutdown");
}

void __wrap_SDL_DestroyWindow(SDL_Window *window) {
    __real_SDL_DestroyWindow(window);
    note("SDL_DestroyWindow");
}

void __wrap_SDL_Quit(void) {
    __real_SDL_Quit();
    note("SDL_Quit");
}

}  // extern "C"
