// Ending a windowed run while a menu's message box is open: the program is started as a shell
// starts a job (leading a process group of its own), F8 opens the controller menu, whose box
// the toolkit shows from a helper process forked into that group. Ctrl+C (SIGINT to the whole
// group) and kill (SIGTERM to the program) must both end the run in order, leaving no
// process of the group behind. So must Ctrl+C while the save-state menu holds the run, and the
// debug client's quit with the render and present threads running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;
// The time the program's group has to end after the signal: 5 s, as a player waits. The
// sanitizer build's exit checks the heap for leaks, which takes seconds of its own (3 s alone,
// more beside other tests).
#ifdef QM_SANITIZED
constexpr int kGraceSeconds = 30;
#else
constexpr int kGraceSeconds = 5;
#endif

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A process that exists and has not ended (a zombie has).
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string exe_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The message box helpers: children of the program's main thread that are forks of the
// program itself (SDL's start-up also runs other programs, such as dbus-launch, briefly).
std::vector<pid_t> box_helpers_of(pid_t pid) {
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    const std::string exe = exe_of(pid);
    for (long c = 0; in >> c;)
        if (!exe.empty() && exe_of(static_cast<pid_t>(c)) == exe) out.push_back(static_cast<pid_t>(c));
    return out;
}

struct EndedRun {
    bool dialog_seen = false;       // a helper process appeared while the menu was open
    bool dialog_in_group = false;   // and it belonged to the program's group
    int status = -1;                // the program's exit status (128 + signal when killed)
    bool group_empty = false;       // no process of the group was left kGraceSeconds after the signal
    std::string processes;          // when no box was seen: the program's processes at the wait's end
    std::string out, err;
};

// Starts the program windowed on the stand-in disc, presses F8 at vblank 30 and, once the
// menu's box helper runs, sends signo: to the whole group for SIGINT (a terminal's Ctrl+C),
// to the program alone otherwise (kill).
EndedRun end_with_dialog_open(const LauncherInstall &inst, int signo) {
    EndedRun run;
    const fs::path out = inst.dir() / "out.txt", err = inst.dir() / "err.txt";
    // Everything the child needs is made before the fork: it only makes system calls until exec.
    const qmtest::ExecArgs exec_args({inst.exe().string(), "--renderer", "software"},
                                     {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
                                      {"QM_TEST_KEY_AT_FRAME", "30:F8"}});
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "cannot create " << out << " or " << err;
        if (out_fd >= 0) close(out_fd);
        if (err_fd >= 0) close(err_fd);
        return run;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        qmtest::end_with_parent(parent);
        setpgid(0, 0);
        if (chdir(inst.dir().c_str()) != 0) _exit(126);
        if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
        exec_args.exec();
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    setpgid(pid, pid);
    // A fork of the program that is still running a moment after it appeared is the box,
    // waiting for the player (SDL's start-up forks briefly too, to run dbus-launch). The box
    // opens at frame 30; the bound is for a sanitizer build's start on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t box = 0;
    while (!box && std::chrono::steady_clock::now() < until && waitpid(pid, nullptr, WNOHANG) == 0) {
        const std::vector<pid_t> helpers = box_helpers_of(pid);
        if (!helpers.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (running(helpers[0])) box = helpers[0];
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.dialog_seen = box != 0;
    run.dialog_in_group = box != 0 && getpgid(box) == pid;
    if (!box) run.processes = qmtest::process_tree(pid);
    kill(signo == SIGINT ? -pid : pid, signo);

    bool reaped = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(kGraceSeconds);
    while (std::chrono::steady_clock::now() < give_up) {
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        if (reaped && kill(-pid, 0) != 0 && errno == ESRCH) {
            run.group_empty = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reaped) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Whatever is left is ended here so that the next run starts clean.
    kill(-pid, SIGKILL);
    if (!reaped) waitpid(pid, nullptr, 0);
    run.out = read_text(out);
    run.err = read_text(err);
    return run;
}

}  // namespace

TEST(LauncherRunEnd, CtrlCAndKillWithAMenuBoxOpenLeaveNoProcessBehind) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    for (const int signo : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo == SIGINT ? "SIGINT" : "SIGTERM");
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        const EndedRun r = end_with_dialog_open(inst, signo);
        ASSERT_TRUE(r.dialog_seen) << "no box helper; the program's processes then:\n"
                                   << (r.processes.empty() ? "none (it had ended)\n" : r.processes) << "stdout:\n"
                                   << qmtest::last_lines(r.out, 20) << "\nstderr:\n"
                                   << qmtest::last_lines(r.err, 20);
        EXPECT_TRUE(r.dialog_in_group);
        EXPECT_TRUE(r.group_empty) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string report = read_text(inst.dir() / "psx_last_run_report.json");
        EXPECT_NE(report.find(signo == SIGINT ? "\"exit_origin\": \"signal_sigint\"" : "\"exit_origin\": \"signal_sigterm\""),
                  std::string::npos)
            << report;
    }
}

