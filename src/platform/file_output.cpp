#include "platform/file_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/file_publish.h"
#include "platform/file_read.h"

namespace {

// How long a reader at the other end of a FIFO (or a terminal held by flow control) may take
// nothing before the write gives up: a dump must not hold the thread that asked for it for ever.
constexpr int kStalledReaderMs = 10000;

void fail(PlatformWriteFailure *failure, bool opened, int err, std::string what) {
    if (!failure) return;
    failure->opened = opened;
    failure->error = err;
    failure->what = std::move(what);
}

// Writes to a device or a FIFO with a reader. The descriptor stays non-blocking so that a
// reader who stops reading ends the write after kStalledReaderMs instead of holding it.
bool write_through(const std::filesystem::path &path, std::string_view bytes, PlatformWriteFailure *failure) {
    PlatformReadFailure refused;
    const int fd = platform_open_output(path, O_WRONLY, 0, &refused);
    if (fd < 0) {
        const bool by_kind = refused.not_regular || refused.error == 0;
        fail(failure, false, refused.error,
             by_kind ? refused.what : "cannot be created: " + refused.what);
        return false;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    // A reader that closes its end mid-write is a failed write (EPIPE), not a SIGPIPE that
    // ends the program: the signal is held back while writing, and one raised here taken away.
    sigset_t pipe_set, old_mask, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    (void)::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    (void)::sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const char *at = bytes.data();
    size_t left = bytes.size();
    int err = 0;
    bool stalled = false;
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n > 0) {
            at += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, kStalledReaderMs);
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
            stalled = r == 0;
            err = r == 0 ? ETIMEDOUT : errno;
            break;
        }
        err = n < 0 ? errno : EIO;
        break;
    }
    if (err == EPIPE && !was_pending) {
        const timespec none{0, 0};
        (void)::sigtimedwait(&pipe_set, nullptr, &none);
    }
    (void)::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    const bool closed = ::close(fd) == 0;
    if (left > 0 || !closed) {
        if (left == 0) err = errno;
        fail(failure, true, err,
             stalled ? "was not written whole: its reader took nothing for " + std::to_string(kStalledReaderMs / 1000) + " s"
                     : "was not written whole: " + platform_error_text(err));
        return false;
    }
    return true;
}

}  // namespace

bool platform_write_output(const std::filesystem::path &path, std::string_view bytes, PlatformWriteFailure *failure) {
    if (failure) *failure = {};
    // An empty name names no file: nothing is created, not even a temporary file beside it.
    if (path.empty()) {
        fail(failure, false, ENOENT, "cannot be created: " + platform_error_text(ENOENT));
        return false;
    }
    struct stat st{};
    // Nothing there, a regular file, or a path that cannot be looked at (its folder refused,
    // a link that names nothing, links that loop): published, and the publication's own steps
    // say what failed.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            fail(failure, false, 0, "is a directory");
            return false;
        }
        return write_through(path, bytes, failure);
    }
    // A link stays a link: the file at the end of its chain is the one replaced (or created,
    // for a link that names nothing yet), as every published file of the program is.
    std::filesystem::path target;
    PlatformReadFailure refused;
    if (!platform_output_target(path, target, &refused)) {
        fail(failure, false, refused.error, refused.not_regular || refused.error == 0 ? refused.what
                                                                                      : "cannot be created: " + refused.what);
        return false;
    }
    PlatformPublishFailure published;
    if (platform_publish_file(target.string(), bytes, &published)) return true;
    const bool created = published.step && std::string_view(published.step) != "create";
    fail(failure, created, published.error,
         (created ? "was not written whole: " : "cannot be created: ") + platform_error_text(published.error));
    return false;
}

std::string platform_write_failure_text(const std::filesystem::path &path, const PlatformWriteFailure &failure) {
    return "'" + path.string() + "' " + failure.what;
}
