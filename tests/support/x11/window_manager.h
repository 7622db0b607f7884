// A desktop's window manager for tests that need one: openbox (Debian's, a stacking manager that
// reparents windows into frames and follows the EWMH full-screen state, as a desktop's manager
// does), started on the test's X server and ended with the test. Beside it, what a test reads
// of a window as X placed it, and keys pressed as a player presses them (XTest: the server
// routes them to the focused window and keeps its own keyboard and modifier state).
#pragma once
#include <sys/types.h>

#include <string>

namespace qmtest {

class WindowManager {
public:
    // Starts openbox on $DISPLAY and waits (up to 20 s) until it manages the screen; error()
    // says why it does not. Ending it leaves a server without a manager.
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    bool ready() const { return error_.empty(); }
    const std::string &error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string config_dir_;
    std::string error_;
};

// Where the X server holds the client window titled title (its WM_NAME): the top-left corner of
// its contents in root coordinates (XTranslateCoordinates) and its size (XGetGeometry), the
// frame left out. found is false while no window carries the title.
struct XWindowRect {
    bool found = false;
    int x = 0, y = 0, w = 0, h = 0;
};
XWindowRect x_window_rect(const std::string &title);
bool operator==(const XWindowRect &a, const XWindowRect &b);
std::string describe(const XWindowRect &r);

// The root window's size.
XWindowRect x_screen_rect();

// Presses (down) or releases the key of the named keysym ("Return", "Alt_L") through XTest.
// false when the server refused the connection or knows no such key.
bool x_key(const std::string &keysym, bool down);

// Gives the window titled title the input focus, so that keys reach it; false when none carries
// the title.
bool x_focus(const std::string &title);

}  // namespace qmtest
