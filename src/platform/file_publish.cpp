#include "platform/file_publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string platform_error_text(int err) {
    char buf[256];
    buf[0] = '\0';
    // The GNU strerror_r answers a pointer that may or may not be buf.
    const char *text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

std::FILE *platform_create_exclusive(const char *path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        ::unlink(path);
        errno = err;
    }
    return f;
}

PublishResult platform_move_noreplace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return PublishResult::moved;
    if (errno == EEXIST) return PublishResult::target_exists;
    if (errno != EINVAL && errno != ENOSYS) return PublishResult::failed;
    // No-replace renames unsupported here: a hard link never replaces either.
    if (::link(from, to) != 0) return errno == EEXIST ? PublishResult::target_exists : PublishResult::failed;
    ::unlink(from);
    return PublishResult::moved;
}
