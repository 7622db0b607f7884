// TCP on the loopback interface only, for the debug server: a listener bound to 127.0.0.1,
// accepted connections, reads with a deadline, bounded sends and a graceful close.
#pragma once
#include <cstddef>

#include "core/util/types.h"

extern "C" {

// Ignores SIGPIPE for the process (sends also pass MSG_NOSIGNAL). Idempotent.
void platform_tcp_ignore_sigpipe(void);
// A listening socket on 127.0.0.1:port (0: a port the kernel chooses), backlog 16, not
// inherited by children. Returns the descriptor and the port bound, or -1 with *error (errno)
// set and *stage naming the failed step ("socket" or "bind").
int platform_tcp_listen_loopback(int port, int *bound_port, int *error, const char **stage);
// Waits for a connection; -1 with *error on failure (EINVAL once the listener was shut down).
int platform_tcp_accept(int listen_fd, int *error);
// Ends a pending accept on the listener (shutdown), then closes it.
void platform_tcp_close_listener(int listen_fd);
// Reads at most n bytes, waiting until deadline_ms (on the monotonic millisecond clock) at
// most. Returns the bytes read, 0 at the peer's end, -1 on an error or when the deadline
// passed first.
long platform_tcp_recv_until(int fd, char *buf, size_t n, u64 deadline_ms);
// Sends everything in chunks of at most 1 MiB, each chunk given at most chunk_timeout_ms
// without progress, the whole at most total_timeout_ms. Returns 1 when everything went out;
// *elapsed_ms receives the time spent.
int platform_tcp_send_all(int fd, const char *data, size_t n, u32 chunk_timeout_ms, u32 total_timeout_ms,
                          u64 *elapsed_ms);
// Closes a connection gracefully: our side of the stream ends first, then unread input from
// the peer is discarded (at most max_discard bytes, for at most linger_ms), so that the peer
// still reads the whole reply instead of a reset.
void platform_tcp_finish(int fd, size_t max_discard, u32 linger_ms);
}
