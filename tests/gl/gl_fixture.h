// Real OpenGL contexts for the renderer's tests: Mesa's llvmpipe through EGL on the
// surfaceless platform, a pbuffer giving framebuffer 0. Without a usable GL the tests skip
// with a message, unless TEST_REQUIRE_GL=1 (CI), where they fail.
#pragma once
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "util/types.h"
#include "gl/context/gl_surface.h"

namespace gltest {

// Whether EGL gives a working 3.3 core context here; prints GL_RENDERER once.
bool gl_available();

// The EGL surface with get-proc-address answering null for hidden names, and with
// glRenderbufferStorage doing nothing for a chosen width (an injected allocation failure:
// the framebuffer on that renderbuffer is then incomplete).
void hide_entry_point(const std::string &name);
void fail_renderbuffer_width(int width);
const GlSurfaceOps *wrapped_egl();

// A test with an EGL pbuffer window; renderer state and the switches it reads are reset
// before and after. init() creates the renderer's context at a requested scale.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // gl_renderer_init_context at this scale with stdout captured into output().
    int init(int scale);
    const std::string &output() const { return output_; }
    void *window() const { return window_; }

private:
    void *window_ = nullptr;
    std::string output_;
};

// Occurrences of text in s.
int count_of(const std::string &s, const std::string &text);
// Reads the raw R16UI texture (all of VRAM) and the high-resolution surface's stencil.
std::vector<u16> read_raw_texture();
std::vector<u8> read_hr_stencil();
std::vector<u32> read_hr_colour();
// A float uniform's value (through the EGL loader, as the renderer loads its entry points).
float uniform_float(unsigned program, const char *name);
// A deterministic image of 1024 x 512 pixels with random colours and mask bits.
std::vector<u16> random_vram(u32 seed);

}  // namespace gltest

// Skips (or fails under TEST_REQUIRE_GL=1) when no GL is available.
#define QM_REQUIRE_GL()                                                                   \
    do {                                                                                  \
        if (!::gltest::gl_available()) {                                                  \
            const char *req = std::getenv("TEST_REQUIRE_GL");                             \
            if (req && req[0] == '1') FAIL() << "no OpenGL 3.3 context (TEST_REQUIRE_GL=1)"; \
            GTEST_SKIP() << "no OpenGL 3.3 context through EGL on this machine";          \
        }                                                                                 \
    } while (0)
