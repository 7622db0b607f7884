// Levers for the tests of platform/ and of everything above it: the environment overrides
// dropped again, the file system calls and the pacer's clock replaced, and the child list
// counted. The program never calls these; they are kept out of the subsystem's own headers,
// which declare only its interface.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "util/types.h"

extern "C" {

// Drops an environment override, so the process environment answers again.
void platform_env_unset(const char *name);

// The pacer's clock (host_clock.h): a counter, its frequency and a millisecond sleep. Null
// restores the platform clock.
struct HostClock {
    u64 (*counter)(void);
    u64 (*frequency)(void);
    void (*sleep_ms)(u32 ms);
};
void host_clock_set(const HostClock *clock);

// The number of children listed now.
int platform_children_listed(void);

// Called by platform_spawn with each child's pid once it has started and before it is watched
// (null: nothing), so a test can end or reap the child first.
void platform_spawn_set_started_hook(void (*hook)(int pid));
// Non-zero: platform_spawn watches its children as on a kernel without process descriptors.
void platform_spawn_set_without_pidfd(int without);
// Non-zero: platform_thread_start refuses every start, as a system out of threads does, so a
// test can start the threads it needs first and then see what the next start's caller does.
void platform_thread_start_set_refusing(int refusing);

}  // extern "C"

// The system calls a file publication goes through, replaced to watch or fail steps. Each
// behaves as its POSIX namesake (-1 and errno on failure). Null restores the system's.
struct PlatformFileOps {
    int (*open)(const char *path, int flags, int mode);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
};
void platform_file_ops_set(const PlatformFileOps *ops);

// The removal of one file, link or empty folder by a tree removal (platform_remove_tree),
// replaced to fail a step: 0, or -1 with errno, as POSIX remove(). Null restores the system's.
void platform_remove_op_set(int (*remove)(const char *path));
