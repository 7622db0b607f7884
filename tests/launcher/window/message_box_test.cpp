// Message boxes answer the keyboard, so a player without a mouse is never held in one: the real
// program in a window, a box opened by a menu key (F1, F9) or by start-up (a disc that is not
// there), and the box's own window sent Return or Escape as the X server would deliver them.
// The run must go on (or end) by itself afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "launcher_runner.h"

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;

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

// A window titled title below w (the box is a top-level window; a window manager would put a
// frame around it).
Window find_named(Display *dpy, Window w, const std::string &title, int depth) {
    if (window_name(dpy, w) == title) return w;
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_named(dpy, children[i], title, depth - 1);
        if (children) XFree(children);
    }
    return found;
}

// Waits until the box titled title shows (until ended is set), then presses and releases key
// on it. False when no such box appeared.
bool answer_box(const std::string &title, KeySym key, const std::atomic<bool> &ended) {
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    // Windows come and go while the tree is walked: a request about one that is gone fails,
    // which Xlib's default handler would answer by ending this program.
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Window box = 0;
    while (!box && !ended) {
        box = find_named(dpy, DefaultRootWindow(dpy), title, 2);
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
    return box != 0;
}

// The program windowed (software renderer) with env over the test's environment and a frame
// limit (0: none), while a thread waits for the box titled title and answers it with key. shown
// tells whether the box appeared.
qmtest::LauncherRun run_answering(const LauncherInstall &inst, std::map<std::string, std::string> env, int frames,
                                  const std::string &title, KeySym key, bool &shown) {
    env["SDL_VIDEODRIVER"] = "x11";
    env["SDL_AUDIODRIVER"] = "dummy";
    std::atomic<bool> ended{false};
    std::thread answer([&] { shown = answer_box(title, key, ended); });
    const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--renderer", "software"}, env, frames);
    ended = true;
    answer.join();
    return r;
}

}  // namespace

// F1's menu answers Escape with its way out ("Close") and F9's notice answers Return with its
// "OK"; the game then runs on to its frame limit and ends normally.
TEST(LauncherMessageBoxes, MenuBoxesAnswerEscapeAndReturn) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    struct Case {
        const char *key_at, *title;
        KeySym answer;
    };
    for (const Case &c : {Case{"30:F1", "Game settings", XK_Escape}, Case{"30:F9", "Brackenfold", XK_Return}}) {
        SCOPED_TRACE(c.title);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        bool shown = false;
        const auto r = run_answering(inst, {{"QM_TEST_KEY_AT_FRAME", c.key_at}}, 90, c.title, c.answer, shown);
        ASSERT_TRUE(shown) << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("qm-test: frame 90 "), std::string::npos) << r.err;
    }
}

// A windowed run whose game.toml names a disc that is not there says so, naming that path, in
// a start-up box that Return closes; with no file picker on the system it then says that too
// (not that it runs headless) and ends.
TEST(LauncherMessageBoxes, AMissingDiscIsNamedInAStartUpBoxThatAnswersReturn) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    const fs::path missing = inst.dir() / "discs" / "emberwatch.cue";
    inst.write("game.toml", "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" + k_title +
                                "/SLXQ_077.31\"\ndiscs = [\"" + missing.string() +
                                "\"]\ndisc_serials = [\"SLXQ-07731\"]\n\n[recompiler]\nseeds = \"" + k_title +
                                "/seeds.txt\"\nout_stem = \"emberwatch\"\n");
    // A PATH without zenity: no file picker can appear.
    const qmtest::TempDir empty_path;
    bool shown = false;
    const auto r = run_answering(inst, {{"PATH", empty_path.path().string()}}, 0, "Disc Image Not Found", XK_Return, shown);
    const std::string &err = r.err;
    ASSERT_TRUE(shown) << err;
    EXPECT_EQ(r.status, 1) << err;
    EXPECT_NE(err.find("Disc Image Not Found: no disc image found: game.toml names " + missing.string() +
                       ", and there is no such file\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("quillmere: no file picker (zenity) to ask for 'Select Emberwatch disc image"), std::string::npos)
        << err;
    EXPECT_NE(err.find("quillmere: no disc image selected; exiting.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("headless"), std::string::npos) << err;
}
