#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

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
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u16>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
        if (error) *error = errno;
        if (stage) *stage = "bind";
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    if (bound_port) *bound_port = ntohs(addr.sin_port);
    return fd;
}

int platform_tcp_accept(int listen_fd, int *error) {
    for (;;) {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (error) *error = errno;
        return -1;
    }
}

void platform_tcp_close_listener(int listen_fd) {
    if (listen_fd < 0) return;
    // Closing alone leaves a thread blocked in accept for ever; shutting down wakes it.
    shutdown(listen_fd, SHUT_RDWR);
    close(listen_fd);
}

long platform_tcp_recv_until(int fd, char *buf, size_t n, u64 deadline_ms) {
    for (;;) {
        const u64 now = platform_mono_ms();
        if (now >= deadline_ms) return -1;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(deadline_ms - now > 1000 ? 1000 : deadline_ms - now));
        if (r < 0 && errno != EINTR) return -1;
        if (r <= 0) continue;
        const ssize_t got = recv(fd, buf, n, 0);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

int platform_tcp_send_all(int fd, const char *data, size_t n, u32 chunk_timeout_ms, u32 total_timeout_ms,
                          u64 *elapsed_ms) {
    const u64 start = platform_mono_ms();
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    tv.tv_sec = chunk_timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((chunk_timeout_ms % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    constexpr size_t kChunk = 1024 * 1024;
    int ok = 1;
    while (n > 0) {
        if (platform_mono_ms() - start > total_timeout_ms) {
            ok = 0;
            break;
        }
        const ssize_t sent = send(fd, data, n < kChunk ? n : kChunk, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            ok = 0;
            break;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    if (elapsed_ms) *elapsed_ms = platform_mono_ms() - start;
    return ok;
}

void platform_tcp_finish(int fd, size_t max_discard, u32 linger_ms) {
    if (fd < 0) return;
    shutdown(fd, SHUT_WR);
    const u64 deadline = platform_mono_ms() + linger_ms;
    char sink[4096];
    size_t discarded = 0;
    while (discarded < max_discard) {
        const long got = platform_tcp_recv_until(fd, sink, sizeof sink, deadline);
        if (got <= 0) break;
        discarded += static_cast<size_t>(got);
    }
    close(fd);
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
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (would_block) *would_block = 0;
            return fd;
        }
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
        return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    }
}

long platform_tcp_send_nonblocking(int fd, const char *data, size_t n) {
    for (;;) {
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
    [[maybe_unused]] const ssize_t n = read(fd, &v, sizeof v);
}

}  // extern "C"
