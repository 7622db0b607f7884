// The POSIX platform layer: child processes (argv only, one output pipe, process group kill,
// no leaked descriptors, clean signal state), sleeps on the monotonic clock, stack bounds,
// thread names and owner locks.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/memory_hint.h"
#include "platform/owner_lock.h"
#include "platform/platform_test_seams.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support.h"

namespace {

struct Captured {
    SpawnResult result;
    std::string output;
};

Captured run(SpawnRequest req) {
    Captured c;
    req.on_output = [&c](std::string_view chunk) { c.output.append(chunk); };
    c.result = platform_spawn(req);
    return c;
}

Captured run(std::vector<std::string> argv) {
    SpawnRequest req;
    req.argv = std::move(argv);
    return run(std::move(req));
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ---- processes ----

TEST(PlatformSpawn, ExitCodeAndBothStreamsThroughOnePipe) {
    const Captured c = run({"/bin/sh", "-c", "echo a; echo b >&2; exit 3"});
    EXPECT_EQ(c.result.exit_code, 3);
    EXPECT_EQ(c.result.error, 0);
    EXPECT_TRUE(c.result.started);
    EXPECT_FALSE(c.result.timed_out);
    EXPECT_EQ(c.output, "a\nb\n");
}

TEST(PlatformSpawn, DeathBySignalIs128PlusSignal) {
    const Captured c = run({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(c.result.exit_code, 128 + SIGTERM);
    EXPECT_FALSE(c.result.timed_out);
}

TEST(PlatformSpawn, BareNameIsFoundOnPathAndArgumentsArePassedVerbatim) {
    // No shell in between: quotes, "$" and ";" arrive as plain bytes.
    const Captured c = run({"printf", "%s|", "a b", "$HOME", "x;y", "\"q\""});
    EXPECT_EQ(c.result.exit_code, 0);
    EXPECT_EQ(c.output, "a b|$HOME|x;y|\"q\"|");
    EXPECT_FALSE(platform_find_program("sh").empty());
    EXPECT_EQ(platform_find_program("./tool"), "./tool");
}

TEST(PlatformSpawn, FailedStartsReportMinusOneAndErrno) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::string working_dir;
        int error;
    };
    const std::vector<Case> cases = {
        {"missing absolute program", {"/nonexistent/qm-no-such-program"}, "", ENOENT},
        {"missing bare name", {"qm-no-such-program-on-path"}, "", ENOENT},
        {"missing working folder", {"/bin/true"}, "/nonexistent/qm-no-such-folder", ENOENT},
        {"empty argv", {}, "", EINVAL},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        SpawnRequest req;
        req.argv = k.argv;
        req.working_dir = k.working_dir;
        errno = 0;
        const Captured c = run(req);
        EXPECT_EQ(c.result.exit_code, -1);
        EXPECT_EQ(c.result.error, k.error);
        EXPECT_EQ(errno, k.error);
        EXPECT_FALSE(c.result.timed_out);
        EXPECT_FALSE(c.result.started);
    }
}

TEST(PlatformSpawn, WorkingFolderAndExplicitEnvironment) {
    qmtest::TempDir dir;
    SpawnRequest req;
    req.argv = {"/bin/pwd", "-P"};
    req.working_dir = dir.path().string();
    Captured c = run(req);
    EXPECT_EQ(c.result.exit_code, 0);
    EXPECT_EQ(c.output, std::filesystem::canonical(dir.path()).string() + "\n");

    // Only the given entries reach the child.
    req = {};
    req.argv = {"/usr/bin/env"};
    req.envp = std::vector<std::string>{"QM_ONLY=1", "QM_OTHER=two words"};
    c = run(req);
    EXPECT_EQ(c.result.exit_code, 0);
    EXPECT_EQ(c.output, "QM_ONLY=1\nQM_OTHER=two words\n");

    // Without envp the child sees the current environment.
    setenv("QM_PLATFORM_TEST_MARK", "present", 1);
    c = run({"/usr/bin/env"});
    unsetenv("QM_PLATFORM_TEST_MARK");
    EXPECT_NE(c.output.find("QM_PLATFORM_TEST_MARK=present\n"), std::string::npos);
}

TEST(PlatformSpawn, ChildGetsOnlyStdioDescriptorsAndNullStdin) {
    // A descriptor without close-on-exec, numbered high so it cannot be confused with the
    // one ls opens to read the folder.
    const int plain = open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    const int high = fcntl(plain, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    close(plain);

    const Captured listing = run({"/bin/ls", "/proc/self/fd"});
    close(high);
    EXPECT_EQ(listing.result.exit_code, 0);
    std::vector<std::string> fds = lines_of(listing.output);
    // 0, 1, 2 and ls's own folder descriptor.
    EXPECT_LE(fds.size(), 4u) << listing.output;
    for (const std::string &fd : fds) EXPECT_LT(std::atoi(fd.c_str()), 200) << listing.output;

    const Captured in = run({"/bin/readlink", "/proc/self/fd/0"});
    EXPECT_EQ(in.output, "/dev/null\n");
}

TEST(PlatformSpawn, ChildStartsWithDefaultSignalState) {
    // What a runtime typically has: SIGPIPE ignored, console signals blocked.
    struct sigaction ign {}, old_pipe {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    const Captured c = run({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    // The C library's spawn leaves its two reserved signals (32 and 33) ignored; every
    // signal a program can use must be back at its default.
    const u64 reserved = 3ull << 31;
    const std::vector<std::string> lines = lines_of(c.output);
    ASSERT_EQ(lines.size(), 2u) << c.output;
    EXPECT_EQ(std::stoull(lines[0].substr(7), nullptr, 16) & ~reserved, 0u) << lines[0];
    EXPECT_EQ(std::stoull(lines[1].substr(7), nullptr, 16) & ~reserved, 0u) << lines[1];
}

TEST(PlatformSpawn, NiceValueAppliesToTheChild) {
    // The child first writes more than a pipe holds, so it blocks until we read, which is
    // after the priority was set; only then does it print its nice value. The same run shows
    // that output larger than the pipe arrives complete.
    const int own = getpriority(PRIO_PROCESS, 0);
    for (const int nice : {10, 15}) {
        SCOPED_TRACE(nice);
        SpawnRequest req;
        req.argv = {"/bin/sh", "-c", "head -c 70000 /dev/zero; nice"};
        if (nice != 10) req.nice = nice;
        const Captured c = run(req);
        EXPECT_EQ(c.result.exit_code, 0);
        ASSERT_GE(c.output.size(), 70000u);
        EXPECT_EQ(c.output.find_first_not_of('\0'), 70000u);
        if (own <= nice) {
            EXPECT_EQ(c.output.substr(70000), std::to_string(nice) + "\n");
        }
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}

// The group kill is checked on the grandchildren themselves: the test process becomes a
// subreaper (inside a forked child, so nothing else is affected), so whatever the spawned
// shell started is re-parented to it, and their wait statuses tell how they ended. A
// grandchild left alive would end by itself after 30 s with status 0.
TEST(PlatformSpawn, GroupIsKilledOnTimeoutAndWhenTheLeaderExits) {
    struct Case {
        const char *what;
        const char *script;
        std::optional<u32> timeout_ms;
        int exit_code;
        bool timed_out;
        // The shell has surely started its background job before the call returns. On a
        // timeout a very slow start may not have got that far.
        bool grandchild_certain;
    };
    const std::vector<Case> cases = {
        {"timeout", "sleep 30 & echo $!; sleep 30", 500u, 128 + SIGKILL, true, false},
        // The background job holds the pipe open; the call must not wait for it.
        {"leader exits", "sleep 30 & echo $!; exit 4", std::nullopt, 4, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const qmtest::ChildResult r = qmtest::run_in_child({}, [&k] {
            if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 90;
            SpawnRequest req;
            req.argv = {"/bin/sh", "-c", k.script};
            req.timeout_ms = k.timeout_ms;
            const Captured c = run(req);
            if (c.result.exit_code != k.exit_code) return 91;
            if (c.result.timed_out != k.timed_out) return 92;
            int reaped = 0;
            for (;;) {
                int status = 0;
                if (waitpid(-1, &status, 0) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                ++reaped;
                if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return 93;
            }
            if (k.grandchild_certain && reaped == 0) return 94;
            const pid_t echoed = static_cast<pid_t>(std::atoi(c.output.c_str()));
            if (echoed > 0 && (kill(echoed, 0) == 0 || errno != ESRCH)) return 95;
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

TEST(PlatformSpawn, ThrowingCallbackStillEndsAndReapsTheChild) {
    pid_t child = 0;
    SpawnRequest req;
    req.argv = {"/bin/sh", "-c", "echo $$; sleep 30"};
    req.on_output = [&child](std::string_view chunk) {
        child = static_cast<pid_t>(std::atoi(std::string(chunk).c_str()));
        throw std::runtime_error("stop");
    };
    EXPECT_THROW(platform_spawn(req), std::runtime_error);
    ASSERT_GT(child, 0);
    // Reaped, not a zombie: the pid no longer exists.
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// SIGCHLD ignored, as a parent may leave it for the program: the system reaps each child the
// moment it exits, and its status is lost. The call ends all the same, with a process
// descriptor and without one: for children made gone before they are watched (killed and
// reaped in the start hook, so the descriptor can no longer be opened), and for many plain
// starts that end at any moment. The time limit only bounds a call that would wait for ever.
void end_and_await_reaping(int pid) {
    kill(pid, SIGKILL);
    siginfo_t si{};
    // With SIGCHLD ignored this returns ECHILD once the system has reaped the child.
    while (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED) == 0 || errno == EINTR) {
    }
}

TEST(PlatformSpawn, AChildTheSystemReapedEndsTheCallWithItsStatusLost) {
    struct Levers {
        struct sigaction before {};
        Levers() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, &before);
        }
        ~Levers() {
            platform_spawn_set_started_hook(nullptr);
            platform_spawn_set_without_pidfd(0);
            sigaction(SIGCHLD, &before, nullptr);
        }
    } levers;
    struct Case {
        const char *what;
        void (*hook)(int pid);
        int without_pidfd;
        int runs;
    };
    const Case cases[] = {
        {"gone before its descriptor is opened", end_and_await_reaping, 0, 20},
        {"gone before it is watched without a descriptor", end_and_await_reaping, 1, 20},
        {"gone at any moment, with a descriptor", nullptr, 0, 300},
        {"gone at any moment, without a descriptor", nullptr, 1, 300},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        platform_spawn_set_started_hook(k.hook);
        platform_spawn_set_without_pidfd(k.without_pidfd);
        for (int i = 0; i < k.runs; ++i) {
            SpawnRequest req;
            req.argv = {"/bin/true"};
            req.timeout_ms = 30000u;
            const SpawnResult r = platform_spawn(req);
            ASSERT_FALSE(r.timed_out) << "start " << i << " waited for a child that was gone";
            ASSERT_TRUE(r.started);
            ASSERT_EQ(r.exit_code, -1) << "start " << i;
            ASSERT_EQ(r.stop_signal, 0);
        }
    }
}

// The caller's terminal: a pseudo-terminal that a session of the test's own has as its
// controlling terminal, on stdin. The child runs in a group of its own, in the background there.
// Kept stdin is not the terminal (a read of it would stop the child for good): it reads end of
// input. A child that uses the terminal all the same, through /dev/tty, is stopped by it
// (SIGTTIN on a read, SIGTTOU on a change of its settings); nothing would ever continue it, so
// the call ends and its group is killed.
TEST(PlatformSpawn, TheTerminalNeitherStopsNorHoldsAChild) {
    struct Case {
        const char *what;
        const char *script;
        bool keep_stdin;
        int exit_code;
        int stop_signal;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"kept stdin read", "read line; echo \"[$line]\"; cat; exit 3", true, 3, 0, "[]\n"},
        {"terminal read", "echo before; read line < /dev/tty; echo after", false, 128 + SIGKILL, SIGTTIN, "before\n"},
        {"terminal settings changed", "exec stty -echo < /dev/tty", false, 128 + SIGKILL, SIGTTOU, ""},
        {"terminal read with kept stdin", "read line < /dev/tty", true, 128 + SIGKILL, SIGTTIN, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const qmtest::ChildResult r = qmtest::run_in_child({}, [&k] {
            if (qmtest::take_new_terminal() < 0) return 90;
            SpawnRequest req;
            req.argv = {"/bin/sh", "-c", k.script};
            req.keep_stdin = k.keep_stdin;
            req.timeout_ms = 60000u;
            const Captured c = run(req);
            std::printf("exit_code %d stop_signal %d timed_out %d output [%s]\n", c.result.exit_code,
                        c.result.stop_signal, c.result.timed_out ? 1 : 0, c.output.c_str());
            return c.result.exit_code == k.exit_code && c.result.stop_signal == k.stop_signal &&
                           !c.result.timed_out && c.output == k.output
                       ? 0
                       : 91;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// Children are listed from their start to their reaping, so the program's end can end what is
// left of their groups: a blocking child whose group is killed from another thread (as the
// exit handler does) returns at once, and a running child's group goes with it.
TEST(PlatformSpawn, ListedChildrenAreKilledWithTheirGroups) {
    ASSERT_EQ(platform_children_listed(), 0);
    std::atomic<bool> done{false};
    std::thread waiter([&done] {
        SpawnRequest req;
        req.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"};
        req.timeout_ms = 60000u;
        const SpawnResult r = platform_spawn(req);
        done = r.exit_code == 128 + SIGKILL && !r.timed_out;
    });
    while (platform_children_listed() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int err = 0;
    const ChildStart running = platform_spawn_child("/bin/sleep", {"sleep", "30"}, {}, "", 0, &err);
    ASSERT_GT(running.pid, 0) << err;
    close(running.out_fd);
    EXPECT_EQ(platform_children_listed(), 2);
    platform_children_kill_all();
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(platform_child_wait_group(running.pid), 128 + SIGKILL);
    EXPECT_EQ(platform_children_listed(), 0);
}

// With the console signals blocked for their thread, a process forked without an exec (a
// toolkit's dialog helper) takes them again and is killed when its forking thread ends.
TEST(PlatformConsoleSignals, AForkedHelperTakesThemAndDiesWithItsParent) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        platform_console_signals_block();
        const pid_t helper = fork();
        if (helper == 0) {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            int death = 0;
            prctl(PR_GET_PDEATHSIG, &death);
            _exit(sigismember(&mask, SIGTERM) || sigismember(&mask, SIGINT) ? 10 : death != SIGKILL ? 11 : 0);
        }
        int status = 0;
        waitpid(helper, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 12;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// ---- clock and sleeps ----

TEST(PlatformClock, ConcurrentSleepsEachLastTheirFullTime) {
    constexpr u64 kMicros = 500;
    std::atomic<int> ready{0};
    u64 elapsed[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            const u64 t0 = platform_mono_ns();
            platform_sleep_micros(kMicros);
            elapsed[i] = platform_mono_ns() - t0;
        });
    }
    for (std::thread &t : threads) t.join();
    for (const u64 e : elapsed) EXPECT_GE(e, kMicros * 1000);

    const u64 t0 = platform_mono_ns();
    platform_sleep_ms(2);
    EXPECT_GE(platform_mono_ns() - t0, 2000000u);
    EXPECT_GE(platform_mono_ms(), t0 / 1000000);
}

void count_signal(int) {}

TEST(PlatformClock, SleepResumesAfterInterruptingSignals) {
    // A handler without SA_RESTART makes the sleep return EINTR on every signal.
    struct sigaction sa {}, old {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);

    constexpr u64 kMicros = 200000;
    std::atomic<bool> sleeping{false}, done{false};
    u64 elapsed = 0;
    std::thread sleeper([&] {
        sleeping = true;
        const u64 t0 = platform_mono_ns();
        platform_sleep_micros(kMicros);
        elapsed = platform_mono_ns() - t0;
        done = true;
    });
    while (!sleeping) {
    }
    int sent = 0;
    while (!done) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        ++sent;
        platform_sleep_micros(5000);
    }
    sleeper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(sent, 1);
    EXPECT_GE(elapsed, kMicros * 1000);
}

// ---- threads ----

TEST(PlatformThread, StackBoundsContainALocalAndAreCached) {
    auto check = [](bool fresh) {
        uintptr_t low = 0, base = 0;
        if (fresh) {
            EXPECT_EQ(platform_thread_stack_bounds_cached(&low, &base), 0);
        }
        ASSERT_EQ(platform_thread_stack_bounds(&low, &base), 1);
        int local = 0;
        const uintptr_t at = reinterpret_cast<uintptr_t>(&local);
        EXPECT_LT(low, at);
        EXPECT_LT(at, base);
        uintptr_t low2 = 0, base2 = 0;
        ASSERT_EQ(platform_thread_stack_bounds_cached(&low2, &base2), 1);
        EXPECT_EQ(low2, low);
        EXPECT_EQ(base2, base);
    };
    // The main thread's bounds come from a different source than a started thread's.
    check(false);
    std::thread(check, true).join();
}

TEST(PlatformThread, LongNamesAreCutAt15Bytes) {
    struct Case {
        const char *name;
        const char *kept;
    };
    const Case cases[] = {
        {"psx-dbg-io", "psx-dbg-io"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno"},
        // A two-byte character straddling the limit is dropped whole.
        {"abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        char got[32] = {};
        std::thread([&] {
            pthread_setname_np(pthread_self(), "before");
            platform_thread_set_name(k.name);
            pthread_getname_np(pthread_self(), got, sizeof got);
        }).join();
        EXPECT_STREQ(got, k.kept);
    }
}

TEST(PlatformThread, LoweringPriorityTouchesOnlyTheCallingThread) {
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    int lowered = 0, nice_after = 0, policy = -1;
    std::thread([&] {
        lowered = platform_thread_lower_priority();
        nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
    }).join();
    ASSERT_EQ(lowered, 1);
    EXPECT_TRUE(nice_after >= 5 || policy == SCHED_IDLE) << nice_after;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
}

}  // namespace

namespace {

// Static storage large enough to hold whole pages, on both sides of which the bytes must stay.
alignas(4096) unsigned char s_zero_static[5 * 4096 + 512];

}  // namespace

TEST(PlatformZeroStatic, ZeroesExactlyTheRangeInStaticStorageAndElsewhere) {
    std::vector<unsigned char> heap(3 * 4096 + 100);
    const struct {
        const char *name;
        unsigned char *buffer;
        size_t buffer_bytes;
        size_t from, bytes;
    } cases[] = {
        {"static, page-aligned whole pages", s_zero_static, sizeof s_zero_static, 4096, 2 * 4096},
        {"static, ragged ends around whole pages", s_zero_static, sizeof s_zero_static, 100, 4 * 4096 + 7},
        {"static, inside one page", s_zero_static, sizeof s_zero_static, 4096 + 10, 300},
        {"static, everything", s_zero_static, sizeof s_zero_static, 0, sizeof s_zero_static},
        {"heap", heap.data(), heap.size(), 33, 2 * 4096 + 50},
        {"nothing", s_zero_static, sizeof s_zero_static, 64, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Twice: the second clear meets pages the first handed back and that were written again.
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < c.buffer_bytes; ++i) c.buffer[i] = static_cast<unsigned char>(i % 251 + 1);
            platform_zero_static(c.buffer + c.from, c.bytes);
            size_t wrong = 0;
            for (size_t i = 0; i < c.buffer_bytes; ++i) {
                const bool inside = i >= c.from && i < c.from + c.bytes;
                const unsigned char want = inside ? 0 : static_cast<unsigned char>(i % 251 + 1);
                if (c.buffer[i] != want) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << "round " << round;
        }
    }
}

// An owner lock taken on a lock file that need not exist yet: made and held; a second open of it
// (another process, or this one) cannot take it until the holder lets go; what is no regular
// file under the name is refused at once (a FIFO never holds the open), and a link is not
// followed.
TEST(PlatformOwnerLock, TakeMakesTheFileHoldsItAndRefusesWhatIsNoFile) {
    const qmtest::TempDir dir;
    const std::string lock = (dir.path() / "card1.mcd.lock").string();
    const int held = platform_owner_lock_take(lock.c_str());
    ASSERT_GE(held, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(lock));
    errno = 0;
    EXPECT_EQ(platform_owner_lock_take(lock.c_str()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    platform_owner_lock_release(held);
    const int again = platform_owner_lock_take(lock.c_str());
    EXPECT_GE(again, 0);
    platform_owner_lock_release(again);

    const std::string fifo = (dir.path() / "fifo.lock").string(), link = (dir.path() / "link.lock").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(lock, link);
    const auto r = qmtest::run_in_child({}, [&] {
        const int a = platform_owner_lock_take(fifo.c_str());
        const int fifo_err = errno;
        const int b = platform_owner_lock_take(link.c_str());
        const int link_err = errno;
        return a == -1 && fifo_err == EINVAL && b == -1 && link_err == ELOOP ? 0 : 1;
    }, std::chrono::seconds(20));
    EXPECT_FALSE(r.overran);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(platform_owner_lock_take(nullptr), -1);
}
