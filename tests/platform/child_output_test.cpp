// A running child's output read until the child has ended, while a helper it started in a
// session of its own still holds the pipe: with the child watched through its process
// descriptor, and with the child already gone before the watch began (a system that reaps
// children itself, SIGCHLD ignored, leaves no zombie and no descriptor to be had).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/child_output.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

TEST(PlatformChildOutput, ReadingEndsWithTheChildWhateverStillHoldsItsPipe) {
    for (const bool gone_first : {false, true}) {
        SCOPED_TRACE(gone_first ? "child reaped by the system before the watch" : "child watched while it runs");
        qmtest::TempDir dir;
        const fs::path pidfile = dir.path() / "helper.pid";
        const std::string script = "setsid sh -c 'echo $$ > \"" + pidfile.string() +
                                   "\"; exec sleep 300' &\nwhile [ ! -s \"" + pidfile.string() +
                                   "\" ]; do sleep 0.01; done\necho out\n";
        struct sigaction ignore{}, before{};
        ignore.sa_handler = SIG_IGN;
        if (gone_first) sigaction(SIGCHLD, &ignore, &before);
        int err = 0;
        const ChildStart child = platform_spawn_child("/bin/sh", {"sh", "-c", script}, {"PATH=/usr/bin:/bin"}, "", 0, &err);
        ASSERT_GT(child.pid, 0) << err;
        if (gone_first) {
            const u64 until = platform_mono_ms() + 20000;
            while (kill(child.pid, 0) == 0 && platform_mono_ms() < until) platform_sleep_ms(5);
            ASSERT_NE(kill(child.pid, 0), 0) << "the child was not reaped";
        }
        ChildOutput out = platform_child_output_open(child.pid, child.out_fd);
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = platform_child_output_read(&out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(text, "out\n");
        EXPECT_TRUE(out.held_outside);
        platform_child_output_close(&out);
        platform_child_wait_group(child.pid);
        if (gone_first) sigaction(SIGCHLD, &before, nullptr);
        int helper = 0;
        std::ifstream(pidfile) >> helper;
        if (helper > 0) kill(helper, SIGKILL);
    }
}

}  // namespace
