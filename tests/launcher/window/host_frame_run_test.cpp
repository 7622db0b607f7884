// The host frame as a player meets it: the real program (its debug server on, so that a test can
// drive it while it runs) with the stand-in title in an OpenGL window under an X server. With the
// render thread and smooth motion asked for, the start-up names smooth motion, the frame report
// shows the render thread busy and real frames presented, and the window carries the icon that
// ships beside the program. With dynamic resolution asked for, the GL start-up reports its levels;
// after a save-state load the post-load probe counts the OpenGL presenter's swaps and dirty marks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

qmtest::Json ask(int port, const std::string &line) {
    qmtest::Json j;
    const std::string text = qmtest::debug_request(port, line).text;
    EXPECT_TRUE(qmtest::json_parse(text, &j)) << text.substr(0, 300);
    return j;
}

// Reads the program's stdout until pred holds for it or ms pass; whether it held.
bool read_until(qmtest::ServedProgram &prog, unsigned ms, const std::function<bool(const std::string &)> &pred) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred(prog.out)) {
        if (Clock::now() >= until || prog.out_fd < 0) return pred(prog.out);
        prog.read_more(200);
    }
    return true;
}

// The window named title among the X server's windows (searched from the root down); 0 when none.
Window find_window(Display *dpy, Window w, const std::string &title) {
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(dpy, children[i], title);
    if (children) XFree(children);
    return found;
}

// The window's _NET_WM_ICON as the X server holds it: width, height, then the pixels.
std::vector<unsigned long> window_icon(const std::string &title) {
    std::vector<unsigned long> icon;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return icon;
    if (const Window w = find_window(dpy, DefaultRootWindow(dpy), title)) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), 0, LONG_MAX / 4, False, XA_CARDINAL,
                               &type, &format, &items, &after, &data) == Success &&
            data && format == 32) {
            const unsigned long *v = reinterpret_cast<const unsigned long *>(data);
            icon.assign(v, v + items);
        }
        if (data) XFree(data);
    }
    XCloseDisplay(dpy);
    return icon;
}

struct FrameReportLine {
    double render_busy = 0, gen_fps = 0, real_fps = 0, emu_busy = 0;
};

std::vector<FrameReportLine> frame_reports(const std::string &out) {
    static const std::regex line(
        R"(quillmere: frames=\d+ elapsed_ms=\d+ fps=[\d.]+ avg_fps=[\d.]+ emu_busy=(-?[\d.]+)% render_busy=([\d.]+)% )"
        R"(dynres=-?\d+ load=[\d.]+ gen_fps=([\d.]+) real_fps=([\d.]+)\n)");
    std::vector<FrameReportLine> lines;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back({std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), std::stod((*it)[1])});
    return lines;
}

// A report of the render thread busy and real frames presented, and generated frames seen.
// Generated frames come from surplus only: a sanitizer build runs the title below its frame
// rate, so a real frame's interval has already passed when it is shown and nothing is
// generated into it; there the report shows the real frames alone.
bool busy_report(const std::string &out) {
    bool busy = false, generated = false;
    for (const FrameReportLine &r : frame_reports(out)) {
        busy = busy || (r.render_busy > 0.0 && r.real_fps > 0.0);
        generated = generated || r.gen_fps > 0.0;
    }
#ifdef QM_SANITIZED
    generated = true;
#endif
    return busy && generated;
}

TEST(HostFrameRun, SmoothMotionFrameReportAndWindowIcon) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    ASSERT_TRUE(std::filesystem::is_regular_file(inst.dir() / "assets" / "quillmere.png"));
    const std::string title = "quillmere host frame run " + std::to_string(getpid());
    // A 120 Hz display leaves room for a generated frame after each real one; planning is forced,
    // so that how fast llvmpipe draws here does not decide whether real frames go through it.
    qmtest::ServedProgram prog = qmtest::start_served(
        {inst.exe().string(), "--renderer", "opengl", "--window-title", title}, inst.dir().string(),
        {{"SDL_VIDEODRIVER", "x11"},
         {"SDL_AUDIODRIVER", "dummy"},
         {"PSX_RENDER_THREAD", "1"},
         {"PSX_FRAME_GEN", "1"},
         {"PSX_FRAME_GEN_FORCE", "1"},
         {"PSX_HOST_REFRESH_HZ", "120"},
         {"PSX_FRAME_REPORT_MS", "1000"}});
    ASSERT_GT(prog.port, 0) << prog.out;
    EXPECT_TRUE(read_until(prog, 120000, busy_report)) << prog.out;
    EXPECT_NE(prog.out.find("quillmere: render thread on (OpenGL, "), std::string::npos) << prog.out;
    EXPECT_NE(prog.out.find("quillmere: Smooth motion (frame generation) on (render thread, from surplus only)\n"),
              std::string::npos)
        << prog.out;
    EXPECT_NE(prog.out.find("quillmere: frame report every 1000 ms\n"), std::string::npos);

    // The icon beside the program: a 64 x 64 picture, opaque at its centre.
    const std::vector<unsigned long> icon = window_icon(title);
    ASSERT_GE(icon.size(), 2u) << "no _NET_WM_ICON on the window";
    EXPECT_EQ(icon[0], 64u);
    EXPECT_EQ(icon[1], 64u);
    ASSERT_EQ(icon.size(), 2u + 64u * 64u);
    EXPECT_EQ(icon[2 + 32 * 64 + 32] >> 24 & 0xFF, 0xFFu);
    EXPECT_EQ(icon[2] >> 24 & 0xFF, 0u);  // the corner lies outside the badge
    prog.kill_now();
}

