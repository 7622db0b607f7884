// The starters' waits as poll is asked them: an allowance of any size, up to the largest an
// unsigned count of milliseconds holds, is a wait that ends. poll takes a negative timeout for a
// wait without end, and an allowance past INT_MAX milliseconds made an int turns negative. This
// program's poll is wrapped: while a case records, it notes the smallest timeout asked and waits
// at most 50 ms, so a call that would wait for ever (or for weeks) returns.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "debug_client.h"
#include "launcher_runner.h"

namespace {

std::atomic<bool> s_recording{false};
std::atomic<long long> s_smallest{LLONG_MAX};

}  // namespace

extern "C" int __real_poll(pollfd *fds, nfds_t n, int timeout);
extern "C" int __wrap_poll(pollfd *fds, nfds_t n, int timeout) {
    if (!s_recording.load()) return __real_poll(fds, n, timeout);
    long long seen = s_smallest.load();
    while (timeout < seen && !s_smallest.compare_exchange_weak(seen, timeout)) {
    }
    return __real_poll(fds, n, timeout < 0 ? 50 : std::min(timeout, 50));
}

namespace {

struct Recording {
    Recording() {
        s_smallest = LLONG_MAX;
        s_recording = true;
    }
    ~Recording() { s_recording = false; }
    long long smallest() const { return s_smallest.load(); }
};

TEST(StarterWaits, AnAllowancePastIntMaxIsNoWaitWithoutEnd) {
    for (const unsigned ms : {0x80000000u, 3000000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ms);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        {
            // Nothing ever arrives: both reads return at the wrapped poll's 50 ms.
            const Recording r;
            qmtest::ServedProgram prog;
            prog.out_fd = pair[0];
            prog.read_more(ms);
            EXPECT_EQ(prog.out, "");
            EXPECT_FALSE(qmtest::debug_read_all(pair[0], ms).closed);
            EXPECT_GT(r.smallest(), INT_MAX / 2);
        }
        close(pair[0]);
        close(pair[1]);
        {
            const Recording r;
            const qmtest::LauncherRun run = qmtest::run_launcher("/bin/sh", {"-c", "sleep 0.2; echo done"}, {}, 0, "/", ms);
            EXPECT_EQ(run.status, 0) << run;
            EXPECT_EQ(run.out, "done\n") << run;
            EXPECT_GT(r.smallest(), 0);
        }
    }
}

}  // namespace
