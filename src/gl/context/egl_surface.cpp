// The EGL host surface: OpenGL 3.3 core contexts on Mesa's surfaceless platform, with or
// without a pbuffer as framebuffer 0. It needs no display server, so tests, benchmarks and
// tools can run the real renderer anywhere Mesa's llvmpipe is installed.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "gl/context/gl_surface.h"

namespace {

// The record behind the opaque window handle: gl_egl_window_open allocates it and
// gl_egl_window_close frees it. The config stays with it so that create_context makes contexts
// from the same config as the pbuffer.
struct EglWindow {
    EGLConfig config = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;  // none for a surfaceless window
    int width = 0;
    int height = 0;
};

// The display is opened once per process and kept: Mesa's set-up is costly and a process
// that made one context usually makes more.
EGLDisplay s_display = EGL_NO_DISPLAY;
std::once_flag s_display_once;
// Failures overwrite this text and successes do not clear it, so it means something only right
// after a call on the same thread has failed.
thread_local char s_error[96] = "";
// Last interval applied on this thread's context; EGL has no way to ask for it.
thread_local int s_interval = 0;
// False until set_swap_interval succeeds on this thread, and false again after create_context, so
// an interval set for an earlier context is not reported for the new one.
thread_local bool s_interval_known = false;

// eglGetError also resets the thread's error code, so this has to run straight after the failing
// call, before another EGL call replaces the code.
void note_error(const char *what) {
    std::snprintf(s_error, sizeof s_error, "%s (EGL error 0x%04X)", what, static_cast<unsigned>(eglGetError()));
}

EGLDisplay display() {
    // The set-up runs once even when it fails: s_display then stays EGL_NO_DISPLAY, and later
    // callers get that answer without a second attempt.
    std::call_once(s_display_once, [] {
        auto get_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!get_display) return;
        EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY) return;
        EGLint major = 0, minor = 0;
        if (!eglInitialize(d, &major, &minor)) return;
        // Stored only after eglInitialize succeeded, so a value other than EGL_NO_DISPLAY means an
        // initialised display.
        s_display = d;
    });
    return s_display;
}

void *create_context(void *window, void *share) {
    auto *w = static_cast<EglWindow *>(window);
    EGLDisplay d = display();
    if (!w || d == EGL_NO_DISPLAY) {
        std::snprintf(s_error, sizeof s_error, "no EGL window");
        return nullptr;
    }
    // The bound API is per-thread state that starts as OpenGL ES; without this call
    // eglCreateContext would not make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        note_error("eglBindAPI");
        return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext c = eglCreateContext(d, w->config, share ? static_cast<EGLContext>(share) : EGL_NO_CONTEXT, attributes);
    if (c == EGL_NO_CONTEXT) {
        note_error("eglCreateContext");
        return nullptr;
    }
    // The caller expects the new context to be current on return. If that fails, the context is
    // destroyed here, since no handle to it would reach the caller.
    if (!eglMakeCurrent(d, w->surface, w->surface, c)) {
        note_error("eglMakeCurrent");
        eglDestroyContext(d, c);
        return nullptr;
    }
    s_interval_known = false;
    return c;
}

void destroy_context(void *context) {
    if (!context || display() == EGL_NO_DISPLAY) return;
    // EGL puts off destroying a context while it is current, so it is released from this thread
    // first. A context current on another thread lives on until that thread lets go of it.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context))
        eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_display, static_cast<EGLContext>(context));
}

int make_current(void *window, void *context) {
    EGLDisplay d = display();
    if (d == EGL_NO_DISPLAY) return 0;
    // A null context releases whatever is current, and window is not looked at.
    if (!context) return eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? 1 : 0;
    auto *w = static_cast<EglWindow *>(window);
    // A null window, like one opened with size 0 x 0, makes the context current without a
    // framebuffer 0.
    EGLSurface s = w ? w->surface : EGL_NO_SURFACE;
    if (!eglMakeCurrent(d, s, s, static_cast<EGLContext>(context))) {
        note_error("eglMakeCurrent");
        return 0;
    }
    return 1;
}

void drawable_size(void *window, int *width, int *height) {
    auto *w = static_cast<EglWindow *>(window);
    if (width) *width = w ? w->width : 0;
    if (height) *height = w ? w->height : 0;
}

void swap(void *window) {
    auto *w = static_cast<EglWindow *>(window);
    if (w && w->surface != EGL_NO_SURFACE) eglSwapBuffers(s_display, w->surface);
}

// EGL knows no adaptive vsync, so a negative interval is refused as SDL refuses it on
// drivers without late-swap tearing.
int set_swap_interval(int interval) {
    // eglSwapInterval acts on the calling thread's current context, so without one there is
    // nothing to apply the interval to.
    if (interval < 0 || display() == EGL_NO_DISPLAY || eglGetCurrentContext() == EGL_NO_CONTEXT) {
        std::snprintf(s_error, sizeof s_error, "swap interval %d not supported", interval);
        return -1;
    }
    if (!eglSwapInterval(s_display, interval)) {
        note_error("eglSwapInterval");
        return -1;
    }
    s_interval = interval;
    s_interval_known = true;
    return 0;
}

int get_swap_interval(int *interval) {
    // On 0 *interval is left untouched, so callers must test the result before reading it.
    if (!s_interval_known || eglGetCurrentContext() == EGL_NO_CONTEXT) return 0;
    if (interval) *interval = s_interval;
    return 1;
}

void *get_proc_address(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }

const char *error_text() { return s_error; }

// Releases the thread's current context too, along with EGL's other per-thread state.
void thread_end() { eglReleaseThread(); }

}  // namespace

extern "C" {

const GlSurfaceOps GL_SURFACE_EGL = {
    "egl",           create_context,    destroy_context,   make_current, drawable_size, swap,
    set_swap_interval, get_swap_interval, get_proc_address, error_text, thread_end,
};

void *gl_egl_window_open(int width, int height) {
    EGLDisplay d = display();
    if (d == EGL_NO_DISPLAY) return nullptr;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                        EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    auto w = std::make_unique<EglWindow>();
    EGLint count = 0;
    // eglChooseConfig succeeds even when nothing matches, hence the separate test of count. The
    // sizes asked for are minimums, so the config may have more bits.
    if (!eglChooseConfig(d, config_attributes, &w->config, 1, &count) || count < 1) return nullptr;
    // Both sizes must be positive for a pbuffer; 640 x 0, for example, gives a window without a
    // surface whose recorded size stays 0 x 0.
    if (width > 0 && height > 0) {
        const EGLint surface_attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        w->surface = eglCreatePbufferSurface(d, w->config, surface_attributes);
        // Early returns free the record through the unique_ptr; only the release at the end hands
        // it to the caller.
        if (w->surface == EGL_NO_SURFACE) return nullptr;
        w->width = width;
        w->height = height;
    }
    return w.release();
}

void gl_egl_window_close(void *window) {
    // Takes ownership back, so the handle is invalid afterwards; a null window is accepted.
    std::unique_ptr<EglWindow> w(static_cast<EglWindow *>(window));
    if (w && w->surface != EGL_NO_SURFACE) eglDestroySurface(s_display, w->surface);
}
}
