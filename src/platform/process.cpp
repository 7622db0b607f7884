#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "util/number_reader.h"
#include "platform/child_state.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"

extern char **environ;

namespace {

// The children started and not yet reaped (0: a free slot). Lock-free so that a signal handler
// may read it; more children at once than slots are still started, just not listed.
constexpr int kChildSlots = 64;
std::atomic<int> s_children[kChildSlots];

void list_child(int pid) {
    for (std::atomic<int> &slot : s_children) {
        int free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
}

void unlist_child(int pid) {
    for (std::atomic<int> &slot : s_children) {
        int listed = pid;
        if (slot.compare_exchange_strong(listed, 0)) return;
    }
}

// Used when PATH is unset, as the C library's own exec functions do.
constexpr const char *kDefaultPath = "/bin:/usr/bin";
// Without a process descriptor the leader's exit is checked this often (the caller is blocked
// on it, so more often than a reader running beside the program looks).
constexpr int kExitCheckMs = 10;

// Test levers (platform_test_seams.h).
void (*s_started_hook)(int pid) = nullptr;
bool s_without_pidfd = false;

bool is_executable_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

struct FileActions {
    posix_spawn_file_actions_t fa;
    int rc;
    FileActions() { rc = posix_spawn_file_actions_init(&fa); }
    ~FileActions() {
        if (rc == 0) posix_spawn_file_actions_destroy(&fa);
    }
    FileActions(const FileActions &) = delete;
    FileActions &operator=(const FileActions &) = delete;
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    int rc;
    SpawnAttr() { rc = posix_spawnattr_init(&attr); }
    ~SpawnAttr() {
        if (rc == 0) posix_spawnattr_destroy(&attr);
    }
    SpawnAttr(const SpawnAttr &) = delete;
    SpawnAttr &operator=(const SpawnAttr &) = delete;
};

int build_file_actions(posix_spawn_file_actions_t *fa, int out_fd, const std::string &working_dir, bool keep_stdin,
                       bool stderr_to_null) {
    int rc = posix_spawn_file_actions_adddup2(fa, out_fd, 1);
    if (rc == 0)
        rc = stderr_to_null ? posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0)
                            : posix_spawn_file_actions_adddup2(fa, out_fd, 2);
    // Our stdin is kept, except when it is our controlling terminal: the child's group is in
    // the background there, and the first read of it by anything in the group would stop that
    // process for good (SIGTTIN). It reads end of input instead, as from any empty stdin.
    const bool terminal = keep_stdin && tcgetsid(0) >= 0;
    if (rc == 0 && (!keep_stdin || terminal)) rc = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && !working_dir.empty()) rc = posix_spawn_file_actions_addchdir_np(fa, working_dir.c_str());
    // Last, after the dup2 actions: nothing else the process has open reaches the child. A
    // leaked pipe end of another child would keep that child's reader from ever seeing EOF.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa, 3);
    return rc;
}

int build_attr(posix_spawnattr_t *attr) {
    // Own process group from the first instruction, and a clean signal state: an ignored
    // SIGPIPE or blocked SIGINT/SIGTERM of ours would otherwise survive the exec.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    int rc = posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attr, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr, &all);
    return rc;
}

