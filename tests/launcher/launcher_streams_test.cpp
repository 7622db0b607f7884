// The program's standard streams as a player's surroundings leave them: a pipe whose reader goes
// away (`quillmere | head -n 1`, a launcher that exits), a disk that is full, a pipe that nobody
// reads (a launcher that reads only the first lines), a reader that stalls and comes back, and
// streams closed before the start (`>&- 2>&-`). The game plays on to its end in each, the run
// report says what became of the log, and the game options are written at the exit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_tool.h"
#include "json_reader.h"
#include "launcher_runner.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::Json;
using qmtest::LauncherInstall;

namespace {

#ifdef QM_SANITIZED
constexpr int kAllowanceMs = 300000;
#else
constexpr int kAllowanceMs = 120000;
#endif

// The title with game options kept in SLXQ-07731.options: the option's byte is the title's first
// code byte, never 0, so the file is written at every exit.
void install_title(const LauncherInstall &inst) {
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    inst.write("game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\n");
}

struct Ended {
    int status = -1;  // exit status, or 128 + the signal that ended it
    bool timed_out = false;
};

std::ostream &operator<<(std::ostream &os, const Ended &e) {
    return os << (e.timed_out ? "killed when its allowance ran out" : "status " + std::to_string(e.status));
}

// Starts the program from the install folder with fds[i] as its descriptor i (-1: closed), the
// frame limit and env, and waits for its end, calling tick (when given) every 5 ms meanwhile.
Ended run_with_streams(const LauncherInstall &inst, std::array<int, 3> fds, int frame_limit,
                       std::map<std::string, std::string> env, const std::function<void(pid_t)> &tick = nullptr) {
    env["QM_TEST_FRAME_LIMIT"] = std::to_string(frame_limit);
    const qmtest::ExecArgs exec_args({inst.exe().string(), "--headless"}, env);
    const std::string dir = inst.dir().string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        qmtest::end_with_parent(parent);
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0) dup2(fds[i], i);
            else close(i);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        exec_args.exec();
        _exit(127);
    }
    Ended e;
    if (pid < 0) return e;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAllowanceMs);
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            e.timed_out = true;
            ADD_FAILURE() << "the program did not end; its processes:\n" << qmtest::process_tree(pid);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (tick) tick(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return e;
}

Json read_report(const LauncherInstall &inst) {
    Json report;
    std::string error;
    EXPECT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report, &error)) << error;
    return report;
}

struct Pipe {
    int rd = -1, wr = -1;
    Pipe() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            rd = p[0];
            wr = p[1];
        }
    }
    ~Pipe() {
        close_rd();
        close_wr();
    }
    void close_rd() {
        if (rd >= 0) close(rd);
        rd = -1;
    }
    void close_wr() {
        if (wr >= 0) close(wr);
        wr = -1;
    }
};

int open_cloexec(const char *path, int flags) { return open(path, flags | O_CLOEXEC); }

}  // namespace

