/*
 * Gives tests synthetic ROM files, temporary folders and a booted guest machine, and runs code in
 * child processes bounded in time and resources. For a child, the parent makes a pipe, forks and
 * polls until the child ends or its deadline passes, then reaps it. Limits for programs to be
 * exec'd pass through one file-level variable: a ScopedChildLimits sets it, an ExecArgs copies it
 * when constructed, and exec() applies the copy after the fork. The ExecArgs therefore has to be
 * made while the ScopedChildLimits lives.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "core/bus/bus.h"
#include "util/number_reader.h"
#include "launcher_runner.h"
#include "platform/child_state.h"
#include "platform/env.h"
#include "platform/process.h"

namespace qmtest {

// Each word is stored low byte first: 0x12345678 becomes 78 56 34 12. When bytes is not a multiple
// of 4, the last one to three bytes stay zero.
std::vector<unsigned char> make_rom(const std::function<unsigned(unsigned)> &word_of_index, size_t bytes) {
    std::vector<unsigned char> rom(bytes);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        const unsigned w = word_of_index(static_cast<unsigned>(i / 4));
        rom[i] = w & 0xFF;
        rom[i + 1] = (w >> 8) & 0xFF;
        rom[i + 2] = (w >> 16) & 0xFF;
        rom[i + 3] = (w >> 24) & 0xFF;
    }
    return rom;
}

void write_file(const std::filesystem::path &path, const std::vector<unsigned char> &bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> temporary_files_of(const std::filesystem::path &target) {
    const std::string prefix = target.filename().string() + ".tmp";
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list through ec, the same result as a folder
    // without temporary files.
    for (const auto &e : std::filesystem::directory_iterator(target.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// With a base of 10 bytes, a length of 600 and the suffix ".bin", two 200-byte folders bring the
// path to 412. That would leave a last name of 187, so a folder of 86 brings it to 499, and 96
// letters with the suffix make up the last 100 after the slash.
std::filesystem::path path_of_length(const std::filesystem::path &base, size_t length, const std::string &suffix) {
    std::string path = base.string();
    if (path.size() + 1 + suffix.size() + 1 > length) throw std::runtime_error("base too long for the path");
    // Folders of 200 bytes while more than a folder and a last name of 100 are left; the last
    // name stays short enough for a temporary name beside it.
    while (length - path.size() > 1 + 200 + 1 + 100) path += "/" + std::string(200, 'd');
    std::filesystem::create_directories(path);
    const size_t name = length - path.size() - 1;  // the last name, suffix included
    if (name > 150) {
        path += "/" + std::string(name - 1 - 100, 'd');  // leaves a last name of 100
        std::filesystem::create_directories(path);
    }
    path += "/" + std::string(length - path.size() - 1 - suffix.size(), 'f') + suffix;
    return path;
}

TempDir::TempDir(bool enter) : entered_(enter) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("qmtest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        // False means the name is already taken, so another random number is tried; other failures
        // throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
    if (entered_) {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Leaves the folder before deleting it, so that the process is not left in a removed
    // directory. The error codes keep the destructor from throwing.
    if (entered_) std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

// The image file lasts only for this call, as dir removes it on return. The bind follows
// memory_init because it takes the checksum of the BIOS loaded there.
void boot_machine(CPUState &cpu, const std::vector<unsigned char> &rom) {
    TempDir dir;
    const auto path = dir.path() / "bios.bin";
    write_file(path, rom);
    psx_cpu_state_reset_for_boot(&cpu);
    memory_init(path.c_str());
    psx_cpu_state_bind(&cpu, memory_get_bios_checksum(), 0);
}

void end_with_parent(pid_t parent) {
    // The parent is compared after the request is set: checked the other way round, a parent that
    // died in between would go unnoticed and no signal would come.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(125);
}

// The user changes last, because a process that has given up root may no longer change its groups.
// A refusal stops the chain with the earlier steps already done.
bool become_user(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0; }

namespace {
ChildLimits g_child_limits;
}  // namespace

ScopedChildLimits::ScopedChildLimits(const ChildLimits &limits) { g_child_limits = limits; }
ScopedChildLimits::~ScopedChildLimits() { g_child_limits = ChildLimits{}; }

// Inherited entries that env overrides are left out, so that such a name does not come twice. The
// pointers are collected once both string lists are complete: a growing vector moves its strings,
// and a pointer into a short one would dangle.
ExecArgs::ExecArgs(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
    : args_(argv), limits_(g_child_limits) {
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (!env.count(entry.substr(0, entry.find('=')))) env_.push_back(entry);
    }
    for (const auto &[k, v] : env) env_.push_back(k + "=" + v);
    for (std::string &a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string &e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

// Sets soft and hard limits alike, so an unprivileged program cannot raise them again; they
// survive execve. A refused limit or an empty argv returns without starting anything.
void ExecArgs::exec() const {
    // System calls only: the child of a threaded parent.
    const auto limit = [](int resource, long long value) {
        if (value < 0) return true;
        const rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        return setrlimit(resource, &r) == 0;
    };
    if (!limit(RLIMIT_FSIZE, limits_.file_size) || !limit(RLIMIT_NPROC, limits_.processes)) return;
    if (argv_[0]) execve(argv_[0], argv_.data(), envp_.data());
}

namespace {

using Clock = std::chrono::steady_clock;

// About when ctest started this program, and so when its time limit began to run.
const Clock::time_point k_program_start = Clock::now();

Clock::time_point default_child_deadline() {
    const u32 limit_s = num_or<u32>(std::getenv("QM_TEST_TIMEOUT"), NumRule{}, 0u, 1u, 86400u);
    if (limit_s == 0) return Clock::now() + std::chrono::minutes(10);
    // Early enough that the line is out before ctest ends the program.
    const std::chrono::seconds limit(limit_s);
    // A limit of 60 s gives a margin of 5 s and a deadline 55 s after the program's start; 1500 s
    // gives 75 s and 1425 s. Time used by earlier cases counts against it.
    const Clock::duration margin = std::max<Clock::duration>(std::chrono::seconds(5), limit / 20);
    return k_program_start + limit - margin;
}

std::string current_case() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "no test";
}

}  // namespace

ChildResult run_in_child(const std::map<std::string, std::string> &env, const std::function<int()> &body,
                         std::chrono::milliseconds limit) {
    // Close-on-exec: a program that another thread of the test starts meanwhile does not
    // inherit the pipe (the child's own copies become its stdout and stderr).
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = limit.count() > 0 ? started + limit : default_child_deadline();
    // Text still buffered at the fork would be copied into the child and come out a second time
    // through the pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        end_with_parent(parent);
        close(fds[0]);
        // The copies dup2 makes lack the close-on-exec flag, so programs the body starts can still
        // write to them.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        int rc = 125;
        try {
            rc = body();
        } catch (...) {
            rc = 124;
        }
        // _exit runs no exit handlers and flushes no stdio buffers, so buffered text would be lost
        // without this.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(rc);
    }
    // As long as the parent held a write end itself, the pipe would never report its end.
    close(fds[1]);
    ChildResult r;
    // The call ends when the child ends, not when its output does: a process it started may
    // hold the pipe open for ever.
    const int pidfd = platform_child_pidfd(pid);
    char buf[4096];
    bool pipe_open = true, ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd pf[2];
        nfds_t n = 0;
        // The pipe takes the first slot while it is open, which the pf[0] test below relies on.
        // Once at its end it is left out, or poll would return at once each time and the loop
        // would spin.
        if (pipe_open) pf[n++] = pollfd{fds[0], POLLIN, 0};
        if (pidfd >= 0) pf[n++] = pollfd{pidfd, POLLIN, 0};
        // Without a process descriptor the child is looked at every 20 ms.
        const int wait_ms = static_cast<int>(std::min<long long>(left, pidfd >= 0 ? 60000 : 20));
        if (poll(n ? pf : nullptr, n, wait_ms) < 0 && errno != EINTR) break;
        if (pipe_open && pf[0].revents) {
            const ssize_t got = read(fds[0], buf, sizeof buf);
            if (got > 0) r.output.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) pipe_open = false;
        }
        // Exited, or reaped already by the system, is ended; a stopped child is not (the waitpid
        // below would block on it) and is waited for as a running one.
        const ChildState state = platform_child_state(pid, nullptr);
        ended = state == ChildState::exited || state == ChildState::gone;
    }
    if (ended && pipe_open) drain_pipe(fds[0], &r.output);
    if (!ended) {
        // Taken before the kill, while the processes are still there to describe.
        const std::string tree = process_tree(pid);
        kill(pid, SIGKILL);
        r.overran = true;
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
        ADD_FAILURE() << "run_in_child: the child of " << current_case() << " had not ended after " << waited
                      << " s (" << (limit.count() > 0 ? "its deadline" : "the test program's time limit is near")
                      << "), so it was killed.\nIts processes then:\n"
                      << tree << "Its output so far (last 40 lines):\n"
                      << last_lines(r.output, 40);
    }
    close(fds[0]);
    if (pidfd >= 0) close(pidfd);
    // It has ended, or was just killed.
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Death by a signal, a failed waitpid and an overrun all give -1, the last even if the child
    // exited by itself between the deadline and the kill.
    r.exit_code = reaped == pid && !r.overran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void drain_pipe(int fd, std::string *sink) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) sink->append(buf, static_cast<size_t>(got));
}

int take_new_terminal() {
    // Fails for a process group leader, which a freshly forked child is not. It comes first
    // because only a session leader without a terminal can acquire one below.
    if (setsid() < 0) return -1;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    const char *name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    // Opened without O_NOCTTY by a session leader that has none: it becomes the controlling
    // terminal, and this process group its foreground.
    const int slave = name ? open(name, O_RDWR) : -1;
    if (slave < 0 || dup2(slave, 0) < 0) {
        close(master);
        return -1;
    }
    // With stdin closed beforehand, open may have returned 0 itself, and closing that would take
    // the terminal away again.
    if (slave != 0) close(slave);
    return master;
}

bool run_program(const std::vector<std::string> &argv, std::string *output, unsigned timeout_ms) {
    SpawnRequest req;
    req.argv = argv;
    req.timeout_ms = timeout_ms;
    req.nice = 0;
    std::string text;
    req.on_output = [&](std::string_view chunk) { text.append(chunk); };
    const SpawnResult r = platform_spawn(req);
    // Handed over even when the program failed or timed out, so that a test can show what it
    // printed.
    if (output) *output = text;
    return r.exit_code == 0 && !r.timed_out;
}

bool under_ci() { return platform_env_flag_on("CI") != 0; }

bool limit_address_space(size_t headroom, rlimit *old) {
    // The first field of statm: the pages the process maps now.
    std::string statm;
    std::getline(std::ifstream("/proc/self/statm"), statm);
    const u64 pages = num_or<u64>(statm, kNumDecLeading, 0u, 1u, u64{1} << 40);
    rlimit rl{};
    if (pages == 0 || getrlimit(RLIMIT_AS, &rl) != 0) return false;
    if (old) *old = rl;
    // Pages count as 4096 bytes: 50000 pages and a headroom of 64 MiB give 204800000 + 67108864 =
    // 271908864 bytes.
    rl.rlim_cur = static_cast<rlim_t>(pages) * 4096 + headroom;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

}  // namespace qmtest
