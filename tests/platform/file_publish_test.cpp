// Crash-safe whole-file publication: the temporary file is synced before the rename and the
// folder after it; a failed step leaves the target as it was and no temporary file behind.
#include "platform/file_publish.h"
#include "platform/platform_test_seams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records every call as one word ("open:<name>", "write", "fsync:<name>", ...), naming the
// file of each descriptor by its last path component, and fails the step named in g_fail.
std::vector<std::string> g_calls;
std::string g_fail;
std::vector<std::pair<int, std::string>> g_fds;

// The latest file opened under `fd` (descriptors are reused once closed).
std::string name_of(int fd) {
    for (auto it = g_fds.rbegin(); it != g_fds.rend(); ++it) {
        if (it->first == fd) return it->second;
    }
    return "?";
}
bool failing(const std::string &step) {
    if (g_fail != step) return false;
    errno = EIO;
    return true;
}
int rec_open(const char *path, int flags, int mode) {
    const std::string n = fs::path(path).filename().string();
    g_calls.push_back("open:" + (n.empty() ? std::string(path) : n));
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) g_fds.emplace_back(fd, n.empty() ? std::string(path) : n);
    return fd;
}
ssize_t rec_write(int fd, const void *buf, size_t n) {
    g_calls.push_back("write:" + name_of(fd));
    return failing("write") ? -1 : ::write(fd, buf, n);
}
int rec_fsync(int fd) {
    g_calls.push_back("fsync:" + name_of(fd));
    return failing("fsync") ? -1 : ::fsync(fd);
}
int rec_close(int fd) {
    g_calls.push_back("close:" + name_of(fd));
    const int rc = ::close(fd);
    return failing("close") ? -1 : rc;
}
int rec_rename(const char *from, const char *to) {
    g_calls.push_back("rename:" + fs::path(from).filename().string() + ">" + fs::path(to).filename().string());
    return failing("rename") ? -1 : ::rename(from, to);
}
constexpr PlatformFileOps k_recording = {rec_open, rec_write, rec_fsync, rec_close, rec_rename};

struct Recording {
    Recording() {
        g_calls.clear();
        g_fds.clear();
        g_fail.clear();
        platform_file_ops_set(&k_recording);
    }
    ~Recording() { platform_file_ops_set(nullptr); }
};

TEST(PlatformPublish, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
    const qmtest::TempDir tmp;
    const fs::path target = tmp.path() / "settings.toml";
    std::ofstream(target) << "old";
    const std::string folder = tmp.path().filename().string();
    {
        const Recording rec;
        ASSERT_TRUE(platform_publish_file(target.string(), "new text"));
    }
    const std::vector<std::string> expected = {
        "open:settings.toml.tmp",  "write:settings.toml.tmp", "fsync:settings.toml.tmp",
        "close:settings.toml.tmp", "rename:settings.toml.tmp>settings.toml",
        "open:" + folder,          "fsync:" + folder,         "close:" + folder,
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(read_text(target), "new text");
}

TEST(PlatformPublish, AFailedStepLeavesTheTargetAndNoTemporaryFile) {
    const qmtest::TempDir tmp;
    const fs::path target = tmp.path() / "game.toml";
    for (const char *step : {"write", "fsync", "close", "rename"}) {
        std::ofstream(target) << "old";
        const Recording rec;
        g_fail = step;
        PlatformPublishFailure failure;
        EXPECT_FALSE(platform_publish_file(target.string(), "new", &failure)) << step;
        EXPECT_STREQ(failure.step, step);
        EXPECT_EQ(failure.error, EIO) << step;
        EXPECT_EQ(read_text(target), "old") << step;
        EXPECT_FALSE(fs::exists(tmp.path() / "game.toml.tmp")) << step;
    }
}

TEST(PlatformPublish, KeepsPermissionsAndNeverWritesThroughALink) {
    const qmtest::TempDir tmp;
    const fs::path target = tmp.path() / "values.txt";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(platform_publish_file(target.string(), "new"));
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_text(target), "new");

    // A link planted under the temporary name is refused, not followed.
    const fs::path victim = tmp.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, tmp.path() / "values.txt.tmp");
    PlatformPublishFailure failure;
    EXPECT_FALSE(platform_publish_file(target.string(), "evil", &failure));
    EXPECT_STREQ(failure.step, "create");
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_EQ(read_text(target), "new");
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "values.txt.tmp"));
}

}  // namespace

// Files published once: exclusive creation and a move that never replaces what is there.
TEST(PlatformPublishOnce, NeverReplacesAnExistingFile) {
    qmtest::TempDir dir;
    const fs::path taken = dir.path() / "taken.png", free = dir.path() / "free.png", temp = dir.path() / "temp";
    {
        std::ofstream(taken) << "old";
    }
    errno = 0;
    EXPECT_EQ(platform_create_exclusive(taken.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(platform_create_exclusive(nullptr), nullptr);
    fs::create_symlink(free, dir.path() / "link");
    EXPECT_EQ(platform_create_exclusive((dir.path() / "link").c_str()), nullptr);  // not followed
    EXPECT_FALSE(fs::exists(free));

    std::FILE *f = platform_create_exclusive(temp.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    // Onto an existing file: nothing moves, both stay as they were.
    EXPECT_EQ(platform_move_noreplace(temp.c_str(), taken.c_str()), PublishResult::target_exists);
    EXPECT_EQ(read_text(taken), "old");
    EXPECT_EQ(read_text(temp), "new");
    // Onto a free name: moved.
    EXPECT_EQ(platform_move_noreplace(temp.c_str(), free.c_str()), PublishResult::moved);
    EXPECT_EQ(read_text(free), "new");
    EXPECT_FALSE(fs::exists(temp));
    // A source that is not there fails with the system's error.
    errno = 0;
    EXPECT_EQ(platform_move_noreplace(temp.c_str(), (dir.path() / "other").c_str()), PublishResult::failed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(platform_error_text(ENOENT).empty());
}
