// Entry-point loading: every GL function newer than 1.1 comes through the host surface's
// get-proc-address into its p_ pointer.
#include <cstring>

#include "gl/context/gl_api.h"
#include "present/present_thread.h"

extern "C" {
#define QM_GL_DEFINE_ENTRY(type, name) type p_##name = nullptr;
QM_GL_REQUIRED_ENTRIES(QM_GL_DEFINE_ENTRY)
QM_GL_OPTIONAL_ENTRIES(QM_GL_DEFINE_ENTRY)
#undef QM_GL_DEFINE_ENTRY
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

int gl_load_entry_points(void *(*get_proc)(const char *name), const char **missing) {
    const char *first_missing = nullptr;
#define QM_GL_LOAD_REQUIRED(type, name)                                   \
    p_##name = reinterpret_cast<type>(get_proc(#name));                   \
    if (!p_##name && !first_missing) first_missing = #name;
#define QM_GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(get_proc(#name));
    QM_GL_REQUIRED_ENTRIES(QM_GL_LOAD_REQUIRED)
    QM_GL_OPTIONAL_ENTRIES(QM_GL_LOAD_OPTIONAL)
#undef QM_GL_LOAD_REQUIRED
#undef QM_GL_LOAD_OPTIONAL
    // Every bind of framebuffer 0 goes through the present thread's redirect.
    if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    if (missing) *missing = first_missing;
    return first_missing ? 0 : 1;
}

void gl_forget_entry_points(void) {
#define QM_GL_FORGET(type, name) p_##name = nullptr;
    QM_GL_REQUIRED_ENTRIES(QM_GL_FORGET)
    QM_GL_OPTIONAL_ENTRIES(QM_GL_FORGET)
#undef QM_GL_FORGET
    p_glBindFramebuffer_raw = nullptr;
}

void gl_drain_errors(void) {
    // Bounded: a lost context can report errors forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}
}
