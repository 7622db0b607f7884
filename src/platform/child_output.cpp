#include "platform/child_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/child_state.h"
#include "platform/clock.h"

namespace {

// After the child's end, the group's writers close their ends as they die: milliseconds at most.
constexpr u64 kDrainMs = 1000;

}  // namespace

ChildOutput platform_child_output_open(int pid, int out_fd) {
    ChildOutput out;
    out.pid = pid;
    out.fd = out_fd;
    out.pidfd = pid > 0 ? platform_child_pidfd(pid) : -1;
    return out;
}

ssize_t platform_child_output_read(ChildOutput *out, char *buf, size_t cap) {
    for (;;) {
        int wait_ms = -1;
        if (out->child_ended) {
            const u64 now = platform_mono_ms();
            if (now >= out->drain_until_ms) {
                out->held_outside = true;
                return 0;
            }
            wait_ms = static_cast<int>(out->drain_until_ms - now);
        } else {
            wait_ms = out->pidfd < 0 ? kChildEndCheckMs : kChildStopCheckMs;
        }
        pollfd pf[2] = {{out->fd, POLLIN, 0}, {out->pidfd, POLLIN, 0}};
        const nfds_t n = !out->child_ended && out->pidfd >= 0 ? 2 : 1;
        const int ready = poll(pf, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // The child's end is looked for first: a writer that never pauses must not hide it. A
        // child the terminal stopped has ended too, since nothing will ever continue it. A stop
        // raises no event on the descriptor, and another writer of the group (a background
        // subshell) may keep the pipe readable all the while: the child is asked on every pass.
        bool ended = n == 2 && pf[1].revents != 0;
        if (!out->child_ended && !ended) {
            int sig = 0;
            const ChildState state = platform_child_state(out->pid, &sig);
            ended = state != ChildState::running;
            if (state == ChildState::stopped) out->stop_signal = sig;
        }
        if (!out->child_ended && ended) {
            out->child_ended = true;
            out->drain_until_ms = platform_mono_ms() + kDrainMs;
            kill(-out->pid, SIGKILL);
        }
        if (pf[0].revents != 0) {
            const ssize_t got = read(out->fd, buf, cap);
            if (got >= 0) return got;
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
    }
}

void platform_child_output_close(ChildOutput *out) {
    if (out->fd >= 0) close(out->fd);
    if (out->pidfd >= 0) close(out->pidfd);
    out->fd = out->pidfd = -1;
}
