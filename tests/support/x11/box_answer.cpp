#include "x11/box_answer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// After the runner's headers: Xlib's macros (None, Bool) would break GoogleTest's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qmtest {

namespace {

// A window's WM_NAME as its bytes, whatever its encoding (SDL sets it as UTF-8 text, which
// XFetchName does not return).
std::string window_name(Display *dpy, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string name;
    if (XGetWindowProperty(dpy, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 8) name.assign(reinterpret_cast<const char *>(data), count);
        XFree(data);
    }
    return name;
}

// The window titled title below w (a box is a top-level window; a window manager would put a
// frame around it), adding every other named window on the way to seen once.
Window find_named(Display *dpy, Window w, const std::string &title, int depth, std::vector<std::string> &seen) {
    const std::string name = window_name(dpy, w);
    if (name == title) return w;
    if (!name.empty()) {
        XWindowAttributes at{};
        const bool shown = XGetWindowAttributes(dpy, w, &at) && at.map_state == IsViewable;
        const std::string entry = "\"" + name + "\"" + (shown ? "" : " (not shown)");
        if (std::find(seen.begin(), seen.end(), entry) == seen.end()) seen.push_back(entry);
    }
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_named(dpy, children[i], title, depth - 1, seen);
        if (children) XFree(children);
    }
    return found;
}

// Waits until the box titled title shows (until ended is set), then presses and releases key
// on it.
BoxWait answer_box(const std::string &title, KeySym key, const std::atomic<bool> &ended) {
    BoxWait wait;
    wait.title = title;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return wait;
    wait.connected = true;
    // Windows come and go while the tree is walked: a request about one that is gone fails,
    // which Xlib's default handler would answer by ending this program.
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Window box = 0;
    while (!box && !ended) {
        box = find_named(dpy, DefaultRootWindow(dpy), title, 2, wait.windows);
        if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (box) {
        for (const int type : {KeyPress, KeyRelease}) {
            XEvent e{};
            e.xkey.type = type;
            e.xkey.display = dpy;
            e.xkey.window = box;
            e.xkey.root = DefaultRootWindow(dpy);
            e.xkey.time = CurrentTime;
            e.xkey.same_screen = True;
            e.xkey.keycode = XKeysymToKeycode(dpy, key);
            XSendEvent(dpy, box, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        }
        XFlush(dpy);
    }
    XCloseDisplay(dpy);
    XSetErrorHandler(previous);
    wait.shown = box != 0;
    return wait;
}

std::string describe(const BoxWait &box) {
    std::string out = "box \"" + box.title + "\": ";
    if (!box.connected) {
        out += "not looked for: the X server refused the connection\n";
    } else if (box.shown) {
        out += "shown and answered\n";
    } else {
        out += "never shown while the program ran; other named windows seen:";
        if (box.windows.empty()) out += " none";
        for (const std::string &w : box.windows) out += " " + w;
        out += "\n";
    }
    return out;
}

}  // namespace

std::string describe(const AnsweredRun &r) {
    std::string out = describe(r.box);
    for (const BoxWait &b : r.later) out += describe(b);
    return out + describe(r.run);
}

AnsweredRun run_answering(const LauncherInstall &inst, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env, int frames, const std::string &title,
                          const std::string &key) {
    return run_answering(inst, args, env, frames, {{title, key}});
}

AnsweredRun run_answering(const LauncherInstall &inst, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env, int frames,
                          const std::vector<std::pair<std::string, std::string>> &boxes) {
    AnsweredRun r;
    std::atomic<bool> ended{false};
    std::thread answer([&] {
        for (size_t i = 0; i < boxes.size(); ++i) {
            const BoxWait w = answer_box(boxes[i].first, XStringToKeysym(boxes[i].second.c_str()), ended);
            if (i == 0)
                r.box = w;
            else
                r.later.push_back(w);
            if (!w.shown) break;
        }
    });
    r.run = run_launcher(inst.exe(), args, env, frames);
    ended = true;
    answer.join();
    return r;
}

}  // namespace qmtest
