// Crash-safe whole-file publication: the temporary file, a name of its own that no other writer
// holds, is synced before the rename and the folder after it; a failed step leaves the target as
// it was and no temporary file behind; stale temporary files of ended runs are removed.
#include "platform/file_publish.h"
#include "platform/platform_test_seams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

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

// The calls with the temporary file's name, "<name>.tmp.<this process>.<n>", written as "TMP".
std::vector<std::string> with_temp_named(std::vector<std::string> calls, const std::string &name) {
    const std::regex temp(name + "\\.tmp\\." + std::to_string(getpid()) + "\\.[0-9]+");
    for (std::string &c : calls) c = std::regex_replace(c, temp, "TMP");
    return calls;
}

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
        "open:TMP",        "write:TMP",       "fsync:TMP",       "close:TMP", "rename:TMP>settings.toml",
        "open:" + folder, "fsync:" + folder, "close:" + folder,
    };
    EXPECT_EQ(with_temp_named(g_calls, "settings.toml"), expected);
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
        EXPECT_EQ(failure.temp.rfind(target.string() + ".tmp." + std::to_string(getpid()) + ".", 0), 0u)
            << failure.temp;
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"game.toml"}) << step;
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

    // Links planted under the next temporary names, and under the name earlier versions used,
    // are passed over, never followed: the file is published under a free name.
    const fs::path victim = tmp.path() / "victim";
    std::ofstream(victim) << "keep";
    const std::string next = platform_publish_temp_name(target.string());
    const std::string stem = next.substr(0, next.find_last_of('.') + 1);
    const unsigned long n = std::stoul(next.substr(stem.size()));
    std::vector<fs::path> links = {tmp.path() / "values.txt.tmp"};
    for (unsigned long k = n + 1; k <= n + 3; ++k) links.push_back(stem + std::to_string(k));
    for (const fs::path &l : links) fs::create_symlink(victim, l);
    EXPECT_TRUE(platform_publish_file(target.string(), "newer"));
    EXPECT_EQ(read_text(victim), "keep");
    EXPECT_EQ(read_text(target), "newer");
    for (const fs::path &l : links) EXPECT_TRUE(fs::is_symlink(l)) << l;
}

// Two copies of the program publishing one file at once: each publication is whole and
// succeeds, and the file ends as one of them wrote it.
TEST(PlatformPublish, TwoWritersAtOnceNeverMeetInOneTemporaryFile) {
    const qmtest::TempDir tmp;
    const std::string target = (tmp.path() / "slot01.pst").string();
    const auto body = [&](char fill) {
        const std::string bytes(64 * 1024, fill);
        int failed = 0;
        for (int i = 0; i < 300; ++i) {
            PlatformPublishFailure f;
            if (!platform_publish_file(target, bytes, &f)) {
                if (++failed == 1) std::fprintf(stderr, "failed at %s: %s\n", f.step, std::strerror(f.error));
            }
        }
        return failed;
    };
    std::fflush(nullptr);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) _exit(body('b') == 0 ? 0 : 1);
    const int failed_here = body('a');
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(failed_here, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer failed";
    const std::string final_text = read_text(target);
    EXPECT_TRUE(final_text == std::string(64 * 1024, 'a') || final_text == std::string(64 * 1024, 'b'));
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"slot01.pst"});
}

// The temporary files a target's first publication in a run removes: only its own pattern's,
// only regular files, only those of a process that has ended and that nobody touched for five
// minutes.
TEST(PlatformPublish, FirstPublicationRemovesOnlyStaleTemporaryFiles) {
    const qmtest::TempDir tmp;
    const fs::path target = tmp.path() / "card1.mcd";
    // No process has this id (above the kernel's largest).
    const std::string dead = "4194309", live = std::to_string(getppid()), self = std::to_string(getpid());
    const time_t now = time(nullptr), old = now - 600, fresh = now - 30;
    struct Planted {
        std::string name;
        time_t mtime;
        bool removed;
    } const planted[] = {
        {"card1.mcd.tmp." + dead + ".0", old, true},
        {"card1.mcd.tmp." + dead + ".17", old, true},
        {"card1.mcd.tmp." + dead + ".1", fresh, false},  // perhaps a writer on another machine
        {"card1.mcd.tmp." + live + ".0", old, false},    // its writer still runs
        {"card1.mcd.tmp." + self + ".999", fresh, false},  // this run's own
        // An earlier run's, whose process had this one's id (as each run in a container may).
        {"card1.mcd.tmp." + self + ".998", old, true},
        {"card1.mcd.tmp", old, false},                   // not our pattern
        {"card1.mcd.tmp." + dead, old, false},
        {"card1.mcd.tmp." + dead + ".x", old, false},
        {"card1.mcd.tmp.-5.0", old, false},
        {"card2.mcd.tmp." + dead + ".0", old, false},  // another target's
        {"xcard1.mcd.tmp." + dead + ".0", old, false},
    };
    for (const Planted &p : planted) {
        std::ofstream(tmp.path() / p.name) << "x";
        const timespec times[2] = {{p.mtime, 0}, {p.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (tmp.path() / p.name).c_str(), times, 0), 0);
    }
    // A folder and a link under the pattern are never removed.
    const fs::path folder = tmp.path() / ("card1.mcd.tmp." + dead + ".5");
    fs::create_directory(folder);
    fs::create_symlink(tmp.path() / "card1.mcd.tmp", tmp.path() / ("card1.mcd.tmp." + dead + ".6"));
    const timespec times[2] = {{old, 0}, {old, 0}};
    utimensat(AT_FDCWD, (tmp.path() / ("card1.mcd.tmp." + dead + ".6")).c_str(), times, AT_SYMLINK_NOFOLLOW);

    ASSERT_TRUE(platform_publish_file(target.string(), "card"));
    for (const Planted &p : planted) EXPECT_EQ(fs::exists(tmp.path() / p.name), !p.removed) << p.name;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(tmp.path() / ("card1.mcd.tmp." + dead + ".6")));
    EXPECT_EQ(read_text(target), "card");
    // The sweep on its own answers what it removed.
    std::ofstream(tmp.path() / ("card1.mcd.tmp." + dead + ".3")) << "x";
    utimensat(AT_FDCWD, (tmp.path() / ("card1.mcd.tmp." + dead + ".3")).c_str(), times, 0);
    EXPECT_EQ(platform_publish_sweep(target.string()), 1);
    EXPECT_EQ(platform_publish_sweep((tmp.path() / "none" / "x").string()), 0);
}

