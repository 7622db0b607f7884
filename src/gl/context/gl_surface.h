// The host surface seam: the only way the OpenGL renderer reaches a window system. A surface
// implementation creates OpenGL 3.3 core contexts (double-buffered, 8-bit stencil) on a
// window, makes them current, reports the drawable size, swaps, controls the swap interval
// and resolves entry points. "window" and "context" are opaque handles of the implementation
// in use: an SDL window and GL context for the SDL one, an EGL window record and context for
// the EGL one. The product uses SDL; tests and benchmarks use EGL, which needs no display
// server.
#pragma once

extern "C" {

struct GlSurfaceOps {
    const char *name;
    // A new context on window, sharing objects with share when that is not null; the new
    // context is current on the calling thread afterwards. Null on failure (error() tells why).
    void *(*create_context)(void *window, void *share);
    void (*destroy_context)(void *context);
    // Makes context current on window for the calling thread; a null context releases the
    // thread's current context. 1 on success.
    int (*make_current)(void *window, void *context);
    // Drawable size of window in pixels (0 x 0 when it has none).
    void (*drawable_size)(void *window, int *width, int *height);
    void (*swap)(void *window);
    // 0 when the interval was applied to the current context, -1 when it was refused.
    int (*set_swap_interval)(int interval);
    // 1 with *interval set when the current interval is known, else 0.
    int (*get_swap_interval)(int *interval);
    void *(*get_proc_address)(const char *name);
    // Text of the last failure.
    const char *(*error)(void);
    // The calling thread, about to end, makes no more calls: drops what the implementation
    // keeps for that thread (a thread the implementation did not start is not cleaned up for).
    void (*thread_end)(void);
};

// The SDL2 implementation (the product's) and the EGL one.
extern const GlSurfaceOps GL_SURFACE_SDL;
extern const GlSurfaceOps GL_SURFACE_EGL;

// The implementation the renderer uses; SDL until another is installed. Install before
// gl_renderer_init_context; null restores SDL.
void gl_surface_use(const GlSurfaceOps *ops);
const GlSurfaceOps *gl_surface_ops(void);

// EGL windows, on Mesa's surfaceless platform. width and height 0 give a window without a
// surface (no framebuffer 0: drawing goes to framebuffer objects only); otherwise a pbuffer
// of that size with 8 bits of alpha, 24 of depth and 8 of stencil, so framebuffer 0 exists
// and can be read (swapping it does nothing). Null when EGL cannot give one.
void *gl_egl_window_open(int width, int height);
void gl_egl_window_close(void *window);
}
