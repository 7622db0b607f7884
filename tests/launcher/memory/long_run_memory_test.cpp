// A long session holds steady in memory: the program plays the stand-in disc headless at full
// speed for 36,000 vblanks (ten minutes of play at 60 Hz) and its resident memory at the end
// stays within 10 % of what it was after the first minute (3,600 vblanks). The program's own
// heartbeat file tells how far it is; its resident size is read from /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;
constexpr long kFrames = 36000, kFirstMinute = 3600;

// Kilobytes of resident memory, -1 once the process is gone.
long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The frame count of the heartbeat file, -1 while there is none.
long heartbeat_frame(const fs::path &dir) {
    std::ifstream in(dir / "psx_freeze_heartbeat.json");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t p = text.find("\"frame_count\":");
    return p == std::string::npos ? -1 : std::atol(text.c_str() + p + 14);
}

}  // namespace

TEST(LongRun, ResidentMemoryAfterTheFirstMinuteStaysWithinTenPerCent) {
#ifdef QM_SANITIZED
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident size says nothing here";
#endif
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    // Everything the child needs is made before the fork: it only makes system calls until exec.
    const qmtest::ExecArgs exec_args({inst.exe().string(), "--headless"},
                                     {{"QM_TEST_FRAME_LIMIT", std::to_string(kFrames)}});
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        qmtest::end_with_parent(parent);
        if (chdir(inst.dir().c_str()) != 0) _exit(126);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull < 0 || dup2(devnull, 1) < 0) _exit(126);
        exec_args.exec();
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    long early = -1, early_frame = 0, late = -1, late_frame = 0;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(9);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the run did not end within 9 minutes (frame " << heartbeat_frame(inst.dir()) << ")";
        }
        const long frame = heartbeat_frame(inst.dir());
        const long rss = rss_kb(pid);
        if (frame >= kFirstMinute && frame < kFrames && rss > 0) {
            if (early < 0) {
                early = rss;
                early_frame = frame;
            }
            if (rss >= late) {
                late = rss;
                late_frame = frame;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(early, 0) << "no sample after the first minute";
    const double per_hour_mb =
        late_frame > early_frame ? (late - early) / 1024.0 * 216000.0 / static_cast<double>(late_frame - early_frame) : 0;
    std::printf("resident: %ld KiB at frame %ld, at most %ld KiB (frame %ld): %.1f MiB per hour of play at 60 Hz\n",
                early, early_frame, late, late_frame, per_hour_mb);
    EXPECT_LE(late, early + early / 10);
}
