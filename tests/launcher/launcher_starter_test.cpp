// The test support's starters fork while the test may have another thread running (one that
// waits for the program's message box, say). A lock that thread holds at the fork stays held in
// the child for ever, so between fork and exec the child must take none: an allocation or a
// setenv there could leave the program never started. Here a thread sets a variable over and
// over, holding the environment's lock most of the time, while the starters start a shell that
// prints what it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "debug_client.h"
#include "launcher_runner.h"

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

}  // namespace
