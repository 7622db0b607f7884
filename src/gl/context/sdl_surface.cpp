// The SDL host surface: the product's OpenGL contexts, made by SDL2 on the game window.
#include <SDL2/SDL.h>

#include "gl/context/gl_surface.h"
#include "gl/context/sdl_surface.h"

namespace {

// Whether SDL applied an interval on the current context; SDL2 answers 0 both for "off" and
// for "cannot tell", and a display without swap control (Xvfb) refuses every interval.
bool s_interval_applied = false;

void *create_context(void *window, void *share) {
    auto *w = static_cast<SDL_Window *>(window);
    gl_sdl_request_attributes();
    if (share) {
        if (SDL_GL_MakeCurrent(w, static_cast<SDL_GLContext>(share)) != 0) return nullptr;
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    }
    SDL_GLContext c = SDL_GL_CreateContext(w);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    s_interval_applied = false;
    return c;
}

void destroy_context(void *context) {
    if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

int make_current(void *window, void *context) {
    return SDL_GL_MakeCurrent(static_cast<SDL_Window *>(window), static_cast<SDL_GLContext>(context)) == 0 ? 1 : 0;
}

void drawable_size(void *window, int *width, int *height) {
    int w = 0, h = 0;
    if (window) SDL_GetWindowSizeInPixels(static_cast<SDL_Window *>(window), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void swap(void *window) { SDL_GL_SwapWindow(static_cast<SDL_Window *>(window)); }

int set_swap_interval(int interval) {
    if (SDL_GL_SetSwapInterval(interval) != 0) return -1;
    s_interval_applied = true;
    return 0;
}

int get_swap_interval(int *interval) {
    if (!s_interval_applied || !SDL_GL_GetCurrentContext()) return 0;
    if (interval) *interval = SDL_GL_GetSwapInterval();
    return 1;
}

void *get_proc_address(const char *name) { return SDL_GL_GetProcAddress(name); }

const char *error_text() { return SDL_GetError(); }

// SDL keeps its per-thread values (current context, error text) in storage it frees only for
// threads it started itself.
void thread_end() { SDL_TLSCleanup(); }

}  // namespace

extern "C" {

const GlSurfaceOps GL_SURFACE_SDL = {
    "sdl",           create_context,    destroy_context,   make_current, drawable_size, swap,
    set_swap_interval, get_swap_interval, get_proc_address, error_text, thread_end,
};

void gl_sdl_request_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}
}
