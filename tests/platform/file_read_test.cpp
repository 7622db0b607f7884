// Files from outside are opened as files: whatever sits at the path (a folder, a FIFO nobody
// writes, a device that never ends, a link to nothing) is refused at once with what it is, and
// the size is held to the caller's limit.
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planted_files.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

struct KindCase {
    const char *name;
    void (*make)(const fs::path &p);
    const char *what;
    bool missing;
};

void make_folder(const fs::path &p) { fs::create_directory(p); }
void make_fifo(const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }
void make_zero_link(const fs::path &p) { fs::create_symlink("/dev/zero", p); }
void make_dangling(const fs::path &p) { fs::create_symlink(p.parent_path() / "nothing-here", p); }
void make_loop(const fs::path &p) { fs::create_symlink(p, p); }
void make_nothing(const fs::path &) {}
void make_socket_like(const fs::path &p) { ASSERT_EQ(::mknod(p.c_str(), S_IFSOCK | 0600, 0), 0); }

const KindCase kKinds[] = {
    {"folder", make_folder, "is a directory", false},
    {"fifo", make_fifo, "is a FIFO", false},
    {"zero", make_zero_link, "is a device", false},
    {"dangling", make_dangling, "is a link that names nothing", false},
    {"loop", make_loop, "Too many levels of symbolic links", false},
    {"absent", make_nothing, "No such file or directory", true},
    {"socket", make_socket_like, "is a socket", false},
};

}  // namespace

// Each kind is refused at once (a FIFO would otherwise hold the open for ever), by the whole-file
// reader and the descriptor open alike, and only a path with nothing at it counts as missing.
TEST(PlatformFileRead, WhatIsNotARegularFileIsRefusedAtOnceAndNamed) {
    qmtest::TempDir dir;
    for (const KindCase &c : kKinds) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir.path() / c.name;
        c.make(p);
        std::string text = "left over";
        PlatformReadFailure f;
        EXPECT_FALSE(platform_read_file(p, 1 << 20, text, &f));
        EXPECT_EQ(f.what, c.what);
        EXPECT_EQ(f.missing(), c.missing);
        EXPECT_TRUE(text.empty());
        PlatformReadFailure g;
        EXPECT_EQ(platform_open_regular(p, 1 << 20, &g), -1);
        EXPECT_EQ(g.what, c.what);
        EXPECT_EQ(platform_fopen_regular(p, 1 << 20, &g), nullptr);
        EXPECT_EQ(g.what, c.what);
    }
}

TEST(PlatformFileRead, SizeIsHeldToTheLimit) {
    qmtest::TempDir dir;
    const fs::path p = dir.path() / "f.bin";
    qmtest::write_file(p, std::vector<unsigned char>(100, 'x'));
    std::vector<u8> bytes;
    PlatformReadFailure f;
    ASSERT_TRUE(platform_read_file(p, 100, bytes, &f));
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_FALSE(platform_read_file(p, 99, bytes, &f));
    EXPECT_TRUE(f.too_large);
    EXPECT_EQ(f.size, 100u);
    EXPECT_EQ(f.what, "is 100 bytes, over the limit of 99");
    EXPECT_TRUE(bytes.empty());
    // An empty file is a file.
    qmtest::write_file(p, {});
    ASSERT_TRUE(platform_read_file(p, 99, bytes, &f));
    EXPECT_TRUE(bytes.empty());
}

TEST(PlatformFileRead, OutputOpensNeverWaitForAReader) {
    qmtest::TempDir dir;
    const fs::path fifo = dir.path() / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PlatformReadFailure f;
    EXPECT_EQ(platform_open_output(fifo, O_WRONLY | O_CREAT | O_TRUNC, 0644, &f), -1);
    EXPECT_EQ(f.what, "is a FIFO with no reader");
    EXPECT_TRUE(f.not_regular);
    EXPECT_EQ(platform_open_output(dir.path(), O_WRONLY, 0, &f), -1);
    EXPECT_EQ(f.what, "is a directory");
    EXPECT_TRUE(f.not_regular);
    // With a reader the FIFO takes bytes, as a device does.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int w = platform_open_output(fifo, O_WRONLY, 0, &f);
    EXPECT_GE(w, 0);
    EXPECT_EQ(::write(w, "hi", 2), 2);
    ::close(w);
    ::close(reader);
    const int full = platform_open_output("/dev/full", O_WRONLY, 0, &f);
    ASSERT_GE(full, 0);
    EXPECT_EQ(::write(full, "x", 1), -1);
    ::close(full);
}

