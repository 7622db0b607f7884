// How the real program's runs end: by themselves, by a console signal while the guest runs,
// by a second signal while the guest is frozen in host code or while the run's end is stuck,
// and by a signal while stdout is a pipe that nobody reads. Each leaves its report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "launcher_runner.h"
#include "platform/clock.h"

extern char **environ;

namespace fs = std::filesystem;
using qmtest::Json;

namespace {

Json report_of(const qmtest::LauncherInstall &inst) {
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &j, &error)) << error;
    return j;
}

TEST(ProgramExit, NormalEndAndConsoleSignals) {
    struct Case {
        const char *what;
        std::vector<int> signals;
        const char *hang_at;  // vblank at which the guest freezes in host code; null: never
        const char *origin;
        const char *end_hang = nullptr;  // where the begun end stays: "step" or "exit" (after the report)
    };
    const Case cases[] = {
        {"normal end", {}, nullptr, "unknown"},
        {"SIGTERM", {SIGTERM}, nullptr, "signal_sigterm"},
        {"SIGHUP", {SIGHUP}, nullptr, "console_close"},
        {"two SIGTERMs while frozen", {SIGTERM, SIGTERM}, "30", "signal_sigterm"},
        {"two SIGINTs while the end is stuck", {SIGINT, SIGINT}, nullptr, "signal_sigint", "step"},
        {"two SIGINTs while the exit is stuck after the report", {SIGINT, SIGINT}, nullptr, "signal_sigint", "exit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::LauncherInstall inst;
        qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
        std::map<std::string, std::string> env;
        if (c.hang_at) env["QM_TEST_HANG_AT_FRAME"] = c.hang_at;
        if (c.end_hang) env["QM_TEST_END_HANG"] = c.end_hang;
        // Once the guest's frames are counting: a signal before the first frame takes the
        // first one's request is only a repeat of it, not a signal during the end.
        const fs::path dir = inst.dir();
        qmtest::LauncherSignals signals{"", c.signals, 300};
        signals.when = [dir] { return qmtest::heartbeat_frames(dir) >= 2; };
        // Once signalled the run must end well within this; a hang is killed and reported.
        const unsigned timeout_ms = c.signals.empty() ? 60000 : 30000;
        const int frame_limit = c.signals.empty() ? 40 : 0;
        const auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, env, frame_limit, {}, timeout_ms,
                                            c.signals.empty() ? nullptr : &signals);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const Json report = report_of(inst);
        EXPECT_EQ(report["reason"].text, "atexit");
        EXPECT_EQ(report["exit_origin"].text, c.origin);
        if (c.hang_at) {
            // The guest stopped at the frozen vblank: the report was written from the signal
            // thread's exit while the emulation thread still sat in host code.
            EXPECT_LE(report["frame"].u64(), 31u);
        }
        if (c.end_hang && std::string(c.end_hang) == "exit") {
            // The report the exit handlers wrote is the one kept, whole (the one an end cut off
            // writes has no stack profile).
            EXPECT_NE(report.find("stack_profile"), nullptr);
        }
    }
}

// The report and the heartbeat are the working folder's, wherever the program is installed,
// and whatever stands at the report's name: a FIFO there (no reader) is replaced by the report,
// and the run ends as it would (before, quit was answered and the process never exited).
TEST(ProgramExit, TheReportReplacesAFifoInTheWorkingFolder) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::TempDir cwd;
    const fs::path report = cwd.path() / "psx_last_run_report.json";
    ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
    const auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 40, cwd.path(), 60000);
    ASSERT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_TRUE(fs::is_regular_file(report));
    Json j;
    std::string error;
    ASSERT_TRUE(qmtest::json_read_file(report.string(), &j, &error)) << error;
    EXPECT_EQ(j["reason"].text, "atexit");
    EXPECT_TRUE(fs::is_regular_file(cwd.path() / "psx_freeze_heartbeat.json"));
    EXPECT_FALSE(fs::exists(inst.dir() / "psx_last_run_report.json"));
    EXPECT_FALSE(fs::exists(inst.dir() / "psx_freeze_heartbeat.json"));
}

// Whether a thread of pid sits in a write to the file at path now.
bool writing_to(pid_t pid, const fs::path &path) {
    std::error_code ec;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const auto &task : fs::directory_iterator(proc + "/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        std::string nr, fd;
        in >> nr >> fd;
        if (nr != "1" || fd.rfind("0x", 0) != 0) continue;
        const fs::path target = fs::read_symlink(proc + "/fd/" + std::to_string(std::stoul(fd, nullptr, 16)), ec);
        if (!ec && target == path) return true;
    }
    return false;
}

// Waits until done() answers true, for at most ms; whether it did.
template <class F>
bool wait_until(u64 ms, F &&done) {
    const u64 until = platform_mono_ms() + ms;
    while (!done()) {
        if (platform_mono_ms() >= until) return false;
        platform_sleep_ms(20);
    }
    return true;
}

// A console signal ends a run whose stdout nobody reads. stdout is a FIFO that the test holds
// open and never reads; once the program runs, the test fills the FIFO, so the next line the
// program writes (its own, or the guest's text) leaves a write to the FIFO waiting for good. The
// signal still ends the process as the run's end gives it, with what stdout still holds left
// unwritten.
TEST(ProgramExit, AConsoleSignalEndsARunBlockedOnAFullStdout) {
    struct Case {
        int signo;
        const char *origin;
    };
    const Case cases[] = {{SIGINT, "signal_sigint"}, {SIGTERM, "signal_sigterm"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        qmtest::LauncherInstall inst;
        qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
        const fs::path fifo = inst.dir() / "stdout.fifo", err = inst.dir() / "stderr.txt";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // keeps the FIFO open; never read
        const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_GE(filler, 0);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, fifo.c_str(), O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, inst.dir().c_str());
        // The console signals as a player's shell leaves them, whatever this test was started with.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t dfl;
        sigemptyset(&dfl);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&dfl, s);
        posix_spawnattr_setsigdefault(&attr, &dfl);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> env_text = {"SDL_AUDIODRIVER=dummy"};
        std::vector<char *> envp;
        for (char **e = environ; *e; ++e) envp.push_back(*e);
        for (std::string &e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string exe = inst.exe().string();
        char headless[] = "--headless";
        char *argv[] = {const_cast<char *>(exe.c_str()), headless, nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(rc, 0);

        // Running (its console signals are taken from here on): then nothing more fits.
        const bool running = wait_until(120000, [&] { return fs::exists(inst.dir() / "psx_freeze_heartbeat.json"); });
        EXPECT_TRUE(running) << "no heartbeat within 120 s";
        const char block[512] = {};
        while (write(filler, block, sizeof block) > 0) {
        }
        const bool blocked = running && wait_until(60000, [&] { return writing_to(pid, fifo); });
        EXPECT_TRUE(blocked) << "no thread was writing to the full stdout within 60 s\n" << qmtest::process_tree(pid);

        int status = 0;
        bool ended = false;
        if (blocked) {
            kill(pid, c.signo);
            ended = wait_until(30000, [&] { return waitpid(pid, &status, WNOHANG) == pid; });
            EXPECT_TRUE(ended) << "alive 30 s after the signal\n" << qmtest::process_tree(pid);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(filler);
        close(held);
        if (!ended) continue;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const Json report = report_of(inst);
        EXPECT_EQ(report["reason"].text, "atexit");
        EXPECT_EQ(report["exit_origin"].text, c.origin);
    }
}

}  // namespace
