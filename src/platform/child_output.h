// The output of a child that runs while the caller goes on (platform_spawn_child), read as it
// comes. Reading ends at the pipe's end of file, or once the child itself has ended, whoever else
// still holds the pipe: a helper the child started outside its process group (a compiler cache's
// server, anything started with setsid) keeps the write end open for as long as it lives, and a
// reader that waited for end of file would wait as long.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "util/types.h"

struct ChildOutput {
    int pid = -1;
    int fd = -1;
    int pidfd = -1;  // readable once the child has ended; -1 where none could be had
    bool child_ended = false;
    u64 drain_until_ms = 0;
    // The pipe was still held open by a process outside the child's group when reading ended.
    bool held_outside = false;
    // The terminal signal (SIGTTIN, SIGTTOU) that stopped the child, which was then ended; 0
    // when it was not stopped.
    int stop_signal = 0;
};

// Starts watching out_fd, the output pipe of the child pid (the leader of its own process group,
// not yet reaped). The reader owns out_fd from here and closes it in platform_child_output_close.
ChildOutput platform_child_output_open(int pid, int out_fd);

// Waits for output and returns up to cap bytes of it; 0 when there is no more to come; -1 when
// the pipe cannot be read. A child stopped by the terminal counts as ended. Once the child has
// ended, whatever is left of its group is killed (as closing a job would end it), and what the
// pipe still holds is read while every writer closes its end, for at most a second; a writer
// still holding it after that is outside the group and out of reach: reading ends there and
// held_outside says so.
ssize_t platform_child_output_read(ChildOutput *out, char *buf, size_t cap);

// Closes the pipe and what the watch opened.
void platform_child_output_close(ChildOutput *out);
