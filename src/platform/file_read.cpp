/*
 * Opens paths with O_NONBLOCK, judges what was opened by fstat on the descriptor, and hands on a
 * descriptor, a stream or the bytes. Reading goes through platform_open_regular: the stream
 * variants wrap its descriptor, and read_into loops over it for the whole-file and head readers.
 * Writers use platform_open_output for a direct open, or platform_output_target to follow links by
 * hand to the name a rename should replace. Failures are filled in by fail_errno and fail_kind, or
 * in place for an oversized file. A failed call's errno is copied before close, which may change
 * it.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file_publish.h"

namespace {

// Callers rule out a regular file before they ask, so the last answer is left for kinds not tested
// here.
const char *kind_text(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

// Looks at the path again after the failed call to find a clearer text than the system's. What
// stands there may have changed since, so the second look shapes only the text and not_regular;
// error keeps the errno passed in.
void fail_errno(PlatformReadFailure *failure, int err, const char *path) {
    if (!failure) return;
    *failure = {};
    failure->error = err;
    struct stat st{};
    if (err == ENOENT && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // missing() and not_a_file() compare against this exact text, because error is ENOENT for
        // a dangling link too. Change it in all three places or not at all.
        failure->what = "is a link that names nothing";
    } else if (err == EISDIR) {
        // A folder opened for writing: refused for its kind, as one opened for reading is.
        failure->what = "is a directory";
        failure->not_regular = true;
    } else if (err == ENXIO && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        // A socket, or a FIFO opened for writing with no reader at the other end.
        failure->what = S_ISFIFO(st.st_mode) ? "is a FIFO with no reader" : kind_text(st.st_mode);
        failure->not_regular = true;
    } else {
        failure->what = platform_error_text(err);
    }
}

void fail_errno(PlatformReadFailure *failure, int err, const std::filesystem::path &path) {
    fail_errno(failure, err, path.c_str());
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

// With head_only, a file larger than max_size is not refused: its first max_size bytes are read.
template <class Buffer>
bool read_into(const std::filesystem::path &path, u64 max_size, Buffer &out, PlatformReadFailure *failure,
               bool head_only = false) {
    out.clear();
    u64 size = 0;
    // A head read lifts the limit for the open alone, and the size is capped afterwards: with
    // max_size 100, a 10000-byte file opens and 100 bytes are asked for.
    const int fd = platform_open_regular(path, head_only ? ~u64{0} : max_size, failure, &size);
    if (fd < 0) return false;
    if (size > max_size) size = max_size;
    // Sized from the descriptor, then read to the end or the limit, whichever comes first: a
    // file that grows while it is read stops at the limit, one that shrinks at its end.
    try {
        out.resize(static_cast<size_t>(size));
        size_t have = 0;
        for (;;) {
            // A full buffer does not prove the end of the file. With 100 bytes measured and a
            // limit of 10000, the buffer grows to 4196 once those 100 are in, and a read that
            // returns 0 ends the loop. At the limit it stops without another read, which also
            // covers a max_size of 0.
            if (have == out.size()) {
                if (have >= max_size) break;
                // Grown since it was measured: look for more, a page at a time, up to the limit.
                const u64 room = max_size - have;
                out.resize(have + static_cast<size_t>(room < 4096 ? room : 4096));
            }
            const ssize_t n = ::read(fd, reinterpret_cast<char *>(out.data()) + have, out.size() - have);
            if (n < 0) {
                // A signal came before any byte did: have is unchanged, so the same read is tried
                // again.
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
        // Cuts off what was never filled, whether added to look for growth (4196 back to 100
        // above) or left by a file that shrank.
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
    return platform_open_regular(path.c_str(), max_size, failure, size_out, extra_flags);
}

int platform_open_regular(const char *path, u64 max_size, PlatformReadFailure *failure, u64 *size_out,
                          int extra_flags) {
    if (size_out) *size_out = 0;
    // O_RDONLY is 0 on Linux, so extra_flags without access bits mean reading; O_RDWR is taken out
    // and used in its place.
    const int access = (extra_flags & O_ACCMODE) ? (extra_flags & O_ACCMODE) : O_RDONLY;
    const int fd = ::open(path, access | (extra_flags & ~O_ACCMODE) | O_NONBLOCK | O_CLOEXEC, 0666);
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
    // A file of exactly max_size bytes passes.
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
    return platform_fopen_regular(path.c_str(), max_size, failure, mode, size_out);
}

std::FILE *platform_fopen_regular(const char *path, u64 max_size, PlatformReadFailure *failure, const char *mode,
                                  u64 *size_out) {
    // fdopen cannot widen a descriptor's access, so the open must already suit the mode: "r+b"
    // needs O_RDWR, "rb" only reading.
    const bool update = mode && std::strchr(mode, '+') != nullptr;
    const int fd = platform_open_regular(path, max_size, failure, size_out, update ? O_RDWR : 0);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, mode ? mode : "rb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; after a failure it
    // is still ours to close.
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

bool platform_read_head(const std::filesystem::path &path, u64 max_size, std::string &out,
                        PlatformReadFailure *failure) {
    return read_into(path, max_size, out, failure, true);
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

bool platform_output_target(const std::filesystem::path &path, std::filesystem::path &target,
                            PlatformReadFailure *failure) {
    std::filesystem::path p = path;
    // As many links as the system itself follows before it answers ELOOP.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st{};
        // ENOENT also comes when a folder on the way is missing, so a true answer does not promise
        // that the target's folder exists.
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                fail_errno(failure, errno, p);
                return false;
            }
            target = p;  // nothing there yet: the write creates it
            return true;
        }
        if (S_ISREG(st.st_mode)) {
            target = p;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            fail_kind(failure, st.st_mode);
            return false;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
        for (;;) {
            const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
            if (n < 0) {
                fail_errno(failure, errno, p);
                return false;
            }
            // readlink cuts a long name without saying so, so only a result shorter than the
            // buffer is known to be whole. A 10-byte name measured as 10 fills the buffer, which
            // doubles to 20, and the second call settles it.
            if (static_cast<size_t>(n) < link.size()) {
                link.resize(static_cast<size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link grew since it was measured
        }
        const std::filesystem::path next(link);
        // A relative link counts from the folder that holds it, not from the working folder: /a/b
        // naming c leads to /a/c.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    // Reported for the path the caller gave, not the link reached last; ELOOP makes not_a_file()
    // true.
    fail_errno(failure, ELOOP, path);
    return false;
}