// The post-load probe's step lines on stderr: swap, dirty_marks, the interpreted instructions and
// the device advances of each.
struct ProbeStep {
    unsigned long long swap = 0, dirty = 0, dins = 0, advances = 0;
};

std::vector<ProbeStep> probe_steps(const std::string &err) {
    static const std::regex step(
        R"(post_load_probe #\d+: .* swap=(\d+) skip=\d+ dirty_marks=(\d+) .* dins=(\d+) .* adv\(n=(\d+) )");
    std::vector<ProbeStep> steps;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, step))
            steps.push_back({std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3]), std::stoull(m[4])});
    }
    return steps;
}

std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HostFrameRun, PostLoadProbeCountsTheOpenGLPresents) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    // At 480 lines (2x) with dynamic resolution asked for, the GL start-up reports its levels.
    qmtest::ServedProgram prog =
        qmtest::start_served({inst.exe().string(), "--renderer", "opengl"}, inst.dir().string(),
                             {{"SDL_VIDEODRIVER", "x11"},
                              {"SDL_AUDIODRIVER", "dummy"},
                              {"PSX_POST_LOAD_PROBE", "1"},
                              {"PSX_INTERNAL_RESOLUTION", "480"},
                              {"PSX_DYNRES", "1"}});
    ASSERT_GT(prog.port, 0) << prog.out;
    const std::string levels =
        "quillmere: GL dynamic resolution: levels 1x..2x (surfaces allocated at the level, ceiling 2x)\n";
    EXPECT_TRUE(read_until(prog, 60000, [&](const std::string &out) { return out.find(levels) != std::string::npos; }))
        << prog.out;
    const auto frame = [&] { return ask(prog.port, "{\"id\":1,\"cmd\":\"frame\"}\n")["frame"].u64(); };
    // Up to four minutes: a sanitizer build on a busy machine plays the opening movie at a few
    // frames a second. The wait ends as soon as done() holds.
    const auto wait_for = [&](const std::function<bool()> &done) {
        for (int i = 0; i < 2400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return done();
    };
    // The title's game loop draws every frame once its opening movie is over.
    ASSERT_TRUE(wait_for([&] { return frame() > qmtest::kTitleBootFrames + 30; }));
    const auto last_op = [&](const char *op) {
        const qmtest::Json st = ask(prog.port, "{\"id\":3,\"cmd\":\"savestate_status\"}\n");
        return st["last_op"].text == op && st["last_ok"].u64() == 1;
    };
    ASSERT_TRUE(ask(prog.port, "{\"id\":2,\"cmd\":\"savestate\",\"slot\":2,\"op\":\"save\"}\n")["ok"].b);
    ASSERT_TRUE(wait_for([&] { return last_op("save"); }));
    ASSERT_TRUE(ask(prog.port, "{\"id\":2,\"cmd\":\"savestate\",\"slot\":2,\"op\":\"load\"}\n")["ok"].b);
    ASSERT_TRUE(wait_for([&] { return last_op("load"); }));
    // The first 32 steps all print.
    const std::filesystem::path err = inst.dir() / "stderr.txt";
    ASSERT_TRUE(wait_for([&] { return probe_steps(read_file(err)).size() >= 32; })) << read_file(err);
    prog.kill_now();
    const std::string text = read_file(err);
    EXPECT_NE(text.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
              std::string::npos);
    unsigned long long swaps = 0, dirty = 0, dins = 0, advances = 0;
    for (const ProbeStep &s : probe_steps(text)) {
        swaps += s.swap;
        dirty += s.dirty;
        dins += s.dins;
        advances += s.advances;
    }
    EXPECT_GT(swaps, 0u) << text.substr(0, 4000);
    EXPECT_GT(dirty, 0u);
    EXPECT_GT(dins, 0u);
    EXPECT_GT(advances, 0u);
}

}  // namespace
