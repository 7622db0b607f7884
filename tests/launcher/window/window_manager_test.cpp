// Full screen and the keyboard as a Linux player meets them: the real program (its debug server
// on, so that the test reads its frame count and pads) with the stand-in title in an OpenGL
// window on an X server of its own, under openbox, a window manager from Debian that places and
// frames windows as a desktop's does (and once without any manager). Keys are pressed through XTest, as from a keyboard, and
// where the window lies is read from the X server, not from what the program believes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"
#include "x11/window_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// The title in a window under the window manager, served.
class ManagedRun {
public:
    explicit ManagedRun(const std::string &name, const std::map<std::string, std::string> &more_env = {})
        : title_("quillmere " + name + " " + std::to_string(getpid())) {
        qmtest::write_title_game_toml(inst_, QM_TITLE_DIR);
        std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};
        for (const auto &[k, v] : more_env) env[k] = v;
        prog_ = qmtest::start_served({inst_.exe().string(), "--renderer", "opengl", "--window-title", title_},
                                     inst_.dir().string(), env);
    }
    ~ManagedRun() { prog_.kill_now(); }

    const std::string &title() const { return title_; }
    const fs::path &dir() const { return inst_.dir(); }
    bool served() const { return prog_.port > 0; }
    std::string out() const { return prog_.out; }

    qmtest::Json ask(const std::string &cmd) {
        qmtest::Json j;
        const std::string text = qmtest::debug_request(prog_.port, "{\"id\":1,\"cmd\":\"" + cmd + "\"}\n").text;
        EXPECT_TRUE(qmtest::json_parse(text, &j)) << text.substr(0, 300);
        return j;
    }
    unsigned long long frame() { return ask("frame")["frame"].u64(); }
    // Player 1's pad word as the serial port holds it.
    unsigned pad1() { return static_cast<unsigned>(ask("pad_status")["slot0"]["buttons"].u64()); }

    // Lets ms pass, reading the program's output meanwhile (so that it never waits on the pipe).
    void pass(unsigned ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            const unsigned step = static_cast<unsigned>(std::min<long long>(left, 50));
            if (prog_.out_fd >= 0) prog_.read_more(step);
            else std::this_thread::sleep_for(std::chrono::milliseconds(step));
        }
    }

    // Waits until the window shows and the game has run some frames, then gives the window the
    // keyboard; false when that does not happen within two minutes (a sanitizer build starts
    // slowly on a busy machine).
    bool wait_running() {
        const auto until = Clock::now() + std::chrono::minutes(2);
        while (Clock::now() < until) {
            if (qmtest::x_window_rect(title_).found && frame() > 30) return qmtest::x_focus(title_);
            pass(100);
        }
        return false;
    }

    // Where X holds the window once it has stood still for 300 ms (at most 5 s); given from, once
    // it has first left from (at most 10 s more).
    qmtest::XWindowRect settled(const qmtest::XWindowRect *from = nullptr) {
        qmtest::XWindowRect last = qmtest::x_window_rect(title_);
        // A switch asked for: first the window leaves where it was (a loaded machine takes a
        // while to read the key), then it stands still.
        const auto change_until = Clock::now() + std::chrono::seconds(10);
        while (from && last == *from && Clock::now() < change_until) {
            pass(50);
            last = qmtest::x_window_rect(title_);
        }
        auto still_since = Clock::now();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
            pass(50);
            const qmtest::XWindowRect now = qmtest::x_window_rect(title_);
            if (!(now == last)) {
                last = now;
                still_since = Clock::now();
            } else if (Clock::now() - still_since >= std::chrono::milliseconds(300)) {
                break;
            }
        }
        return last;
    }

private:
    qmtest::LauncherInstall inst_;
    std::string title_;
    qmtest::ServedProgram prog_;
};

// One press of Alt+Return, the full-screen key.
void alt_return() {
    qmtest::x_key("Alt_L", true);
    qmtest::x_key("Return", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qmtest::x_key("Return", false);
    qmtest::x_key("Alt_L", false);
}

bool near(const qmtest::XWindowRect &a, const qmtest::XWindowRect &b, int px) {
    return a.found && b.found && std::abs(a.x - b.x) <= px && std::abs(a.y - b.y) <= px && a.w == b.w && a.h == b.h;
}

// The kinds of the freeze dumps in dir ("hard_freeze", "slow_frames"...).
std::vector<std::string> freeze_dump_kinds(const fs::path &dir) {
    std::vector<std::string> out;
    for (const fs::path &d : qmtest::freeze_dumps(dir)) {
        qmtest::Json dump;
        out.push_back(qmtest::json_read_file(d.string(), &dump) ? dump["wedge_kind_name"].text : "unreadable");
    }
    return out;
}

class UnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        wm_ = std::make_unique<qmtest::WindowManager>();
        ASSERT_TRUE(wm_->ready()) << wm_->error();
    }
    std::unique_ptr<qmtest::WindowManager> wm_;
};

