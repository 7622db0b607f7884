/*
 * Wraps the socket, poll and eventfd system calls in plain C functions for a single-threaded
 * server loop. The loop polls its listener, connections and a wake descriptor together, then
 * accepts, receives or sends on whichever came up ready. No state is kept here: descriptors belong
 * to the caller, and calls a signal interrupts are retried.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

extern "C" {

void platform_tcp_ignore_sigpipe(void) { signal(SIGPIPE, SIG_IGN); }

int platform_tcp_listen_loopback(int port, int *bound_port, int *error, const char **stage) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno;
        if (stage) *stage = "socket";
        return -1;
    }
    const int one = 1;
    // Lets a restarted server bind its port while connections of the last run linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u16>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
        // Saved before close, which may overwrite errno. A failed listen reports "bind" too.
        if (error) *error = errno;
        if (stage) *stage = "bind";
        close(fd);
        return -1;
    }
    // For port 0 the kernel's choice is known only after binding, so the address is read back.
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    if (bound_port) *bound_port = ntohs(addr.sin_port);
    return fd;
}

int platform_poll(PlatformPollItem *items, size_t n, int timeout_ms) {
    // The server's own descriptor sets are small (its connection cap), so a fixed array does.
    constexpr size_t kMax = 1024;
    if (n > kMax) n = kMax;
    pollfd p[kMax];
    for (size_t i = 0; i < n; ++i) {
        p[i].fd = items[i].fd;
        p[i].events = static_cast<short>((items[i].want_read ? POLLIN : 0) | (items[i].want_write ? POLLOUT : 0));
        p[i].revents = 0;
    }
    int r;
    do r = poll(p, n, timeout_ms);
    while (r < 0 && errno == EINTR);
    for (size_t i = 0; i < n; ++i) {
        const short ev = r > 0 ? p[i].revents : 0;
        // A hang-up counts as readable, so the caller's next receive finds the end: POLLIN |
        // POLLHUP gives readable 1, failed 0.
        items[i].readable = (ev & (POLLIN | POLLHUP)) ? 1 : 0;
        items[i].writable = (ev & POLLOUT) ? 1 : 0;
        items[i].failed = (ev & (POLLERR | POLLNVAL)) ? 1 : 0;
    }
    return r;
}

void platform_tcp_set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int platform_tcp_accept_nonblocking(int listen_fd, int *would_block) {
    for (;;) {
        // The flags apply to the new socket only; listen_fd must itself be non-blocking, or this
        // waits.
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (would_block) *would_block = 0;
            return fd;
        }
        // ECONNABORTED means that peer left while queued; the next one may be fine.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (would_block) *would_block = errno == EAGAIN || errno == EWOULDBLOCK;
        return -1;
    }
}

long platform_tcp_recv_nonblocking(int fd, char *buf, size_t n) {
    for (;;) {
        const ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        // -2 keeps "nothing yet" apart from 0, the peer's end.
        return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    }
}

long platform_tcp_send_nonblocking(int fd, const char *data, size_t n) {
    for (;;) {
        // May take fewer than n bytes; the caller keeps the rest.
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void platform_tcp_shutdown_send(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_WR);
}

void platform_tcp_close(int fd) {
    if (fd >= 0) close(fd);
}

int platform_wake_create(void) { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void platform_wake_signal(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    // A full counter already means "woken"; nothing else can fail here.
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

void platform_wake_drain(int fd) {
    if (fd < 0) return;
    uint64_t v = 0;
    // One read zeroes the counter, so three signals need one drain.
    [[maybe_unused]] const ssize_t n = read(fd, &v, sizeof v);
}

}  // extern "C"