// A target whose file name or path is as long as the system allows still gets a temporary file
// beside it, under a shortened name, and a later run's sweep knows that name as the target's.
TEST(PlatformPublish, ATargetOfTheLongestNameOrPathIsPublished) {
    const qmtest::TempDir tmp;
    const fs::path targets[] = {
        tmp.path() / "short" / (std::string(NAME_MAX - 4, 'n') + ".ini"),
        qmtest::path_of_length(tmp.path() / "deep", PATH_MAX - 1, ".ini"),
    };
    fs::create_directory(tmp.path() / "short");
    const std::string dead = "4194309";  // above the kernel's largest process id
    for (const fs::path &target : targets) {
        SCOPED_TRACE("a path of " + std::to_string(target.string().size()) + " bytes, its name " +
                     std::to_string(target.filename().string().size()));
        PlatformPublishFailure f;
        ASSERT_TRUE(platform_publish_file(target.string(), "whole", &f)) << f.step << ": " << std::strerror(f.error);
        EXPECT_EQ(read_text(target), "whole");
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename().string()});
        // What an ended run left under the target's temporary names is removed.
        std::string stale = platform_publish_temp_name(target.string());
        const std::string mine = ".tmp." + std::to_string(getpid()) + ".";
        ASSERT_NE(stale.rfind(mine), std::string::npos) << stale;
        stale.replace(stale.rfind(mine), mine.size(), ".tmp." + dead + ".");
        const int fd = open(stale.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
        const timespec times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
        EXPECT_EQ(platform_publish_sweep(target.string()), 1);
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{target.filename().string()});
    }
}

// A temporary name the caller chose (the run report's, one per process) is made anew whatever
// stands under it: a FIFO is not waited on, a link not written through, a killed run's file not
// reused. A folder there fails the publication and the target stays. (In a child: a wait would
// hang it, not the test.)
TEST(PlatformPublish, ACallersTemporaryNameIsMadeAnew) {
    const qmtest::TempDir tmp;
    const fs::path target = tmp.path() / "report.json", temp = tmp.path() / "report.json.77.tmp";
    const fs::path victim = tmp.path() / "victim";
    const struct {
        const char *what;
        std::function<void()> plant;
        bool published;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0); }, true},
        {"link to a file", [&] { fs::create_symlink(victim, temp); }, true},
        {"a killed run's file", [&] { std::ofstream(temp) << "a longer text left behind"; }, true},
        {"folder", [&] { fs::create_directory(temp); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(target) << "old";
        std::ofstream(victim) << "keep";
        c.plant();
        const auto r = qmtest::run_in_child({}, [&] {
            PlatformPublishFailure f;
            const bool done = platform_publish_file_parts(target.string(), temp.string(), {"new", " text"}, &f);
            std::printf("%d %s %s\n", done, f.step ? f.step : "-", f.error ? std::strerror(f.error) : "-");
            return 0;
        }, std::chrono::seconds(20));
        ASSERT_FALSE(r.overran);
        EXPECT_EQ(r.output, c.published ? "1 - -\n" : "0 create Is a directory\n");
        EXPECT_EQ(read_text(target), c.published ? "new text" : "old");
        EXPECT_EQ(read_text(victim), "keep");
        EXPECT_EQ(fs::exists(temp), !c.published);
        fs::remove_all(temp);
    }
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
