// psx_crash.txt on the way to the halt: a FIFO nobody reads under its name is not waited on (the
// halt still comes), and a disk that fills leaves the last crash's text whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/cpu/traps.h"
#include "crash_children.h"
#include "full_disk.h"
#include "headless_tool.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

TEST(CrashText, AFifoIsNotWaitedOnAndAFullDiskKeepsTheLastText) {
    qmtest::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "psx_crash.txt").c_str(), 0600), 0);
    int status = crash_test::run_child_in(dir.path(), [] { trap_crash("BREAK @ PC=0x80010000, code=0x00000"); });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(fs::is_fifo(dir.path() / "psx_crash.txt"));

    fs::remove(dir.path() / "psx_crash.txt");
    status = crash_test::run_child_in(dir.path(), [] { trap_crash("first"); });
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(qmtest::read_text(dir.path() / "psx_crash.txt"), "first\n");
    status = crash_test::run_child_in(dir.path(), [] {
        const qmtest::FullDisk full;
        trap_crash("second");
    });
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(qmtest::read_text(dir.path() / "psx_crash.txt"), "first\n");
}

}  // namespace
