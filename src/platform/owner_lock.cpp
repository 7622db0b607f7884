#include "platform/owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

int platform_owner_lock_try(const char *path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // flock, not fcntl: the lock belongs to the open file, as the builder's own flock does, and
    // a second descriptor of this process cannot take it while another holds it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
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

void platform_owner_lock_release(int fd) {
    if (fd >= 0) close(fd);
}