// A reader of stdout that goes away: after the first line (head -n 1, stdout and stderr in one
// pipe), before the program started (a launcher that has exited), and a full disk. The game
// plays to its frame limit and exits as usual, the game options are written at the exit, and
// the run report names the stream that was cut and why.
TEST(LauncherStreams, OutputThatCannotBeWrittenIsCutAndTheGamePlaysOn) {
    enum Kind { kHeadOfPipe, kReaderGone, kDiskFull };
    struct Case {
        const char *name;
        Kind kind;
        int out_error;  // how stdout is cut
        int err_error;  // how stderr is cut (0: it goes on)
    };
    const Case cases[] = {
        {"2>&1 | head -n 1", kHeadOfPipe, EPIPE, EPIPE},
        {"the reader has gone before the start", kReaderGone, EPIPE, 0},
        {"stdout on a full disk", kDiskFull, ENOSPC, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        install_title(inst);
        Pipe out;
        ASSERT_GE(out.rd, 0);
        const int null_fd = open_cloexec("/dev/null", O_RDWR);
        const int full_fd = open_cloexec("/dev/full", O_WRONLY);
        ASSERT_GE(null_fd, 0);
        ASSERT_GE(full_fd, 0);
        std::array<int, 3> fds = {null_fd, out.wr, null_fd};
        if (c.kind == kHeadOfPipe) fds[2] = out.wr;
        if (c.kind == kReaderGone) out.close_rd();
        if (c.kind == kDiskFull) fds[1] = full_fd;
        std::string first_line;
        bool reading = c.kind == kHeadOfPipe;
        const Ended e = run_with_streams(inst, fds, 120, {}, [&](pid_t) {
            if (!reading) return;
            out.close_wr();
            // The first line, read as head reads it; then the reader goes. What has not come yet
            // is read at a later tick, so the run's allowance still ends a program that never
            // writes the line.
            fcntl(out.rd, F_SETFL, fcntl(out.rd, F_GETFL) | O_NONBLOCK);
            char ch = 0;
            ssize_t n = 0;
            while ((n = read(out.rd, &ch, 1)) == 1 && ch != '\n') first_line += ch;
            if (n < 0 && errno == EAGAIN) return;
            out.close_rd();
            reading = false;
        });
        close(null_fd);
        close(full_fd);
        EXPECT_EQ(e.status, 0) << e;
        if (c.kind == kHeadOfPipe) {
            EXPECT_TRUE(std::regex_match(first_line, std::regex("PS1_KESTRIX_BUILD:[0-9a-f]{64}"))) << first_line;
        }
        EXPECT_TRUE(fs::exists(inst.dir() / "SLXQ-07731.options")) << "the game options were not written at the exit";
        const Json report = read_report(inst);
        EXPECT_EQ(report["reason"].text, "atexit");
        const Json &streams = report["log_streams"];
        EXPECT_EQ(streams["stdout"]["cut"].text, "1");
        EXPECT_EQ(streams["stdout"]["cut_reason"].text, strerror(c.out_error));
        EXPECT_EQ(streams["stderr"]["cut"].text, c.err_error ? "1" : "0");
        EXPECT_EQ(streams["stderr"]["cut_reason"].text, c.err_error ? strerror(c.err_error) : "");
    }
}

// A launcher that reads only the first lines of a 4 KiB pipe and never more, while the guest
// writes a hundred lines a frame: the game plays to its frame limit and exits as usual, no
// freeze is seen, and the lines that could not be written are counted once in the run report. What
// the pipe holds is the run's first lines, whole.
TEST(LauncherStreams, APipeNobodyReadsDoesNotStopTheGame) {
    LauncherInstall inst;
    install_title(inst);
    Pipe out;
    ASSERT_GE(out.rd, 0);
    ASSERT_GE(fcntl(out.wr, F_SETPIPE_SZ, 4096), 0) << strerror(errno);
    const int null_fd = open_cloexec("/dev/null", O_RDONLY);
    const Ended e = run_with_streams(inst, {null_fd, out.wr, out.wr}, 300, {{"QM_TEST_LOG_LINES_PER_FRAME", "100"}});
    close(null_fd);
    out.close_wr();
    EXPECT_EQ(e.status, 0) << e;
    const std::vector<fs::path> dumps = qmtest::freeze_dumps(inst.dir());
    EXPECT_TRUE(dumps.empty()) << dumps.front().filename().string();
    EXPECT_TRUE(fs::exists(inst.dir() / "SLXQ-07731.options"));
    const Json report = read_report(inst);
    EXPECT_EQ(report["reason"].text, "atexit");
    EXPECT_EQ(report["log_streams"]["stdout"]["cut"].text, "0");
    // 300 frames of 100 lines could not all wait in the 4 KiB pipe.
    EXPECT_GT(report["log_streams"]["stdout"]["dropped_lines"].u64(), 20000u);
    // stderr goes into the same pipe (2>&1): the lines lost there are counted once, under stdout,
    // not a second time under stderr.
    EXPECT_EQ(report["log_streams"]["stdout"]["shared_with"].text, "stderr");
    EXPECT_EQ(report["log_streams"]["stderr"]["shared_with"].text, "stdout");
    EXPECT_EQ(report["log_streams"]["stderr"]["dropped_lines"].u64(), 0u);
    // What the pipe holds now: a process the program left behind may hold its end open.
    std::string held;
    qmtest::drain_pipe(out.rd, &held);
    EXPECT_EQ(held.rfind("PS1_KESTRIX_BUILD:", 0), 0u) << held;
    EXPECT_TRUE(held.ends_with('\n')) << "the pipe's last line is cut";
}

// A reader that stalls while the guest writes a hundred numbered lines a frame, then reads on
// to the end: the lines that arrive keep their order and are whole, each stretch of dropped
// lines is said in the place where the lines are missing, and what is said adds up to the count
// in the run report.
TEST(LauncherStreams, LinesDroppedWhileTheReaderStallsAreSaidWhereTheyWere) {
    LauncherInstall inst;
    install_title(inst);
    Pipe out;
    ASSERT_GE(out.rd, 0);
    const int null_fd = open_cloexec("/dev/null", O_RDWR);
    std::string text;
    bool reading = false;
    const Ended e = run_with_streams(inst, {null_fd, out.wr, null_fd}, 600, {{"QM_TEST_LOG_LINES_PER_FRAME", "100"}},
                                     [&](pid_t) {
                                         if (!reading && qmtest::heartbeat_frames(inst.dir()) < 150) return;
                                         reading = true;
                                         qmtest::drain_pipe(out.rd, &text);
                                     });
    close(null_fd);
    out.close_wr();
    qmtest::drain_pipe(out.rd, &text);
    EXPECT_EQ(e.status, 0) << e;
    ASSERT_TRUE(reading) << "the run ended before its heartbeat counted 150 frames";

    const std::regex test_line("qm-test: log line ([0-9]{10}), one of the test's own written at every vblank to "
                               "fill stdout");
    const std::regex notice("quillmere: ([0-9]+) log line\\(s\\) dropped here: the output was not read in time");
    long long last_seq = -1;
    bool said_since = false;
    unsigned long long said = 0;
    size_t test_lines = 0, gaps = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, notice)) {
            said += std::stoull(m[1].str());
            said_since = true;
        } else if (line.rfind("qm-test: log line", 0) == 0) {
            ASSERT_TRUE(std::regex_match(line, m, test_line)) << "a line arrived cut: " << line;
            const long long seq = std::stoll(m[1].str());
            ASSERT_GT(seq, last_seq) << "out of order";
            if (last_seq >= 0 && seq != last_seq + 1) {
                ++gaps;
                EXPECT_TRUE(said_since) << "lines " << last_seq + 1 << " to " << seq - 1 << " went without a word";
            }
            last_seq = seq;
            said_since = false;
            ++test_lines;
        }
    }
    EXPECT_GT(test_lines, 0u);
    EXPECT_GT(gaps, 0u) << "nothing was dropped: the reader did not stall long enough";
    const Json report = read_report(inst);
    EXPECT_EQ(report["log_streams"]["stdout"]["dropped_lines"].u64(), said);
    EXPECT_EQ(report["log_streams"]["stdout"]["cut"].text, "0");
}