// Round trips to borderless full screen and back, with the full-screen key: borderless covers the
// screen exactly, and each return leaves the window within px of where it was, its size
// unchanged.
void round_trips(ManagedRun &run, int trips, int px) {
    ASSERT_TRUE(run.served()) << run.out();
    ASSERT_TRUE(run.wait_running()) << run.out();
    const qmtest::XWindowRect windowed = run.settled();
    ASSERT_TRUE(windowed.found);
    const qmtest::XWindowRect screen = qmtest::x_screen_rect();
    ASSERT_FALSE(windowed == screen) << "the window starts windowed";
    for (int trip = 1; trip <= trips; ++trip) {
        SCOPED_TRACE("round trip " + std::to_string(trip));
        alt_return();
        const qmtest::XWindowRect full = run.settled(&windowed);
        EXPECT_TRUE(full == screen) << "borderless: " << describe(full) << ", screen " << describe(screen);
        alt_return();
        const qmtest::XWindowRect back = run.settled(&full);
        EXPECT_TRUE(near(back, windowed, px)) << "windowed again: " << describe(back) << ", was "
                                              << describe(windowed);
        if (testing::Test::HasFailure()) break;
    }
}

// Ten round trips leave the window where it was, its size unchanged.
TEST_F(UnderWindowManager, BorderlessCoversTheScreenAndRoundTripsKeepThePlace) {
    ManagedRun run("full screen round trips");
    round_trips(run, 10, 2);
}

// On an X server without a window manager (a bare X session) nothing takes a full-screen state
// and a window lies where it is put: borderless full screen covers the screen all the same, and
// windowed again the window is where it was.
TEST(WithoutAWindowManager, BorderlessCoversTheScreenAndTheWindowComesBack) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ManagedRun run("full screen without a window manager");
    round_trips(run, 2, 0);
}

// Thirty presses of the full-screen key a tenth of a second apart: the game goes on running and
// no freeze dump is written, with the render and present threads off and on.
class QuickPresses : public UnderWindowManager, public ::testing::WithParamInterface<bool> {};

TEST_P(QuickPresses, LeaveTheGameRunningWithoutAFreezeDump) {
    const char *threads = GetParam() ? "1" : "0";
    ManagedRun run(std::string("quick presses threads ") + threads,
                   {{"PSX_RENDER_THREAD", threads}, {"PSX_PRESENT_THREAD", threads}});
    ASSERT_TRUE(run.served()) << run.out();
    ASSERT_TRUE(run.wait_running()) << run.out();
    const qmtest::XWindowRect windowed = run.settled();
    for (int i = 0; i < 30; ++i) {
        alt_return();
        run.pass(80);
    }
    // The watchdog judges a window of about two seconds; a dump for the presses shows by then.
    run.pass(3000);
    const unsigned long long before = run.frame();
    run.pass(2000);
    EXPECT_GT(run.frame(), before + 4) << "the game runs on";
    std::vector<std::string> dumps = freeze_dump_kinds(run.dir());
    if (qmtest::kSlowFramesExpected) std::erase(dumps, "slow_frames");
    EXPECT_EQ(dumps, std::vector<std::string>{});
    // The window ends in one of its two places.
    const qmtest::XWindowRect end = run.settled();
    EXPECT_TRUE(end == qmtest::x_screen_rect() || near(end, windowed, 2)) << describe(end);
}

INSTANTIATE_TEST_SUITE_P(Threads, QuickPresses, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "On" : "Off"; });

// Return is Start on pad 1; Alt+Return is the full-screen key. Return pressed with Alt held
// switches the window and leaves the pad alone; Return held before Alt stays Start.
TEST_F(UnderWindowManager, AltReturnLeavesPad1WithoutStart) {
    constexpr unsigned kStart = 0x0008;
    ManagedRun run("alt return pad");
    ASSERT_TRUE(run.served()) << run.out();
    ASSERT_TRUE(run.wait_running()) << run.out();
    const auto wait_for_pad = [&](bool start_down) {
        for (int i = 0; i < 100; ++i) {
            if (((run.pad1() & kStart) == 0) == start_down) return true;
            run.pass(30);
        }
        return false;
    };
    // Return alone presses Start.
    qmtest::x_key("Return", true);
    ASSERT_TRUE(wait_for_pad(true)) << "Return alone never pressed Start";
    qmtest::x_key("Return", false);
    ASSERT_TRUE(wait_for_pad(false));

    // Alt+Return, held for a second: Start is never seen.
    qmtest::x_key("Alt_L", true);
    run.pass(50);
    qmtest::x_key("Return", true);
    unsigned seen = 0xFFFF;
    for (int i = 0; i < 20; ++i) {
        seen &= run.pad1();
        run.pass(50);
    }
    qmtest::x_key("Return", false);
    qmtest::x_key("Alt_L", false);
    EXPECT_NE(seen & kStart, 0u) << "pad 1 read Start while Alt+Return was held";
    run.settled();
    ASSERT_TRUE(qmtest::x_focus(run.title()));

    // Return held first, then Alt: Start stays held.
    qmtest::x_key("Return", true);
    ASSERT_TRUE(wait_for_pad(true));
    qmtest::x_key("Alt_L", true);
    unsigned released = 0;
    for (int i = 0; i < 10; ++i) {
        released |= run.pad1() & kStart;
        run.pass(50);
    }
    qmtest::x_key("Alt_L", false);
    qmtest::x_key("Return", false);
    EXPECT_EQ(released, 0u) << "Start was let go when Alt came after Return";
}

}  // namespace
