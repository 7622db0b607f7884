// Child processes. A child is started from an argv vector, never through a shell: there is
// no quoting, expansion or redirection. It runs in its own process group, so the whole group
// (the child and whatever it started) can be ended together.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/types.h"

struct SpawnRequest {
    // argv[0] is the program: a path, or a bare name looked up on PATH. It is also passed
    // to the child as its argv[0], as given.
    std::vector<std::string> argv;
    // Folder the child starts in; empty keeps the caller's.
    std::string working_dir;
    // After this many milliseconds the child's whole group is killed; none waits for ever.
    std::optional<u32> timeout_ms;
    // Receives the child's stdout and stderr (one pipe, interleaved as written) in chunks
    // as they arrive; without it the output is read and dropped. Called on the spawning
    // thread. An exception thrown here kills and reaps the child, then propagates.
    std::function<void(std::string_view chunk)> on_output;
    // Nice value of the child; the default runs it below normal priority.
    int nice = 10;
    // The child reads the caller's stdin instead of /dev/null; still /dev/null when that stdin
    // is the caller's controlling terminal, where the child's background group could not read
    // it without being stopped for good.
    bool keep_stdin = false;
    // The child's stderr goes to /dev/null instead of the pipe, so on_output receives its stdout
    // alone: for a child whose whole standard output is an answer (a chosen file name, which may
    // hold any byte), with no warnings interleaved.
    bool stderr_to_null = false;
    // "NAME=value" entries of the child's environment; none passes the current environment.
    std::optional<std::vector<std::string>> envp;
};

struct SpawnResult {
    // The child's exit status; 128 + signal number when a signal ended it; -1 when it could
    // not be started (or its status was lost to another reaper).
    int exit_code = -1;
    // errno of the failure when exit_code is -1 for that reason, else 0.
    int error = 0;
    // The timeout ran out and the child's group was killed.
    bool timed_out = false;
    // The child was started; with exit_code -1 its status could not be read (the system
    // reaped it already: SIGCHLD was ignored).
    bool started = false;
    // The child stopped on the terminal (SIGTTIN or SIGTTOU: it read the caller's stdin, or
    // changed or wrote to the terminal, from its own background group), which nothing would
    // ever continue; its group was killed (exit_code 128 + SIGKILL). 0 when it did not.
    int stop_signal = 0;
};

// The name of a terminal stop signal (stop_signal above) as messages give it: "SIGTTIN" for
// SIGTTIN, "SIGTTOU" for any other.
const char *platform_stop_signal_name(int sig);

// Starts the child with stdin on /dev/null (or the caller's, with keep_stdin), stdout and stderr
// into one pipe read by the caller, no inherited descriptors beyond those three, default signal
// dispositions and an empty signal mask. Returns once the child has ended, was found already
// reaped, or stopped on the terminal; then anything still running in its group is killed, so a
// background grandchild cannot hold the call open. On a failed start errno is also set to
// result.error.
SpawnResult platform_spawn(const SpawnRequest &request);

// Ignores SIGXFSZ: a write past the file-size limit (ulimit -f) then fails with EFBIG and is
// reported as any failed write, instead of ending the whole program by the signal. Children
// get the default back (platform_spawn, platform_spawn_child).
void platform_ignore_file_size_signal(void);

// Sets SIGCHLD back to its default disposition when the program was started with it ignored
// (a parent's SIG_IGN survives exec). Ignored, the system reaps every child the moment it exits
// and no exit status can be read: every build and decode would count as failed. Call it before
// any thread exists.
void platform_children_keep_status(void);

// The path platform_spawn would start for program: a name containing "/" as it is; a bare
// name as the first executable regular file found along PATH (an empty element meaning the
// current folder). Empty when a bare name is found nowhere.
std::string platform_find_program(const std::string &program);

// A child that runs while the caller goes on (the overlay builder): started on the fork path so
// it dies with the thread that started it (start it from a long-lived thread), in its own process
// group, stdin on /dev/null, stdout and stderr into one pipe whose read end is out_fd (close-on-
// exec), nice value applied, and exactly the given environment ("NAME=value" entries). program
// is the resolved path to run; argv[0] is passed as given. With private_files the child runs
// under the umask 077, so every file and folder it makes is its user's alone (a builder that
// writes into a cache whose files the program loads, file_trust.h). Returns the pid, or -1 with
// *error.
struct ChildStart {
    int pid = -1;
    int out_fd = -1;
    bool no_pipe = false;  // the output pipe could not be made (nothing was started)
};
ChildStart platform_spawn_child(const std::string &program, const std::vector<std::string> &argv,
                                const std::vector<std::string> &envp, const std::string &working_dir, int nice,
                                int *error, bool private_files = false);
// Waits until the child has exited, kills whatever is left of its process group, then reaps it.
// A child the terminal stopped (SIGTTIN, SIGTTOU) is killed, its signal given in stop_signal
// (may be null). The exit status; 128 + signal when a signal ended it; -1 when it could not be
// reaped.
int platform_child_wait_group(int pid, int *stop_signal = nullptr);
// Sends SIGKILL to the child itself and to its whole process group (nothing when pid <= 0). The
// child's own pid is reached even when it has moved to another group; it stays ours until it is
// reaped.
void platform_child_kill(int pid);

// Every child started above is listed from its start until it is reaped, so that no group of
// ours outlives the program.
// Sends SIGKILL to the process group of every child still listed. Async-signal-safe: the end of
// the program and its fatal-signal path call it.
extern "C" void platform_children_kill_all(void);
// Sends SIGTERM to every direct child of the program's main thread (the thread whose id is the
// process id): a dialog a toolkit forked, a file picker or a compiler the main thread waits for,
// so that the wait ends when the run is asked to end. Async-signal-safe.
extern "C" void platform_children_of_main_terminate(void);
