// Fixtures shared by the tests: a guest machine made as start-up makes it, synthetic BIOS
// images, temporary working directories and a runner for code that reads environment
// switches once per process.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"

namespace qmtest {

// A synthetic 512 KiB ROM whose word i is pattern(i).
std::vector<unsigned char> make_rom(const std::function<unsigned(unsigned)> &word_of_index,
                                    size_t bytes = 524288);
// Writes bytes to path, creating parent folders.
void write_file(const std::filesystem::path &path, const std::vector<unsigned char> &bytes);

// A file path under base exactly `length` bytes long (base's own length and more), ending in
// `suffix`, through folders of at most 200-byte names, which are created; the file's own name
// is at most 150 bytes. For paths that a fixed buffer cuts: the cut text names a file that can
// be made.
std::filesystem::path path_of_length(const std::filesystem::path &base, size_t length, const std::string &suffix);

// The names beside target that its publications left as temporary files ("<name>.tmp",
// "<name>.tmp.<pid>.<n>"), sorted: none once every publication has ended, whether it failed or
// not.
std::vector<std::string> temporary_files_of(const std::filesystem::path &target);

// A fresh folder under the system temp dir, removed again when the object goes. With
// enter = true the process works inside it until then.
class TempDir {
public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool entered_;
};

// Creates the context as start-up does and loads rom through memory_init.
void boot_machine(CPUState &cpu, const std::vector<unsigned char> &rom);

// In a child just forked from parent: the kernel kills the child (SIGKILL) when the parent
// ends, however it ends (a crash, or ctest killing a test that overran its time), so that no
// program a test started runs on as an orphan and loads the machine for the rest of the run.
// A parent that ended before the request took hold ends the child at once. Only system calls:
// safe between fork and exec in a threaded parent. The kernel watches the thread that forked,
// so call it in a child forked by a thread that outlives the child (the main thread).
void end_with_parent(pid_t parent);

// The user a test switches to where it needs one other than the owner of its files (root
// passes every permission check): nobody's id, group likewise.
inline constexpr uid_t kOtherUser = 65534;
// In a child just forked, before end_with_parent (a change of user clears its request): makes
// the child that user and group, with no supplementary groups, as another user of the machine
// runs a program. Only system calls. False when the system refused (the test does not run as
// root).
bool become_user(uid_t uid);

// What a program a test starts through ExecArgs (run_launcher, start_served) runs under, taken
// while an object of this lives (one at a time) and applied in the child just before it execs: a
// file-size limit (RLIMIT_FSIZE, bytes) and a limit on processes (RLIMIT_NPROC). -1 leaves a part
// as it is. The kernel does not hold root to the limit on processes: a test that needs it runs
// the program as another user (run_launcher's as_user, which switches before end_with_parent).
struct ChildLimits {
    long long file_size = -1;
    long long processes = -1;
};
class ScopedChildLimits {
public:
    explicit ScopedChildLimits(const ChildLimits &limits);
    ~ScopedChildLimits();
    ScopedChildLimits(const ScopedChildLimits &) = delete;
    ScopedChildLimits &operator=(const ScopedChildLimits &) = delete;
};

// A program's argv and environment for execve, made whole before a fork. A child forked from a
// process with other threads running may only make system calls until it execs: a lock another
// thread held at the fork (the allocator's, the environment's) stays held in the child for ever,
// so a setenv or an allocation there can hang the child before the program ever starts.
class ExecArgs {
public:
    // argv as given (argv[0] the program's path); the environment is this process's with env
    // laid over it.
    ExecArgs(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env);
    ExecArgs(const ExecArgs &) = delete;
    ExecArgs &operator=(const ExecArgs &) = delete;
    // In the child: replaces the process (a system call only); returns when that failed.
    void exec() const;

private:
    std::vector<std::string> args_, env_;
    std::vector<char *> argv_, envp_;
    ChildLimits limits_;
};

struct ChildResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string output;  // stdout and stderr of the child, interleaved
    bool overran = false;  // it was killed at its deadline (and the case failed, named)
};

// Runs body in a forked child with env set first; the child's exit code is body's result.
// Everything the child printed until it ended is captured (a process it started that holds the
// output open does not hold the call). Environment switches that are read once per process can
// be tested this way, one child per value.
// A child that has not ended by its deadline is killed, and the running case fails with a line
// that names it (with its SCOPED_TRACE), what the child's processes were doing and its output so
// far. The deadline is limit from now; without one, shortly before the test program's own time
// limit (QM_TEST_TIMEOUT seconds from its start, which ctest would end without a word), or ten
// minutes for a program run by hand.
ChildResult run_in_child(const std::map<std::string, std::string> &env, const std::function<int()> &body,
                         std::chrono::milliseconds limit = std::chrono::milliseconds::zero());
// Appends what the pipe fd holds now to sink, without waiting (fd is left non-blocking): once
// every writer has ended, all that they wrote.
void drain_pipe(int fd, std::string *sink);
// For a child of run_in_child: makes it the leader of a session of its own whose controlling
// terminal is a new pseudo-terminal, on stdin, as a player's terminal is when the program runs
// from a shell (so a child in a process group of its own is in the background there). Returns
// the terminal's master end, to be kept open; -1 when no terminal could be made.
int take_new_terminal();
// Limits this process's address space to what it maps now and headroom bytes more, so that a
// larger allocation fails (for a child of run_in_child; an address sanitizer cannot run so).
// Only the soft limit is lowered: setrlimit(RLIMIT_AS, old) with the limit it was before (*old,
// when given) lifts it again. False when the limit could not be set.
bool limit_address_space(size_t headroom, rlimit *old = nullptr);

// Runs an outside program from argv (no shell), its stdout and stderr into *output when given;
// true when it exits 0 within timeout_ms.
bool run_program(const std::vector<std::string> &argv, std::string *output = nullptr, unsigned timeout_ms = 120000);
// Whether the tests run under CI (CI set, non-empty and not "0"), where outside tools the
// install script provides must be present.
bool under_ci();

}  // namespace qmtest

// Skips the test when an outside tool is missing, except under CI, where it fails instead.
#define QM_REQUIRE_TOOL(available, what)                                  \
    do {                                                                  \
        if (!(available)) {                                               \
            if (::qmtest::under_ci()) FAIL() << what << " is not installed"; \
            GTEST_SKIP() << what << " is not installed";                  \
        }                                                                 \
    } while (0)
