// One connection to the X server held for the whole test program. An X server resets when its
// last client leaves and refuses new connections while it does, so a test that opens a window
// right after an earlier test closed its own could fail to connect when the program runs
// whole. Linked into the programs that open windows in their own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace {

class HoldXServer : public ::testing::Environment {
public:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (display && *display) dpy_ = XOpenDisplay(nullptr);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }

private:
    Display *dpy_ = nullptr;
};

// GoogleTest owns the environment.
::testing::Environment *const k_hold = ::testing::AddGlobalTestEnvironment(std::make_unique<HoldXServer>().release());

}  // namespace
