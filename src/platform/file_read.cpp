#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file_publish.h"

namespace {

const char *kind_text(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

void fail_errno(PlatformReadFailure *failure, int err, const std::filesystem::path &path) {
    if (!failure) return;
    *failure = {};
    failure->error = err;
    struct stat st{};
    if (err == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        failure->what = "is a link that names nothing";
    } else if (err == EISDIR) {
        // A folder opened for writing: refused for its kind, as one opened for reading is.
        failure->what = "is a directory";
        failure->not_regular = true;
    } else if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A socket, or a FIFO opened for writing with no reader at the other end.
        failure->what = S_ISFIFO(st.st_mode) ? "is a FIFO with no reader" : kind_text(st.st_mode);
        failure->not_regular = true;
    } else {
        failure->what = platform_error_text(err);
    }
}

void fail_kind(PlatformReadFailure *failure, mode_t mode) {
    if (!failure) return;
    *failure = {};
    failure->what = kind_text(mode);
    failure->not_regular = true;
}

// Clears O_NONBLOCK again: it only served the open, and later reads and writes should wait as
// ordinary ones do.
void make_blocking(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

template <class Buffer>
bool read_into(const std::filesystem::path &path, u64 max_size, Buffer &out, PlatformReadFailure *failure) {
    out.clear();
    u64 size = 0;
    const int fd = platform_open_regular(path, max_size, failure, &size);
    if (fd < 0) return false;
    // Sized from the descriptor, then read to the end or the limit, whichever comes first: a
    // file that grows while it is read stops at the limit, one that shrinks at its end.
    try {
        out.resize(static_cast<size_t>(size));
        size_t have = 0;
        for (;;) {
            if (have == out.size()) {
                if (have >= max_size) break;
                // Grown since it was measured: look for more, a page at a time, up to the limit.
                const u64 room = max_size - have;
                out.resize(have + static_cast<size_t>(room < 4096 ? room : 4096));
            }
            const ssize_t n = ::read(fd, reinterpret_cast<char *>(out.data()) + have, out.size() - have);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                ::close(fd);
                out.clear();
                fail_errno(failure, err, path);
                if (failure) failure->read_failed = true;
                return false;
            }
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        out.resize(have);
    } catch (...) {
        ::close(fd);
        out.clear();
        throw;
    }
    ::close(fd);
    return true;
}

}  // namespace

int platform_open_regular(const std::filesystem::path &path, u64 max_size, PlatformReadFailure *failure,
                          u64 *size_out, int extra_flags) {
    if (size_out) *size_out = 0;
    const int access = (extra_flags & O_ACCMODE) ? (extra_flags & O_ACCMODE) : O_RDONLY;
    const int fd = ::open(path.c_str(), access | (extra_flags & ~O_ACCMODE) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail_errno(failure, errno, path);
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail_errno(failure, err, path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail_kind(failure, st.st_mode);
        return -1;
    }
    const u64 size = st.st_size > 0 ? static_cast<u64>(st.st_size) : 0;
    if (size > max_size) {
        ::close(fd);
        if (failure) {
            *failure = {};
            failure->what = "is " + std::to_string(size) + " bytes, over the limit of " + std::to_string(max_size);
            failure->size = size;
            failure->too_large = true;
        }
        return -1;
    }
    make_blocking(fd);
    if (size_out) *size_out = size;
    return fd;
}

std::FILE *platform_fopen_regular(const std::filesystem::path &path, u64 max_size, PlatformReadFailure *failure,
                                  const char *mode, u64 *size_out) {
    const bool update = mode && std::string(mode).find('+') != std::string::npos;
    const int fd = platform_open_regular(path, max_size, failure, size_out, update ? O_RDWR : 0);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, mode ? mode : "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        fail_errno(failure, err, path);
    }
    return f;
}

bool platform_read_file(const std::filesystem::path &path, u64 max_size, std::string &out,
                        PlatformReadFailure *failure) {
    return read_into(path, max_size, out, failure);
}

bool platform_read_file(const std::filesystem::path &path, u64 max_size, std::vector<u8> &out,
                        PlatformReadFailure *failure) {
    return read_into(path, max_size, out, failure);
}

int platform_open_output(const std::filesystem::path &path, int flags, int mode, PlatformReadFailure *failure) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        fail_errno(failure, errno, path);
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail_errno(failure, err, path);
        return -1;
    }
    if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        fail_kind(failure, st.st_mode);
        return -1;
    }
    make_blocking(fd);
    return fd;
}
