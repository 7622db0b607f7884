#include "platform/owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_read.h"

namespace {

// Takes the lock on an open descriptor without waiting: the descriptor, or -1 with errno set
// and the descriptor closed.
int lock_or_close(int fd) {
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int platform_owner_lock_try(const char *path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // flock, not fcntl: the lock belongs to the open file, as the builder's own flock does, and
    // a second descriptor of this process cannot take it while another holds it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    return lock_or_close(fd);
}

int platform_owner_lock_take(const char *path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // Made when missing and opened as files from outside are: a FIFO planted under the name
    // cannot hold the open, and what is no regular file is refused (EINVAL). Nothing is read
    // from a lock file, so its size does not matter.
    PlatformReadFailure failure;
    const int fd = platform_open_regular(path, UINT64_MAX, &failure, nullptr, O_CREAT | O_NOFOLLOW);
    if (fd < 0) {
        errno = failure.error != 0 ? failure.error : EINVAL;
        return -1;
    }
    return lock_or_close(fd);
}

void platform_owner_lock_release(int fd) {
    if (fd >= 0) close(fd);
}