// Reads what the pipe holds now, without waiting; returns false at end of file or error.
bool read_available(int fd, const SpawnRequest &req, char *buf, size_t cap) {
    for (;;) {
        const ssize_t n = read(fd, buf, cap);
        if (n > 0) {
            if (req.on_output) req.on_output(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}


int reap(pid_t pid, int *error) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        *error = errno;
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string platform_find_program(const std::string &program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    const char *env_path = platform_env_get("PATH");
    const std::string path = env_path ? env_path : kDefaultPath;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        const size_t len = (end == std::string::npos ? path.size() : end) - start;
        std::string candidate = len ? path.substr(start, len) : std::string(".");
        candidate += '/';
        candidate += program;
        if (is_executable_file(candidate)) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

SpawnResult platform_spawn(const SpawnRequest &req) {
    SpawnResult res;
    auto fail = [&res](int err) {
        res.exit_code = -1;
        res.error = err;
        errno = err;
        return res;
    };
    if (req.argv.empty() || req.argv[0].empty()) return fail(EINVAL);

    std::string program = platform_find_program(req.argv[0]);
    if (program.empty()) return fail(ENOENT);
    // A relative path means relative to our folder, also when the child starts elsewhere.
    if (program[0] != '/') {
        std::error_code ec;
        const std::filesystem::path abs = std::filesystem::absolute(program, ec);
        if (ec) return fail(ec.value());
        program = abs.string();
    }

    std::vector<char *> argv;
    argv.reserve(req.argv.size() + 1);
    for (const std::string &a : req.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> env_store;
    char **envp = environ;
    if (req.envp) {
        env_store.reserve(req.envp->size() + 1);
        for (const std::string &e : *req.envp) env_store.push_back(const_cast<char *>(e.c_str()));
        env_store.push_back(nullptr);
        envp = env_store.data();
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno);

    pid_t pid = -1;
    int rc;
    {
        FileActions fa;
        SpawnAttr attr;
        rc = fa.rc ? fa.rc : attr.rc;
        if (rc == 0) rc = build_file_actions(&fa.fa, fds[1], req.working_dir, req.keep_stdin, req.stderr_to_null);
        if (rc == 0) rc = build_attr(&attr.attr);
        // posix_spawn, not posix_spawnp: the path checked above is the one started.
        if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp);
    }
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return fail(rc);
    }
    list_child(pid);
    res.started = true;
    // Best effort: raising priority back may be refused, which is harmless.
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), req.nice);

    if (s_started_hook) s_started_hook(pid);
    const int out = fds[0];
    // With SIGCHLD ignored the system reaps the child the moment it exits, which may be before
    // this call: then there is no descriptor (ESRCH), and the leader is found gone below.
    const int pidfd = platform_child_pidfd(pid);
    try {
        char buf[16384];
        const u64 deadline = req.timeout_ms ? platform_mono_ns() + u64{*req.timeout_ms} * 1000000ull : 0;
        bool pipe_open = true;
        bool exited = false;
        while (!exited) {
            int wait_ms = -1;
            if (req.timeout_ms) {
                const u64 now = platform_mono_ns();
                if (now >= deadline) {
                    res.timed_out = true;
                    break;
                }
                const u64 left_ms = (deadline - now + 999999ull) / 1000000ull;
                wait_ms = left_ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left_ms);
            }
            const int check_ms = pidfd < 0 ? kExitCheckMs : kChildStopCheckMs;
            if (wait_ms < 0 || wait_ms > check_ms) wait_ms = check_ms;

            pollfd pf[2];
            nfds_t n = 0;
            int out_slot = -1, pid_slot = -1;
            if (pipe_open) {
                out_slot = static_cast<int>(n);
                pf[n++] = pollfd{out, POLLIN, 0};
            }
            if (pidfd >= 0) {
                pid_slot = static_cast<int>(n);
                pf[n++] = pollfd{pidfd, POLLIN, 0};
            }
            const int ready = poll(n ? pf : nullptr, n, wait_ms);
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;  // cannot watch any more: end the child below
            }
            if (out_slot >= 0 && pf[out_slot].revents) {
                const ssize_t got = read(out, buf, sizeof buf);
                if (got > 0) {
                    if (req.on_output) req.on_output(std::string_view(buf, static_cast<size_t>(got)));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    pipe_open = false;
                }
            }
            // A readable descriptor means the leader has exited (and may be reaped already).
            // Otherwise it is asked: it may be gone without a descriptor ever having seen it,
            // or stopped for good.
            if (pid_slot >= 0 && pf[pid_slot].revents != 0) break;
            const ChildState state = platform_child_state(pid, &res.stop_signal);
            exited = state != ChildState::running;
        }

        // The leader has ended (or must end now): whatever is left in its group goes with it,
        // as closing a job would do. The leader is not reaped yet, so the group id is still
        // ours; or it was reaped by the system, and then either the group still has members,
        // which keep its id from being reused, or it is empty and the id is reused only once
        // the kernel's pids have gone round in full. Then take what the pipe already holds;
        // the writers are gone or dying.
        kill(-pid, SIGKILL);
        if (pipe_open) {
            fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
            read_available(out, req, buf, sizeof buf);
        }
    } catch (...) {
        kill(-pid, SIGKILL);
        close(out);
        if (pidfd >= 0) close(pidfd);
        unlist_child(pid);
        int ignored = 0;
        reap(pid, &ignored);
        throw;
    }
    close(out);
    if (pidfd >= 0) close(pidfd);
    // Unlisted before the reap frees the pid for reuse.
    unlist_child(pid);
    res.exit_code = reap(pid, &res.error);
    return res;
}

void platform_ignore_file_size_signal(void) { signal(SIGXFSZ, SIG_IGN); }

