/*
 * Runs openbox as a child process for the lifetime of a WindowManager, and looks up, measures,
 * focuses and types into windows through Xlib. The constructor forks openbox, then polls the root
 * window until a manager announces itself; a start that fails leaves its reason in error_, which
 * is what ready() tests. The free functions need no WindowManager: they share its one X connection
 * and find their window by title anew on each call.
 */
#include "x11/window_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qmtest {
namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go while a test looks: a request about one that is gone fails, which Xlib's
// default handler would answer by ending the test program.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// One connection for the program's requests, opened on first use.
Display *connection() {
    // The initialiser runs once, so a refused connection stays null for the rest of the program.
    // The error handler is process-wide.
    static Display *dpy = [] {
        XSetErrorHandler(ignore_x_error);
        return XOpenDisplay(nullptr);
    }();
    return dpy;
}

// The first executable name along PATH, or empty. For "/a:/b" the entries start at 0 and 3, and at
// = 6 ends the loop; an empty entry gives the bare name, looked up in the current directory.
std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::filesystem::path p = std::filesystem::path(dirs.substr(at, end - at)) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
        at = end + 1;
    }
    return {};
}

// A property that is absent or not of type WINDOW still returns Success, but with no items, hence
// the test for exactly one.
bool wm_running(Display *dpy) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const bool have = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                         &items, &after, &data) == Success &&
                      data && items == 1;
    if (data) XFree(data);
    return have;
}

// Depth-first, testing w itself before its children; depth is how many levels below w may still be
// searched, so 0 tests w alone. The name and the child list are Xlib's allocations and are
// released here.
Window find_window(Display *dpy, Window w, const std::string &title, int depth) {
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(dpy, children[i], title, depth - 1);
    if (children) XFree(children);
    return found;
}

Window find_window(Display *dpy, const std::string &title) {
    // A client sits in its manager's frame: two levels below the root, three with a wrapper.
    return find_window(dpy, DefaultRootWindow(dpy), title, 4);
}

}  // namespace

WindowManager::WindowManager() {
    Display *dpy = connection();
    if (!dpy) {
        error_ = "no X server to manage (DISPLAY unset or refused)";
        return;
    }
    const std::string openbox = find_program("openbox");
    if (openbox.empty()) {
        error_ = "openbox is not installed (tools/install-deps.sh installs it)";
        return;
    }
    // A configuration folder of its own: a user's openbox settings never change what it does.
    config_dir_ = (std::filesystem::temp_directory_path() / ("qm_openbox_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(config_dir_);
    // Built before the fork, so the child only has to redirect its streams and exec.
    const ExecArgs args({openbox, "--sm-disable"}, {{"XDG_CONFIG_HOME", config_dir_}, {"XDG_CACHE_HOME", config_dir_}});
    // Read before the fork: in the child getpid() would return the child's own id.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        end_with_parent(parent);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
        args.exec();
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers the child
        // inherited from the test program.
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = "openbox could not be started";
        return;
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!wm_running(dpy)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped, so the destructor must not signal a pid the system may hand out
            // again. The status is the raw wait status: an exit code of 127 reads as 32512.
            pid_ = -1;
            error_ = "openbox ended before it managed the screen (status " + std::to_string(status) + ")";
            return;
        }
        if (Clock::now() >= until) {
            // pid_ stays set here, so the destructor still ends the process.
            error_ = "openbox did not manage the screen within 20 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Up to 200 polls of 10 ms, about 2 s, for openbox to end by itself.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the loop already reaped the child, waitpid returns -1 rather than 0 and the kill is
        // skipped.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        // The manager leaves its announcement on the root window; a later test on this server
        // meets a server without a manager, as it would without this one.
        if (Display *dpy = connection()) {
            // Left in place, it would make wm_running true at once for the next WindowManager,
            // before its openbox had started managing.
            XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False));
            XSync(dpy, False);
        }
    }
    if (!config_dir_.empty()) {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(config_dir_, ec);
    }
}

XWindowRect x_window_rect(const std::string &title) {
    XWindowRect r;
    Display *dpy = connection();
    if (!dpy) return r;
    XSync(dpy, False);
    const Window w = find_window(dpy, title);
    if (!w) return r;
    Window root = 0, child = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    // gx and gy are relative to the parent, which is the frame once a manager has reparented the
    // window, so only the size is used. Translating the client's own 0,0 gives root coordinates: a
    // frame at 100,50 holding its client at 1,20 yields 101,70.
    if (!XGetGeometry(dpy, w, &root, &gx, &gy, &gw, &gh, &border, &depth)) return r;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child)) return r;
    // Set only after both requests succeed, so a window that vanishes in between gives the same
    // empty result as one never found.
    r.found = true;
    r.x = rx;
    r.y = ry;
    r.w = static_cast<int>(gw);
    r.h = static_cast<int>(gh);
    return r;
}

bool operator==(const XWindowRect &a, const XWindowRect &b) {
    return a.found == b.found && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::string describe(const XWindowRect &r) {
    if (!r.found) return "(no window)";
    return std::to_string(r.w) + "x" + std::to_string(r.h) + " at " + std::to_string(r.x) + "," + std::to_string(r.y);
}

XWindowRect x_screen_rect() {
    XWindowRect r;
    Display *dpy = connection();
    if (!dpy) return r;
    r.found = true;
    // Xlib answers from what it recorded when the connection opened, without asking the server.
    r.w = DisplayWidth(dpy, DefaultScreen(dpy));
    r.h = DisplayHeight(dpy, DefaultScreen(dpy));
    return r;
}

// Goes from name to keysym to keycode, and an unknown name or a keysym on no key ends as code 0.
// Only that one key moves: for a shifted symbol the caller presses Shift itself, and each press
// needs its own release call.
bool x_key(const std::string &keysym, bool down) {
    Display *dpy = connection();
    if (!dpy) return false;
    const KeySym sym = XStringToKeysym(keysym.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    XFlush(dpy);
    return true;
}

bool x_focus(const std::string &title) {
    Display *dpy = connection();
    if (!dpy) return false;
    const Window w = find_window(dpy, title);
    if (!w) return false;
    // A refusal by the server goes to ignore_x_error, so true means the window was found and the
    // request processed.
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    return true;
}

}  // namespace qmtest
