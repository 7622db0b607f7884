// A test process that dies while the program it started still runs (ctest killed it for
// overrunning its time, or it crashed) takes the program with it: each of the test support's
// starters leaves no `quillmere` running on as an orphan to load the machine for the rest of
// the test run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

// Processes running the program at exe (a hard link only this install has).
std::vector<pid_t> running(const fs::path &exe) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code rec;
        if (fs::read_symlink(e.path() / "exe", rec) == exe) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

TEST(TestProcessDeath, EndsTheProgramsItStarted) {
    struct Starter {
        const char *what;
        std::function<void(const qmtest::LauncherInstall &)> start;  // blocks while the program runs
    };
    const Starter starters[] = {
        {"run_launcher",
         [](const qmtest::LauncherInstall &inst) { qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 0, {}, 600000); }},
        {"start_served",
         [](const qmtest::LauncherInstall &inst) {
             qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
             prog.wait(600000);
         }},
        {"run_in_child",
         [](const qmtest::LauncherInstall &inst) {
             qmtest::run_in_child({}, [&] {
                 if (chdir(inst.dir().c_str()) != 0) return 126;
                 const std::string exe = inst.exe().string();
                 execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char *>(nullptr));
                 return 127;
             });
         }},
    };
    for (const Starter &s : starters) {
        SCOPED_TRACE(s.what);
        qmtest::LauncherInstall inst;
        qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
        // The test process stands in a child of its own, killed outright once its program runs
        // (its watchdog has written a heartbeat). The program ignores SIGPIPE, as every run with
        // the debug server does, so the broken pipe of its output does not end it either.
        const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
            signal(SIGPIPE, SIG_IGN);
            std::thread([&inst] {
                while (!fs::exists(inst.dir() / "psx_freeze_heartbeat.json"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                raise(SIGKILL);
            }).detach();
            s.start(inst);
            return 0;
        });
        EXPECT_EQ(r.exit_code, -1) << "the stand-in was killed while its program ran\n" << r.output;
        // The kernel ends the orphan as its parent goes; the allowance is only for a loaded machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<pid_t> left = running(inst.exe());
        while (!left.empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = running(inst.exe());
        }
        EXPECT_TRUE(left.empty()) << left.size() << " " << inst.exe() << " still running after the test process died";
        for (const pid_t pid : left) kill(pid, SIGKILL);
    }
}

}  // namespace