// A reader of a file's start takes what it needs of a larger file instead of refusing it, and
// refuses what is not a file as the whole-file reader does.
TEST(PlatformFileRead, HeadReadsTheStartOfAnyRegularFile) {
    qmtest::TempDir dir;
    const fs::path p = dir.path() / "long.cfg";
    qmtest::write_file(p, std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e'});
    std::string text;
    ASSERT_TRUE(platform_read_head(p, 3, text));
    EXPECT_EQ(text, "abc");
    ASSERT_TRUE(platform_read_head(p, 100, text));
    EXPECT_EQ(text, "abcde");
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PlatformReadFailure f;
    EXPECT_FALSE(platform_read_head(fifo, 3, text, &f));
    EXPECT_EQ(f.what, "is a FIFO");
}

// Where a published write lands: the path itself, or the end of its chain of links (which need
// not exist yet), so the links stay links; what is not a regular file is not replaced.
TEST(PlatformFileRead, OutputTargetFollowsLinksAndRefusesWhatIsNotAFile) {
    qmtest::TempDir dir;
    const fs::path d = dir.path();
    qmtest::write_file(d / "file", {});
    fs::create_directory(d / "sub");
    fs::create_symlink("sub/../file", d / "rel");
    fs::create_symlink(d / "rel", d / "chain");
    fs::create_symlink("later", d / "dangling");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    fs::create_symlink(d / "fifo", d / "to-fifo");
    fs::create_symlink("loop", d / "loop");
    const struct {
        const char *name;
        fs::path target;  // empty: refused
        const char *what;
    } cases[] = {
        {"file", d / "file", ""},
        {"absent", d / "absent", ""},
        {"chain", d / "sub/../file", ""},
        {"dangling", d / "later", ""},
        {"sub", {}, "is a directory"},
        {"to-fifo", {}, "is a FIFO"},
        {"loop", {}, "Too many levels of symbolic links"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target;
        PlatformReadFailure f;
        EXPECT_EQ(platform_output_target(d / c.name, target, &f), !c.target.empty());
        if (!c.target.empty()) {
            EXPECT_EQ(target, c.target);
        }
        EXPECT_EQ(f.what, c.what);
    }
    PlatformReadFailure f;
    fs::path target;
    EXPECT_FALSE(platform_output_target("/dev/full", target, &f));
    EXPECT_EQ(f.what, "is a device");
}

// A file the open makes (O_CREAT) has mode 0666 less the umask, as one made by open(2) or fopen
// does, under every umask a player's session may have, through both forms of the open; a file
// that is there keeps its mode.
TEST(PlatformFileRead, AFileItMakesHasMode0666LessTheUmask) {
    qmtest::TempDir dir;
    for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const qmtest::ScopedUmask session(mask);
        const fs::path a = dir.path() / ("a" + std::to_string(mask)), b = dir.path() / ("b" + std::to_string(mask));
        PlatformReadFailure f;
        const int fa = platform_open_regular(a, 1 << 20, &f, nullptr, O_RDWR | O_CREAT);
        const int fb = platform_open_regular(b.c_str(), 1 << 20, &f, nullptr, O_RDWR | O_CREAT);
        ASSERT_GE(fa, 0) << f.what;
        ASSERT_GE(fb, 0) << f.what;
        ::close(fa);
        ::close(fb);
        struct stat st{};
        ASSERT_EQ(::stat(a.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
        ASSERT_EQ(::stat(b.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    }
    const qmtest::ScopedUmask session(0);
    const fs::path kept = dir.path() / "kept";
    ASSERT_EQ(::close(::open(kept.c_str(), O_WRONLY | O_CREAT, 0640)), 0);
    PlatformReadFailure f;
    const int fd = platform_open_regular(kept, 1 << 20, &f, nullptr, O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0) << f.what;
    ::close(fd);
    struct stat st{};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}
