// The forced end's two answers to a wait that would not end: a stream flushed only when that
// cannot wait (its lock held by another thread, its pipe full), and a process ended after a
// bound whatever its thread is waiting for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/crash.h"
#include "support.h"

namespace {

TEST(PlatformStreamFlushNowait, WritesOnlyWhatCanBeWrittenWithoutWaiting) {
    // A file takes the bytes: they are written.
    {
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs("held", f);
        EXPECT_EQ(platform_stream_flush_nowait(f), 1);
        std::rewind(f);
        char back[8] = {};
        EXPECT_EQ(std::fread(back, 1, sizeof back, f), 4u);
        EXPECT_STREQ(back, "held");
        std::fclose(f);
    }
    // A pipe that nobody reads and that is full: the bytes stay where they are.
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        const char block[512] = {};
        while (write(fds[1], block, sizeof block) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);  // a write would wait now
        std::FILE *f = fdopen(fds[1], "w");
        ASSERT_NE(f, nullptr);
        std::fputs("line\n", f);
        EXPECT_EQ(platform_stream_flush_nowait(f), 0);
        __fpurge(f);  // closing would wait to write them
        std::fclose(f);
        close(fds[0]);
    }
    // Another thread holds the stream's lock: not waited for.
    {
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs("held", f);
        std::mutex m;
        std::condition_variable cv;
        bool locked = false, release = false;
        std::thread holder([&] {
            flockfile(f);
            std::unique_lock<std::mutex> lk(m);
            locked = true;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
            funlockfile(f);
        });
        {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return locked; });
        }
        EXPECT_EQ(platform_stream_flush_nowait(f), 0);
        {
            std::lock_guard<std::mutex> g(m);
            release = true;
        }
        cv.notify_all();
        holder.join();
        EXPECT_EQ(platform_stream_flush_nowait(f), 1);
        std::fclose(f);
    }
}

TEST(PlatformExitAfter, EndsTheProcessWhateverItsThreadWaitsFor) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        if (!platform_exit_after(50, 7, "bound reached\n")) return 1;
        int fds[2];
        if (pipe(fds) != 0) return 2;
        char c;
        [[maybe_unused]] const ssize_t n = read(fds[0], &c, 1);  // nobody ever writes
        return 3;
    });
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.output, "bound reached\n");
}

}  // namespace
