// A renderer on an EGL pbuffer of a chosen size (framebuffer 0 is the window), with the
// presentation switches reset around each test, and readbacks of the window.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "util/types.h"

struct GlSurfaceOps;

namespace presenttest {

class PresentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens a window of that size and starts the renderer at scale; false on failure.
    bool start(int width, int height, int scale = 1);
    // Framebuffer 0 as RGB rows, bottom row first (GL order).
    std::vector<u8> read_window() const;
    // One window pixel (GL origin bottom left) as 0xRRGGBB.
    u32 pixel(int x, int y) const;
    int width_ = 0, height_ = 0;
    void *window_ = nullptr;
    int ok_ = 0;
};

// Runs fn with standard output captured; answers what it printed.
std::string capture_stdout(const std::function<void()> &fn);
// Occurrences of text in s.
int count_text(const std::string &s, const std::string &text);
// A VRAM rectangle filled with one 15-bit colour through the GL backend.
void fill_vram(int x, int y, int w, int h, u16 colour);
// Makes the window report another drawable size (0 x 0: its own), as a resize would.
void report_drawable_size(int width, int height);
// Sets an environment switch for this process ("" unsets it for the reader).
void set_env(const char *name, const char *value);

// SDL's surface, with SDL's per-thread storage (made at the first make-current on a thread SDL
// did not create, and never freed by SDL 2.26) left out of the leak check.
const GlSurfaceOps *sdl_surface_unchecked();

}  // namespace presenttest
