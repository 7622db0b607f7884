// The test support's starters fork while the test may have another thread running (one that
// waits for the program's message box, say). A lock that thread holds at the fork stays held in
// the child for ever, so between fork and exec the child must take none: an allocation or a
// setenv there could leave the program never started. Here a thread sets a variable over and
// over, holding the environment's lock most of the time, while the starters start a shell that
// prints what it was given. And every wait of a starter ends: at the end of the child or program
// (not of its output, which a process it started may hold), or at its deadline.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_runner.h"
#include "platform/socket.h"

namespace {

class BusyEnvironment {
public:
    BusyEnvironment() {
        // Set once first: later sets replace the entry in place, so the starters can read the
        // environment meanwhile.
        setenv("QM_TEST_BUSY", "a", 1);
        thread_ = std::thread([this] {
            for (unsigned i = 0; !stop_; ++i) setenv("QM_TEST_BUSY", i % 2 ? "a" : "b", 1);
        });
    }
    ~BusyEnvironment() {
        stop_ = true;
        thread_.join();
        unsetenv("QM_TEST_BUSY");
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(TestStarters, StartWhileAnotherThreadHoldsALock) {
    const qmtest::TempDir dir;
    const BusyEnvironment busy;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const qmtest::LauncherRun r =
            qmtest::run_launcher("/bin/sh", {"-c", "echo \"started $QM_TEST_STARTER\""}, {{"QM_TEST_STARTER", "1"}}, 0,
                                 dir.path(), 5000);
        ASSERT_EQ(r.out, "started 1\n") << r;
        qmtest::ServedProgram prog = qmtest::start_served(
            {"/bin/sh", "-c", "echo \"LISTENING on 127.0.0.1:$QM_TEST_STARTER\""}, dir.path().string(),
            {{"QM_TEST_STARTER", "7"}}, 10000);
        const int port = prog.port;
        const std::string out = prog.out;
        // Killed there when it has not ended.
        EXPECT_EQ(prog.wait(10000), 0);
        ASSERT_EQ(port, 7) << out;
    }
}

// A pipe whose write end only this process holds (close-on-exec, and closed by any child that
// forks from here): a process that reads its other end ends when this one closes it, or dies.
struct Gate {
    int read_end = -1, write_end = -1;
    Gate() {
        int fds[2];
        if (pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
            fcntl(write_end, F_SETFD, FD_CLOEXEC);
        }
    }
    ~Gate() {
        close(read_end);
        close(write_end);
    }
};

// A child that never ends: the call returns at its deadline, having killed it, and the case
// fails with a line that names it, its trace included.
TEST(TestStarters, AChildThatNeverEndsIsKilledAndNamedAtItsDeadline) {
    testing::TestPartResultArray failures;
    qmtest::ChildResult r;
    {
        testing::ScopedFakeTestPartResultReporter catcher(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        SCOPED_TRACE("the body that waits for ever");
        r = qmtest::run_in_child({}, [] {
            for (;;) pause();
            return 0;
        }, std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(r.overran);
    EXPECT_EQ(r.exit_code, -1);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("run_in_child: the child of TestStarters.AChildThatNeverEndsIsKilledAndNamedAtItsDeadline "
                           "had not ended after "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("the body that waits for ever"), std::string::npos) << message;
}

// A child that ends while a process it started still holds its output: the call ends with the
// child, with all the child printed. The holder waits on the gate, which closes only after the
// call has returned.
TEST(TestStarters, AChildEndsTheCallThoughItsOutputIsStillHeld) {
    Gate gate;
    ASSERT_GE(gate.read_end, 0);
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&gate] {
        close(gate.write_end);
        if (fork() == 0) {
            char c;
            while (read(gate.read_end, &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        std::printf("started the holder\n");
        return 7;
    }, std::chrono::seconds(30));
    close(gate.write_end);
    gate.write_end = -1;
    EXPECT_FALSE(r.overran);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.output, "started the holder\n");
}

// A run ends when the program does, though a process it started still holds its output; and a
// program that closed its output but runs on is killed when its allowance runs out. Both wait
// on the gate, which closes only after the run has returned.
TEST(TestStarters, ARunEndsWithTheProgramOrItsAllowance) {
    const qmtest::TempDir dir;
    struct Case {
        const char *what;
        std::string script;  // {gate}: the gate's descriptor
        int status;
        bool timed_out;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"output held by a process it started", "cat <&{gate} & echo started; exit 5", 5, false,
         "started\n"},
        {"output closed, program running", "exec >&- 2>&-; read line <&{gate}", 128 + SIGKILL, true, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Gate gate;
        ASSERT_GE(gate.read_end, 0);
        std::string script = k.script;
        script.replace(script.find("{gate}"), 6, std::to_string(gate.read_end));
        const qmtest::LauncherRun r = qmtest::run_launcher("/bin/sh", {"-c", script}, {}, 0, dir.path(), 2000);
        close(gate.write_end);
        gate.write_end = -1;
        EXPECT_EQ(r.status, k.status) << r;
        EXPECT_EQ(r.timed_out, k.timed_out) << r;
        EXPECT_EQ(r.out, k.out) << r;
    }
}

// A server that accepts the connection but reads nothing: a request larger than the buffers
// ends at its time limit instead of waiting in send for ever.
TEST(TestStarters, ADebugRequestNobodyReadsEndsAtItsTimeLimit) {
    int port = 0;
    const int server = platform_tcp_listen_loopback(0, &port, nullptr, nullptr);
    ASSERT_GE(server, 0);
    const qmtest::DebugReply r = qmtest::debug_request(port, std::string(64u << 20, 'x'), 1000);
    close(server);
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(r.text, "");
}

}  // namespace