namespace {

// The run's end in the OpenGL window with the render and present threads on: the host's end
// joins them before the process exits, whatever ended the run.
const std::map<std::string, std::string> k_threaded_window = {{"SDL_VIDEODRIVER", "x11"},
                                                              {"SDL_AUDIODRIVER", "dummy"},
                                                              {"PSX_RENDER_THREAD", "1"},
                                                              {"PSX_PRESENT_THREAD", "1"}};

std::string report_origin(const LauncherInstall &inst) {
    const std::string report = read_text(inst.dir() / "psx_last_run_report.json");
    const size_t at = report.find("\"exit_origin\": \"");
    if (at == std::string::npos) return report.substr(0, 500);
    const size_t from = at + 16;
    return report.substr(from, report.find('"', from) - from);
}

}  // namespace

TEST(LauncherRunEnd, DebugQuitWithTheRenderThreadEndsTheRunWithinFiveSeconds) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string()}, inst.dir().string(), k_threaded_window);
    ASSERT_GT(prog.port, 0) << prog.out;
    // The quit is asked once the render thread has replayed frames.
    std::string rt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        rt = qmtest::debug_request(prog.port, "{\"id\":1,\"cmd\":\"render_thread\"}\n").text;
        const size_t at = rt.find("\"frames_produced\":");
        if (rt.find("\"active\":1") != std::string::npos && at != std::string::npos && std::stoull(rt.substr(at + 18)) >= 30)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(rt.find("\"active\":1"), std::string::npos) << rt;
    const qmtest::DebugReply r = qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"quit\"}\n");
    EXPECT_EQ(r.text, "{\"id\":2,\"ok\":true}\n");
    // Ended within the grace, or killed at its end (128 + SIGKILL).
    EXPECT_EQ(prog.wait(kGraceSeconds * 1000), 0) << read_text(inst.dir() / "stderr.txt");
    prog.read_more(1000);
    // The test program notes the renderer's shutdown (render and present threads joined) as it returns.
    EXPECT_NE(prog.out.find("qm-test: run end: gl_renderer_shutdown\n"), std::string::npos)
        << prog.out.substr(prog.out.size() > 3000 ? prog.out.size() - 3000 : 0);
    EXPECT_EQ(report_origin(inst), "tcp_quit");
}

TEST(LauncherRunEnd, CtrlCWithTheSaveStateMenuOpenEndsTheRunInOrder) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    std::map<std::string, std::string> env = k_threaded_window;
    env["QM_TEST_KEY_AT_FRAME"] = "60:F7";  // the save-state menu's key
    env["QM_TEST_PAUSE_NOTE"] = "pause_loop.note";
    // Ctrl+C once the menu's pause loop holds the run.
    const qmtest::LauncherSignals sigint{"pause_loop.note", {SIGINT}, 0};
    const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {}, env, 0, {}, 120000, &sigint);
    ASSERT_FALSE(r.timed_out) << r;
    ASSERT_TRUE(fs::exists(inst.dir() / "pause_loop.note")) << "the menu never opened\n" << r;
    EXPECT_EQ(r.status, 0) << r;
    // The ordered end: the shutdown (cards flushed) and the host's end ran on the emulation thread
    // before the console-signal handler's deadline, which would have ended the process without them.
    const size_t shut = r.out.find("qm-test: run end: gl_renderer_shutdown\n");
    EXPECT_NE(shut, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("qm-test: run end: SDL_Quit\n", shut), std::string::npos) << r.out;
    EXPECT_EQ(report_origin(inst), "signal_sigint");
}
