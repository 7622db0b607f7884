// The freeze watchdog against real hangs, each in a child process in a temporary folder: a
// translated guest program spinning with interrupts off while frames keep coming (a spin
// freeze), and an emulation thread stuck in host code (a hard freeze with a stack sample).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "diag/debug_server.h"
#include "diag/freeze_watchdog.h"
#include "gpu/gpu_display.h"
#include "platform/stack_sample.h"
#include "guest_harness/guest_harness.h"
#include "alloc_failure.h"
#include "crash_children.h"
#include "json_reader.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::Json;

// The wall clock as this program's code reads it (clock_gettime is wrapped): shifted by this
// many seconds, as if it had been set back after the reading.
std::atomic<long long> g_wall_shift_s{0};
extern "C" int __real_clock_gettime(clockid_t clock, timespec *ts);
extern "C" int __wrap_clock_gettime(clockid_t clock, timespec *ts) {
    const int r = __real_clock_gettime(clock, ts);
    if (r == 0 && clock == CLOCK_REALTIME) ts->tv_sec += static_cast<time_t>(g_wall_shift_s.load());
    return r;
}

namespace {

using crash_test::dumps_in;
using crash_test::run_child_in;
using crash_test::start_child;
using crash_test::wait_child_for;

void stop_child(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Waits (up to limit) for the first dump to appear; an empty path when none did.
fs::path wait_for_dump(const fs::path &dir, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const auto d = dumps_in(dir);
        if (!d.empty()) return d[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// Waits (up to limit) for the child's first dump, a little longer for a second one, ends the
// child and reads the dump; false (with the failure noted) unless exactly one parsed.
bool the_only_dump(const fs::path &dir, pid_t pid, std::chrono::milliseconds limit, Json *out) {
    const fs::path dump = wait_for_dump(dir, limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second dump would show now
    stop_child(pid);
    if (dump.empty()) {
        ADD_FAILURE() << "no freeze dump";
        return false;
    }
    EXPECT_EQ(dumps_in(dir).size(), 1u);
    std::string error;
    if (qmtest::json_read_file(dump.string(), out, &error)) return true;
    ADD_FAILURE() << error;
    return false;
}

void count_frame() { psx_count_host_frame(); }

std::vector<u8> s_spin_text;

std::string read_text_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Named so the stack sample can be checked for it.
extern "C" __attribute__((noinline)) void qm_test_blocked_in_host(void) {
    for (;;) pause();
}

TEST(WatchdogHang, SpinningGuestGivesOneSpinFreezeDump) {
    qmtest::TempDir dir;
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("spin"));
    ASSERT_FALSE(exe.payload.empty());
    const pid_t pid = start_child(dir.path(), [&] {
        guest_harness::Machine m;
        m.boot();
        debug_server_set_cpu(&m.cpu);
        // Placed as the BIOS would place the game's own text, so the translated unit runs it.
        s_spin_text = exe.payload;
        const u32 phys = exe.load & 0x1FFFFFu;
        std::memcpy(memory_get_ram_ptr() + phys, s_spin_text.data(), s_spin_text.size());
        dirty_ram_register_text_image(phys, s_spin_text.data(), static_cast<u32>(s_spin_text.size()));
        m.cpu.gpr[29] = 0x801FFF00u;
        m.cpu.gpr[31] = 0;
        m.cpu.pc = exe.entry;
        gpu_set_vblank_callback(count_frame);
        freeze_heartbeat_start("psx-runtime");
        m.run();
    });
    // The heartbeat is replaced while it is read: once it is there, every read finds a whole
    // file. The 200 reads are counted, not timed (on a busy machine the child's start and each
    // read's parse take longer); only the first heartbeat has a limit, for a watchdog that never
    // writes one.
    u64 first_frame = 0, last_frame = 0;
    int reads = 0;
    const auto first_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reads < 200) {
        std::string text = read_text_file(dir.path() / "psx_freeze_heartbeat.json");
        if (text.empty() && reads == 0) {
            if (std::chrono::steady_clock::now() > first_by) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        Json hb;
        std::string error;
        if (!qmtest::json_parse(text, &hb, &error)) {
            ADD_FAILURE() << "read " << reads << ": " << error;
            break;
        }
        const u64 f = hb["frame_count"].u64();
        if (reads == 0) first_frame = f;
        EXPECT_GE(f, last_frame);
        last_frame = f;
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reads < 200) stop_child(pid);
    ASSERT_EQ(reads, 200) << (reads == 0 ? "no heartbeat within a minute" : "");
    EXPECT_GT(last_frame, first_frame);
    Json d;
    ASSERT_TRUE(the_only_dump(dir.path(), pid, std::chrono::seconds(5), &d));
    EXPECT_EQ(d["wedge_kind"].text, "5");
    EXPECT_EQ(d["wedge_kind_name"].text, "spin_freeze");
    EXPECT_EQ(d["main_stack"].items.size(), 0u);
    EXPECT_EQ(d["main_stack_samples"].items.size(), 8u);
}

TEST(WatchdogHang, EmulationThreadStuckInHostCodeGivesAHardFreezeWithItsStack) {
    qmtest::TempDir dir;
    const pid_t pid = start_child(dir.path(), [] {
        freeze_heartbeat_start("psx-runtime");
        qm_test_blocked_in_host();
    });
    Json d;
    ASSERT_TRUE(the_only_dump(dir.path(), pid, std::chrono::seconds(10), &d));
    EXPECT_EQ(d["wedge_kind"].text, "1");
    EXPECT_EQ(d["wedge_kind_name"].text, "hard_freeze");
    EXPECT_EQ(d["main_stack_samples"].kind, Json::Array);
    EXPECT_EQ(d["main_stack_samples"].items.size(), 0u);
    bool listed = false;
    for (const Json &f : d["main_stack"].items) listed = listed || f["symbol"].text == "qm_test_blocked_in_host";
    EXPECT_TRUE(listed) << "main_stack does not name the blocked function";
    EXPECT_EQ(d["main_stack"][0]["depth"].text, "0");
}

// A watchdog thread that cannot be made (memory ran out) leaves the watchdog unstarted, with
// no exception out of the start: a later start makes it, and it writes its heartbeat.
// A heartbeat pass without memory for its file's names skips its write, as a pass whose file
// cannot be opened, and the next pass writes it (before, the watchdog thread ended the program).
TEST(WatchdogStart, AHeartbeatWithoutMemoryForItsFileNameIsSkippedForThatPass) {
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        // The first pass's copy of "psx_freeze_heartbeat.json" (25 characters and the end).
        qmtest::alloc_fail_size_any_thread(26);
        freeze_heartbeat_start("psx-runtime");
        for (int i = 0; i < 200 && access("psx_freeze_heartbeat.json", F_OK) != 0; ++i) usleep(10000);
        if (qmtest::alloc_fail_any_thread_pending()) _exit(3);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "psx_freeze_heartbeat.json"));
}

TEST(WatchdogStart, AThreadThatCannotBeMadeLeavesTheWatchdogUnstarted) {
    qmtest::TempDir dir;
    const int status = run_child_in(dir.path(), [] {
        qmtest::alloc_fail_all(true);
        freeze_heartbeat_start("psx-runtime");
        qmtest::alloc_fail_all(false);
        if (std::filesystem::exists("psx_freeze_heartbeat.json")) _exit(3);
        freeze_heartbeat_start("psx-runtime");
        for (int i = 0; i < 200 && !std::filesystem::exists("psx_freeze_heartbeat.json"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "psx_freeze_heartbeat.json"));
}

// A stack sample's time-out runs on the monotonic clock: with the wall clock set back an hour
// while the sampler waits on a thread that never answers (its signal blocked), the sample still
// gives up after its 100 ms. In a child, so that a wait of an hour fails the case.
TEST(StackSample, TheTimeOutIgnoresTheWallClock) {
    qmtest::TempDir dir;
    const pid_t pid = start_child(dir.path(), [] {
        std::atomic<bool> registered{false};
        std::thread silent([&] {
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGRTMIN + 2);
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            platform_stack_sample_register_current();
            registered = true;
            for (;;) pause();
        });
        silent.detach();
        while (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_wall_shift_s = 3600;
        uintptr_t frames[8];
        _exit(platform_stack_sample(frames, 8, 100) == -1 ? 0 : 1);
    });
    int status = 0;
    ASSERT_TRUE(wait_child_for(pid, &status, std::chrono::seconds(5))) << "the sample waited past its time-out";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
