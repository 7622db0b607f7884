/*
 * Runs the GL renderer against an EGL window whose reported size a test can override, and reads
 * framebuffer 0 back as RGB. Set-up clears the presentation state and installs a copied surface
 * table, start opens the window and brings the renderer up on it, and tear-down undoes both. The
 * size override is kept in two file-level numbers, which the table's size callback consults at
 * each query and the reset clears around each test.
 */
#include "present_fixture.h"

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/backend/glb_state.h"
#include "gpu/gpu.h"
#include "platform/platform_test_seams.h"
#include "present/present_host_hooks.h"
#include "platform/env.h"
#include "present/postfx_preset.h"
#include "present/present_state.h"
#include "present/present_swap.h"
#include "present/present_test_seams.h"

namespace presenttest {

namespace {
const char *const k_switches[] = {"PS1_KESTRIX_OUTPUT_ASPECT", "PS1_KESTRIX_FILL_SCREEN", "PSX_GL_PRESENT_PROBE",
                                  "PSX_PRESENT_SHOT_BURST",    "PSX_PRESENT_SHOT_GENERATED", "PSX_BLOOM",
                                  "PSX_POST_SHADER", "PSX_SCREEN"};

int s_fake_w = 0, s_fake_h = 0;

void fake_drawable_size(void *window, int *w, int *h) {
    GL_SURFACE_EGL.drawable_size(window, w, h);
    // The width alone turns the override on, so 0 x 0 leaves the size that the real surface has
    // just written.
    if (s_fake_w > 0) {
        *w = s_fake_w;
        *h = s_fake_h;
    }
}

const GlSurfaceOps *resizable_egl() {
    // Built on the first call and kept for the life of the process, so the returned pointer stays
    // valid after a test ends.
    static const GlSurfaceOps ops = [] {
        GlSurfaceOps o = GL_SURFACE_EGL;
        o.name = "egl-resizable";
        o.drawable_size = fake_drawable_size;
        return o;
    }();
    return &ops;
}

// Runs at both ends of a test, so that neither a switch inherited from the shell nor one left by
// an earlier test changes the picture.
void reset_presentation() {
    s_fake_w = s_fake_h = 0;
    for (const char *name : k_switches) platform_env_unset(name);
    pfx_user_path_reset();
    present_osd_use(nullptr);
    present_shot_switches_reset();
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
    s_vram = vram;
    display_depth = 0;
}
}  // namespace

void report_drawable_size(int width, int height) {
    s_fake_w = width;
    s_fake_h = height;
}

void set_env(const char *name, const char *value) {
    if (value)
        platform_env_set(name, value, 0);
    else
        platform_env_unset(name);
}

void PresentTest::SetUp() {
    QM_REQUIRE_GL();
    reset_presentation();
    gl_surface_use(resizable_egl());
}

void PresentTest::TearDown() {
    // The renderer is shut down while its window is still open.
    gl_renderer_shutdown();
    if (window_) gl_egl_window_close(window_);
    window_ = nullptr;
    gl_surface_use(nullptr);
    reset_presentation();
}

bool PresentTest::start(int width, int height, int scale) {
    window_ = gl_egl_window_open(width, height);
    if (!window_) return false;
    width_ = width;
    height_ = height;
    glb_set_scale(scale);
    const std::string out = capture_stdout([&] { ok_ = gl_renderer_init_context(window_); });
    // window_ stays set on this path, so TearDown still closes the window.
    if (!ok_) return false;
    glb_init(vram);
    std::fill(vram, vram + 1024 * 512, u16{0});
    gl_renderer_restage_vram_after_savestate();
    return true;
}

std::vector<u8> PresentTest::read_window() const {
    std::vector<u8> out(static_cast<size_t>(width_) * height_ * 3);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows must be packed without padding: at GL's default alignment of 4, a 50-pixel row takes
    // 152 bytes instead of 150 and the read would overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_read_pixels_finished(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return out;
}

u32 PresentTest::pixel(int x, int y) const {
    u8 p[3] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_read_pixels_finished(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2];
}

std::string capture_stdout(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    // Text still in stdio's buffer would miss the capture. GoogleTest allows one stdout capture at
    // a time, so fn must not start another.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

int count_text(const std::string &s, const std::string &text) { return gltest::count_of(s, text); }

void fill_vram(int x, int y, int w, int h, u16 colour) { glb_fill_rect(x, y, w, h, colour); }

namespace {
int make_current_unchecked(void *window, void *context) {
#if defined(__SANITIZE_ADDRESS__)
    // Leak tracking is off for this thread until the scope ends, which covers the call in the
    // return statement.
    __lsan::ScopedDisabler sdl_thread_storage;
#endif
    return GL_SURFACE_SDL.make_current(window, context);
}
}  // namespace

const GlSurfaceOps *sdl_surface_unchecked() {
    static const GlSurfaceOps ops = [] {
        GlSurfaceOps o = GL_SURFACE_SDL;
        o.make_current = make_current_unchecked;
        return o;
    }();
    return &ops;
}

}  // namespace presenttest
