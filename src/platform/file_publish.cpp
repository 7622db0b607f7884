#include "platform/file_publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform_test_seams.h"

namespace {

int sys_open(const char *path, int flags, int mode) { return ::open(path, flags, mode); }
ssize_t sys_write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char *from, const char *to) { return ::rename(from, to); }

constexpr PlatformFileOps k_system_ops = {sys_open, sys_write, sys_fsync, sys_close, sys_rename};
PlatformFileOps g_ops = k_system_ops;

bool write_all(int fd, const char *data, size_t n, int *err, size_t *written) {
    while (n > 0) {
        const ssize_t w = g_ops.write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (w == 0) {
            *err = EIO;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
        *written += static_cast<size_t>(w);
    }
    return true;
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The temporary name beside target: target + ".tmp", unless that name would not fit where
// target's name fits (a 255-byte name, a path at the system's limit), when it is a short one of
// this process's own in the same folder, so every name that can be written can be published.
std::string publish_temp_name(const std::string &target) {
    std::string temp = target + ".tmp";
    const size_t slash = target.find_last_of('/');
    const size_t name_bytes = target.size() - (slash == std::string::npos ? 0 : slash + 1);
    const std::string folder = folder_of(target);
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    if (name_bytes + 4 <= static_cast<size_t>(name_max) && temp.size() < PATH_MAX) return temp;
    static std::atomic<unsigned> s_counter{0};
    char own[64];
    std::snprintf(own, sizeof own, "quillmere-%ld-%u.tmp", static_cast<long>(::getpid()), s_counter.fetch_add(1));
    temp.assign(target, 0, slash == std::string::npos ? 0 : slash + 1);
    temp += own;
    return temp;
}

}  // namespace

bool platform_publish_file(const std::string &target, std::string_view bytes, PlatformPublishFailure *failure) {
    return platform_publish_file_parts(target, publish_temp_name(target), {bytes}, failure);
}

bool platform_publish_file_parts(const std::string &target, const std::string &tmp,
                                 std::initializer_list<std::string_view> pieces, PlatformPublishFailure *failure) {
    PlatformPublishFailure local;
    PlatformPublishFailure &f = failure ? *failure : local;
    f = {};
    // Named before anything is written: running out of memory for it after the rename would
    // report a published file as a failure.
    const std::string folder = folder_of(target);
    // O_NOFOLLOW: a link planted under the temporary name is not followed and written through.
    const int fd = g_ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        f = {"create", errno};
        return false;
    }
    struct stat old{};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
    int err = 0;
    size_t written = 0;
    const char *step = nullptr;
    for (const std::string_view piece : pieces) {
        if (!write_all(fd, piece.data(), piece.size(), &err, &written)) {
            step = "write";
            break;
        }
    }
    if (!step && g_ops.fsync(fd) != 0) {
        step = "fsync";
        err = errno;
    }
    if (g_ops.close(fd) != 0 && !step) {
        step = "close";
        err = errno;
    }
    if (!step && g_ops.rename(tmp.c_str(), target.c_str()) != 0) {
        step = "rename";
        err = errno;
    }
    if (step) {
        ::unlink(tmp.c_str());
        f = {step, err, written};
        return false;
    }
    const int dfd = g_ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        (void)g_ops.fsync(dfd);
        (void)g_ops.close(dfd);
    }
    return true;
}

void platform_file_ops_set(const PlatformFileOps *ops) { g_ops = ops ? *ops : k_system_ops; }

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