// Standard streams closed before the start (`<&- >&- 2>&-`, or stdout alone): while the game
// plays, each closed descriptor is /dev/null and never a file the program opened, the log of a
// stream left open still arrives, and no file the program writes holds log text.
TEST(LauncherStreams, ClosedStandardStreamsTakeNoFile) {
    struct Case {
        const char *name;
        bool closed[3];
    };
    const Case cases[] = {
        {"all three closed", {true, true, true}},
        {"stdout closed", {false, true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        install_title(inst);
        Pipe err;
        ASSERT_GE(err.rd, 0);
        const int null_fd = open_cloexec("/dev/null", O_RDONLY);
        const std::array<int, 3> fds = {c.closed[0] ? -1 : null_fd, -1, c.closed[2] ? -1 : err.wr};
        std::string err_text;
        std::map<std::string, int> seen;  // "fd -> target" as sampled while the game played
        const Ended e = run_with_streams(inst, fds, 300, {}, [&](pid_t pid) {
            qmtest::drain_pipe(err.rd, &err_text);
            // The program is past its start once the watchdog's heartbeat is there.
            if (!fs::exists(inst.dir() / "psx_freeze_heartbeat.json")) return;
            for (int fd = 0; fd < 3; ++fd) {
                if (!c.closed[fd]) continue;
                std::error_code ec;
                const fs::path link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
                const fs::path target = fs::read_symlink(link, ec);
                if (!ec) ++seen[std::to_string(fd) + " -> " + target.string()];
            }
        });
        close(null_fd);
        err.close_wr();
        qmtest::drain_pipe(err.rd, &err_text);
        EXPECT_EQ(e.status, 0) << e;
        EXPECT_FALSE(seen.empty()) << "the descriptors were never sampled";
        for (const auto &[what, times] : seen) {
            const std::string target = what.substr(what.find(" -> ") + 4);
            EXPECT_EQ(target, "/dev/null") << what << " (" << times << " samples)";
        }
        if (!c.closed[2]) {
            EXPECT_NE(err_text.find("quillmere: main() entered\n"), std::string::npos) << err_text;
        }
        EXPECT_TRUE(fs::exists(inst.dir() / "SLXQ-07731.options"));
        for (const auto &entry : fs::recursive_directory_iterator(inst.dir())) {
            if (!entry.is_regular_file() || entry.is_symlink() || entry.path() == inst.exe()) continue;
            const std::string contents = qmtest::read_text(entry.path());
            for (const char *log : {"PS1_KESTRIX_BUILD:", "quillmere: ", "quillmere runtime: "})
                EXPECT_EQ(contents.find(log), std::string::npos) << entry.path() << " holds log text \"" << log << "\"";
        }
    }
}