void platform_children_keep_status(void) {
    struct sigaction now {};
    if (sigaction(SIGCHLD, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
}

ChildStart platform_spawn_child(const std::string &program, const std::vector<std::string> &argv,
                                const std::vector<std::string> &envp, const std::string &working_dir, int nice,
                                int *error, bool private_files) {
    ChildStart out;
    // Everything the child needs is built before the fork: between fork and exec it only
    // makes system calls.
    std::vector<char *> av, ev;
    for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string &e : envp) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    const char *path = program.c_str();
    const char *cwd = working_dir.empty() ? nullptr : working_dir.c_str();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = errno;
        out.no_pipe = true;
        return out;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = errno;
        close(fds[0]);
        close(fds[1]);
        return out;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        sigset_t empty;
        sigemptyset(&empty);
        pthread_sigmask(SIG_SETMASK, &empty, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(127);
        close_range(3, ~0U, 0);
        if (cwd && chdir(cwd) != 0) _exit(127);
        setpriority(PRIO_PROCESS, 0, nice);
        if (private_files) umask(077);
        execve(path, av.data(), ev.data());
        _exit(127);
    }
    setpgid(pid, pid);
    list_child(pid);
    close(fds[1]);
    out.pid = pid;
    out.out_fd = fds[0];
    return out;
}

int platform_child_wait_group(int pid, int *stop_signal) {
    if (pid <= 0) return -1;
    // The child may be stopped by the terminal after its output closed; nothing would continue
    // it, so it ends here as a child of the spawner does. A stop raises no event on the process
    // descriptor: the child is looked at every kChildStopCheckMs while it runs.
    const int pidfd = platform_child_pidfd(pid);
    for (;;) {
        int sig = 0;
        const ChildState state = platform_child_state(pid, &sig);
        if (state == ChildState::exited || state == ChildState::gone) break;
        if (state == ChildState::stopped) {
            if (stop_signal) *stop_signal = sig;
            platform_child_kill(pid);  // not reaped yet, so the pid is still this child's
        }
        if (pidfd >= 0) {
            pollfd pf{pidfd, POLLIN, 0};
            poll(&pf, 1, kChildStopCheckMs);
        } else {
            platform_sleep_ms(kChildEndCheckMs);
        }
    }
    if (pidfd >= 0) close(pidfd);
    kill(-pid, SIGKILL);
    unlist_child(pid);
    int err = 0;
    return reap(pid, &err);
}

void platform_child_kill(int pid) {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

const char *platform_stop_signal_name(int sig) { return sig == SIGTTIN ? "SIGTTIN" : "SIGTTOU"; }

extern "C" void platform_children_kill_all(void) {
    for (std::atomic<int> &slot : s_children) {
        const int pid = slot.load();
        if (pid > 0) kill(-pid, SIGKILL);
    }
}

extern "C" void platform_spawn_set_started_hook(void (*hook)(int pid)) { s_started_hook = hook; }

extern "C" void platform_spawn_set_without_pidfd(int without) { s_without_pidfd = without != 0; }

// Called directly: the C library's header for it lacks C linkage under C++.
int platform_child_pidfd(int pid) {
    if (s_without_pidfd) return -1;
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
}

// WNOWAIT leaves an exited child a zombie, so its pid (and the group id) stays reserved until the
// group has been killed.
ChildState platform_child_state(int pid, int *stop_signal) {
    siginfo_t si{};
    if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD ? ChildState::gone : ChildState::running;
    if (si.si_pid != pid) return ChildState::running;
    if (si.si_code != CLD_STOPPED) return ChildState::exited;
    // A child in its own group that reads the terminal (or changes its settings, or writes to
    // it with tostop) is stopped by SIGTTIN or SIGTTOU. No shell knows the group, so no one
    // would ever continue it. A stop by SIGSTOP or SIGTSTP is someone's deliberate pause, to
    // be continued by that someone: the wait goes on.
    if (si.si_status != SIGTTIN && si.si_status != SIGTTOU) return ChildState::running;
    if (stop_signal) *stop_signal = si.si_status;
    return ChildState::stopped;
}

extern "C" int platform_children_listed(void) {
    int n = 0;
    for (std::atomic<int> &slot : s_children) n += slot.load() > 0 ? 1 : 0;
    return n;
}

extern "C" void platform_children_of_main_terminate(void) {
    // Formatted by hand, not by stdio: a console signal's handler calls this where no thread
    // takes those signals.
    char digits[16];
    int n_digits = 0;
    for (unsigned v = static_cast<unsigned>(getpid()); n_digits == 0 || v != 0; v /= 10)
        digits[n_digits++] = static_cast<char>('0' + v % 10);
    char path[64] = "/proc/self/task/";
    size_t at = std::strlen(path);
    while (n_digits > 0) path[at++] = digits[--n_digits];
    std::memcpy(path + at, "/children", sizeof "/children");
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[4096];
    ssize_t n = 0;
    while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0) return;
    text[n] = '\0';
    // Process ids separated by blanks; one too large for a pid_t is none of ours.
    for (std::string_view rest(text, static_cast<size_t>(n)); !rest.empty();) {
        const NumRead<pid_t> pid = num_read<pid_t>(rest, kNumCDec);
        if (!pid.is_number()) break;
        if (pid.ok() && pid.value > 0) kill(pid.value, SIGTERM);
        rest.remove_prefix(pid.used);
    }
}
