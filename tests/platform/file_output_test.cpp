// Files written for later reading: whole or not at all at a regular path, written through to a
// device or a FIFO someone reads, refused at once where nothing could take them.
#include "platform/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "full_disk.h"
#include "headless_tool.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using qmtest::read_text;

}  // namespace

// Each kind of path as the writer finds it: what arrives, and what the failure says.
TEST(PlatformWriteOutput, EachKindOfPathAsItIs) {
    qmtest::TempDir dir;
    const fs::path fifo = dir.path() / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    const struct {
        const char *name;
        fs::path path;
        bool ok, opened;
        const char *what;
    } cases[] = {
        {"new file", dir.path() / "new.txt", true, false, ""},
        {"link that names nothing", dir.path() / "dangling", true, false, ""},
        {"folder", dir.path(), false, false, "is a directory"},
        {"FIFO nobody reads", fifo, false, false, "is a FIFO with no reader"},
        {"missing folder", dir.path() / "no" / "x.txt", false, false, "cannot be created: No such file or directory"},
        {"/dev/null", "/dev/null", true, false, ""},
        {"/dev/full", "/dev/full", false, true, "was not written whole: No space left on device"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlatformWriteFailure f;
        EXPECT_EQ(platform_write_output(c.path, "dump\n", &f), c.ok);
        EXPECT_EQ(f.opened, c.opened);
        EXPECT_EQ(f.what, c.what);
        if (c.ok && c.path.parent_path() == dir.path()) {
            EXPECT_EQ(read_text(c.path), "dump\n");
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    // The link stays a link; the file it named is made.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
    EXPECT_EQ(read_text(dir.path() / "gone"), "dump\n");
    // A FIFO with a reader takes the bytes, and stays a FIFO.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(platform_write_output(fifo, "through\n"));
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 8);
    EXPECT_STREQ(got, "through\n");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Every name the folder takes can be written, however long: a 255-byte name (the longest a
// file name may be) is written whole, replaced whole, and leaves nothing else in the folder.
TEST(PlatformWriteOutput, TheLongestFileNameIsWritten) {
    qmtest::TempDir dir;
    const fs::path longest = dir.path() / std::string(255, 'd');
    PlatformWriteFailure f;
    EXPECT_TRUE(platform_write_output(longest, "first\n", &f)) << f.what;
    EXPECT_TRUE(platform_write_output(longest, "second\n", &f)) << f.what;
    EXPECT_EQ(read_text(longest), "second\n");
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    // A name of 252 bytes, whose ".tmp" would just fit, is written as well.
    const fs::path shorter = dir.path() / std::string(251, 'e');
    EXPECT_TRUE(platform_write_output(shorter, "x", &f)) << f.what;
    EXPECT_EQ(read_text(shorter), "x");
}

// A reader that closes its end part-way makes a failed write, not a SIGPIPE that ends the
// program.
TEST(PlatformWriteOutput, AReaderThatGoesAwayIsAFailedWrite) {
    qmtest::TempDir dir;
    const fs::path fifo = dir.path() / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::thread leaves([reader] {
        char some[16];
        while (::read(reader, some, sizeof some) <= 0) ::usleep(1000);
        ::close(reader);
    });
    PlatformWriteFailure f;
    EXPECT_FALSE(platform_write_output(fifo, std::string(4 << 20, 'x'), &f));
    leaves.join();
    EXPECT_TRUE(f.opened);
    EXPECT_EQ(f.what, "was not written whole: Broken pipe");
}

// A disk that fills while the new bytes are written leaves the earlier file as it was.
TEST(PlatformWriteOutput, AFullDiskLeavesTheEarlierFileWhole) {
    qmtest::TempDir dir;
    const fs::path p = dir.path() / "dump.json";
    ASSERT_TRUE(platform_write_output(p, "[1,2,3]\n"));
    PlatformWriteFailure f;
    bool ok = true;
    {
        const qmtest::FullDisk full;
        ok = platform_write_output(p, "[1,2", &f);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(f.opened);
    EXPECT_EQ(platform_write_failure_text(p, f), "'" + p.string() + "' was not written whole: No space left on device");
    EXPECT_EQ(read_text(p), "[1,2,3]\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
