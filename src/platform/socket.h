// TCP on the loopback interface only, for the debug server: a listener bound to 127.0.0.1 and
// the non-blocking pieces of a server that serves many connections from one thread (readiness
// polling over several sockets, reads and sends that never wait, a wake-up another thread can
// signal).
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

// Ignores SIGPIPE for the process (sends also pass MSG_NOSIGNAL). Idempotent.
void platform_tcp_ignore_sigpipe(void);
// A listening socket on 127.0.0.1:port (0: a port the kernel chooses), not inherited by
// children. Its backlog is the largest the system allows: a burst of connects must not fill
// it, since a SYN the kernel drops for a full queue is sent again only a second later.
// Returns the descriptor and the port bound, or -1 with *error (errno) set and *stage naming
// the failed step ("socket" or "bind").
int platform_tcp_listen_loopback(int port, int *bound_port, int *error, const char **stage);

// One descriptor of a readiness poll: what is wanted in, what happened out. A negative fd is
// skipped.
struct PlatformPollItem {
    int fd;
    u8 want_read;
    u8 want_write;
    u8 readable;  // out: data (or the peer's end) can be read
    u8 writable;  // out: a send would not wait
    u8 failed;    // out: error or hang-up
};
// Waits up to timeout_ms (negative: no limit) until one of the items is ready; fills the out
// fields. Returns the number of ready items, 0 on time-out, -1 on failure.
int platform_poll(PlatformPollItem *items, size_t n, int timeout_ms);
// Switches the descriptor to non-blocking mode.
void platform_tcp_set_nonblocking(int fd);
// Takes one pending connection without waiting, itself non-blocking; -1 when none is pending
// (*would_block = 1) or on failure (*would_block = 0).
int platform_tcp_accept_nonblocking(int listen_fd, int *would_block);
// Reads what is there without waiting: the bytes read, 0 at the peer's end, -1 on an error,
// -2 when nothing is there yet.
long platform_tcp_recv_nonblocking(int fd, char *buf, size_t n);
// Sends what fits without waiting: the bytes sent (0 when nothing fits now), -1 on an error.
long platform_tcp_send_nonblocking(int fd, const char *data, size_t n);
// Ends our side of the stream; the peer reads the end after what was sent.
void platform_tcp_shutdown_send(int fd);
void platform_tcp_close(int fd);

// A wake-up descriptor: readable after platform_wake_signal until platform_wake_drain.
// -1 when none can be made.
int platform_wake_create(void);
void platform_wake_signal(int fd);
void platform_wake_drain(int fd);
}
