/*
 * Runs the renderer against a copy of the EGL surface table whose entry-point lookup can hide
 * names or swap in a renderbuffer allocator that fails for one width. SetUp resets the renderer's
 * globals, installs that table and opens a pbuffer window; init creates the context; TearDown
 * undoes this in reverse. The hooks act while entry points are being looked up and SetUp clears
 * them, so a test sets them after SetUp and before init. The readers at the end fetch whole
 * surfaces for comparison on the CPU.
 */
#include "gl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "platform/env.h"

namespace gltest {
namespace {

std::set<std::string> &hidden() {
    static std::set<std::string> names;
    return names;
}
// 0 means no injected failure: wrapped_proc then hands out the real function.
int s_fail_width = 0;
PFNGLRENDERBUFFERSTORAGEPROC s_real_storage = nullptr;

// A matching width returns without raising a GL error, so the failure shows only when the
// framebuffer's completeness is checked.
void APIENTRY storage_wrapper(GLenum target, GLenum format, GLsizei width, GLsizei height) {
    if (width == s_fail_width) return;
    s_real_storage(target, format, width, height);
}

// Hiding is tested first, so a hidden name answers null even when it is the storage function.
void *wrapped_proc(const char *name) {
    if (hidden().count(name)) return nullptr;
    void *p = GL_SURFACE_EGL.get_proc_address(name);
    if (s_fail_width && std::strcmp(name, "glRenderbufferStorage") == 0) {
        s_real_storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(p);
        return reinterpret_cast<void *>(storage_wrapper);
    }
    return p;
}

GlSurfaceOps make_wrapped() {
    GlSurfaceOps ops = GL_SURFACE_EGL;
    ops.name = "egl-test";
    ops.get_proc_address = wrapped_proc;
    return ops;
}

const char *const k_switches[] = {"PSX_GL_MAX_DIM", "PSX_GL_VRAM_BUDGET_MB", "PSX_GL_HIRES_WINDOW"};

// Only these variables and switches are put back; the contents of vram are not touched here.
void reset_renderer_state() {
    s_swap_interval = 1;
    s_req_scale = 1;
    s_cpu_auth_dual = 0;
    s_hd_native_authority = 0;
    s_hd_authority_pending = 0;
    s_rth_a0_open = 0;
    s_depth24_skip_up = 0;
    s_d24_skip_fb.valid = 0;
    s_up_nrects = 0;
    s_vram = vram;
    display_depth = 0;
    for (const char *name : k_switches) platform_env_set(name, "", 0);
    hidden().clear();
    s_fail_width = 0;
}

}  // namespace

bool gl_available() {
    // The static runs this probe once per process, and later calls reuse its answer.
    static const bool ok = [] {
        void *w = gl_egl_window_open(0, 0);
        if (!w) return false;
        void *c = GL_SURFACE_EGL.create_context(w, nullptr);
        bool good = false;
        if (c) {
            const GLubyte *r = glGetString(GL_RENDERER);
            const GLubyte *v = glGetString(GL_VERSION);
            good = r && v;
            if (good) std::printf("[gl] %s | %s\n", r, v);
            GL_SURFACE_EGL.destroy_context(c);
        }
        gl_egl_window_close(w);
        return good;
    }();
    return ok;
}

void hide_entry_point(const std::string &name) { hidden().insert(name); }
void fail_renderbuffer_width(int width) { s_fail_width = width; }

const GlSurfaceOps *wrapped_egl() {
    static const GlSurfaceOps ops = make_wrapped();
    return &ops;
}

void GlTest::SetUp() {
    // The macro returns from SetUp on a skip or failure, but gtest still calls TearDown, so
    // window_ may be null there.
    QM_REQUIRE_GL();
    reset_renderer_state();
    gl_surface_use(wrapped_egl());
    window_ = gl_egl_window_open(64, 64);
    ASSERT_NE(window_, nullptr);
}

void GlTest::TearDown() {
    // The renderer shuts down while the window its context was made on is still open.
    gl_renderer_shutdown();
    if (window_) gl_egl_window_close(window_);
    window_ = nullptr;
    gl_surface_use(nullptr);
    reset_renderer_state();
}

int GlTest::init(int scale) {
    glb_set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window_);
    std::fflush(stdout);
    output_ = testing::internal::GetCapturedStdout();
    return ok;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The text must not be empty, or the search
// would never advance.
int count_of(const std::string &s, const std::string &text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
    return n;
}

std::vector<u16> read_raw_texture() {
    std::vector<u16> out(1024 * 512);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    gl_read_pixels_finished(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

std::vector<u8> read_hr_stencil() {
    const int s = s_hr_scale;
    std::vector<u8> out(static_cast<size_t>(1024 * s) * 512 * s);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    gl_read_pixels_finished(0, 0, 1024 * s, 512 * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
}

std::vector<u32> read_hr_colour() {
    const int s = s_hr_scale;
    std::vector<u32> out(static_cast<size_t>(1024 * s) * 512 * s);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    gl_read_pixels_finished(0, 0, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

// GL leaves v alone on an error, so a name the program lacks gives -1.
float uniform_float(unsigned program, const char *name) {
    static const auto get = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(GL_SURFACE_EGL.get_proc_address("glGetUniformfv"));
    GLfloat v = -1.0f;
    get(program, p_glGetUniformLocation(program, name), &v);
    return v;
}

std::vector<u16> random_vram(u32 seed) {
    std::vector<u16> out(1024 * 512);
    for (u16 &p : out) {
        // The upper half is used because the low bits of such a generator repeat quickly; bit 0
        // merely alternates.
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<u16>(seed >> 16);
    }
    return out;
}

}  // namespace gltest
