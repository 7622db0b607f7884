#include "platform/file_publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "platform/platform_test_seams.h"
#include "util/hash.h"
#include "util/number_reader.h"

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

std::string name_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::atomic<u64> g_temp_count{0};

// The longest ".tmp.<pid>.<n>" a temporary name adds: a 32-bit process id, a 64-bit count.
constexpr size_t kTempSuffixMax = 5 + 10 + 1 + 20;

// The start of the temporary names of a target whose path up to its file name (the folder and its
// slash) is prefix_len bytes long and whose file name is base: base itself, or, where base with the longest suffix would be over the
// system's limit on a file name or a path (so that the target fits and its temporary file would
// not), the start of base cut at a character and "~" with the CRC-32 of the whole of base in
// hex. The same for every run, so that a later run recognizes the names an ended one left.
std::string temp_stem(size_t prefix_len, const std::string &base) {
    const size_t name_room = NAME_MAX, path_room = PATH_MAX - 1 > prefix_len ? PATH_MAX - 1 - prefix_len : 0;
    const size_t room = std::min(name_room, path_room);
    if (base.size() + kTempSuffixMax <= room) return base;
    size_t keep = room > kTempSuffixMax + 9 ? room - kTempSuffixMax - 9 : 0;
    if (keep > base.size()) keep = base.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    char hash[10];
    std::snprintf(hash, sizeof hash, "~%08x", crc32_compute(base.data(), base.size()));
    return base.substr(0, keep) + hash;
}

// The path of a target up to and including its folder's slash, and the stem of its temporary
// names.
std::string temp_prefix(const std::string &target) {
    const size_t slash = target.find_last_of('/');
    const size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, cut) + temp_stem(cut, target.substr(cut));
}

// A temporary file untouched this long is no live writer's, wherever that writer runs.
constexpr time_t kStaleSeconds = 300;

// When this process began (near enough: when its first static objects were made). A temporary
// name with this process's id and older than that is an earlier run's, whose process had the same
// id (every run in a container may).
const time_t g_process_start = std::time(nullptr);

// The targets already swept in this run, by the hash of their path: a fixed table, so that it
// needs no memory and outlives every thread that publishes (the watchdog's heartbeat may
// publish while the program ends). Once it is full, later targets are no longer swept.
std::mutex g_swept_mutex;
std::array<size_t, 128> g_swept{};
size_t g_swept_count = 0;

// True the first time a target is seen in this run.
bool first_publication(const std::string &target) {
    const size_t h = std::hash<std::string_view>{}(target);
    const std::lock_guard<std::mutex> hold(g_swept_mutex);
    for (size_t i = 0; i < g_swept_count; ++i)
        if (g_swept[i] == h) return false;
    if (g_swept_count == g_swept.size()) return false;
    g_swept[g_swept_count++] = h;
    return true;
}

// The process id of a temporary name of ours with stem ("<stem>.tmp.<pid>.<n>"), or 0.
pid_t temp_owner(std::string_view name, std::string_view stem) {
    if (name.size() <= stem.size() + 5 || name.substr(0, stem.size()) != stem ||
        name.substr(stem.size(), 5) != ".tmp.")
        return 0;
    const std::string_view rest = name.substr(stem.size() + 5);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return 0;
    const NumRule digits{.sign = false};
    const NumRead<u32> pid = num_read<u32>(rest.substr(0, dot), digits, 1, 0x7FFFFFFFu);
    const NumRead<u64> count = num_read<u64>(rest.substr(dot + 1), digits);
    return pid.ok() && count.ok() ? static_cast<pid_t>(pid.value) : 0;
}

// Whether the writer of a temporary file (its process id, its last change) may still be writing
// it: a process of that id runs, and for this process's own id, the file is not older than
// this run.
bool may_be_writing(pid_t pid, time_t changed) {
    if (pid == ::getpid()) return changed >= g_process_start;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Opens a temporary file the caller named, created exclusively: whatever a killed writer or
// anyone else left under that name (a file, a link, a FIFO) is removed first, never opened or
// followed. Allocates nothing.
int open_named_temp(const char *temp, int mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    const int fd = g_ops.open(temp, kFlags, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    // A folder there stays, and its errno (EISDIR) is the answer.
    if (::unlink(temp) != 0 && errno != ENOENT) return -1;
    return g_ops.open(temp, kFlags, mode);
}

// given: the caller's temporary name, or null for one of the helper's own. With a name given
// nothing here allocates (the run report publishes from a fatal signal's handler) except the
// folder's name of a target in another folder. private_file: mode 0600, not the old target's.
bool publish(const std::string &target, const std::string *given, std::initializer_list<std::string_view> pieces,
             PlatformPublishFailure *failure, bool private_file = false) {
    PlatformPublishFailure local;
    PlatformPublishFailure &f = failure ? *failure : local;
    f.step = nullptr;
    f.error = 0;
    f.written = 0;
    f.temp.clear();
    // Named before anything is written: running out of memory for it after the rename would
    // report a published file as a failure.
    const std::string folder = folder_of(target);
    std::string own;
    if (!given && first_publication(target)) platform_publish_sweep(target);
    // O_NOFOLLOW and O_EXCL: nothing planted under the temporary name (a link, a FIFO) is
    // followed, written through or waited on.
    // A private file is made 0600 from the start: no one else ever holds it open.
    const int mode = private_file ? 0600 : 0666;
    const int fd =
        given ? open_named_temp(given->c_str(), mode) : platform_publish_create_temp(target, own, g_ops.open, mode);
    const char *tmp = given ? given->c_str() : own.c_str();
    if (fd < 0) {
        const int err = errno;
        f.step = "create";
        f.error = err;
        if (!given) f.temp = std::move(own);
        return false;
    }
    struct stat old{};
    if (private_file) (void)::fchmod(fd, 0600);
    else if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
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
    if (!step && g_ops.rename(tmp, target.c_str()) != 0) {
        step = "rename";
        err = errno;
    }
    if (step) {
        ::unlink(tmp);
        f.step = step;
        f.error = err;
        f.written = written;
        if (!given) f.temp = std::move(own);
        return false;
    }
    const int dfd = g_ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        (void)g_ops.fsync(dfd);
        (void)g_ops.close(dfd);
    }
    return true;
}

}  // namespace

bool platform_publish_file(const std::string &target, std::string_view bytes, PlatformPublishFailure *failure) {
    return publish(target, nullptr, {bytes}, failure);
}

bool platform_publish_file_parts(const std::string &target, const std::string &tmp,
                                 std::initializer_list<std::string_view> pieces, PlatformPublishFailure *failure) {
    return publish(target, tmp.empty() ? nullptr : &tmp, pieces, failure);
}

bool platform_publish_private_file(const std::string &target, const std::string &tmp,
                                   std::initializer_list<std::string_view> pieces, PlatformPublishFailure *failure) {
    return publish(target, tmp.empty() ? nullptr : &tmp, pieces, failure, true);
}

std::string platform_publish_temp_name(const std::string &target) {
    return temp_prefix(target) + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_temp_count.fetch_add(1));
}

int platform_publish_create_temp(const std::string &target, std::string &temp,
                                 int (*open_fn)(const char *path, int flags, int mode), int mode) {
    const std::string prefix = temp_prefix(target) + ".tmp." + std::to_string(::getpid()) + ".";
    for (int attempt = 0;; ++attempt) {
        temp = prefix + std::to_string(g_temp_count.fetch_add(1));
        const int fd = open_fn ? open_fn(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)
                               : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        // Only a name left by an earlier run of this process id is passed over, and only so
        // often: past that something else is wrong.
        if (fd >= 0 || errno != EEXIST || attempt == 64) return fd;
    }
}

int platform_publish_sweep(const std::string &target) {
    const std::string folder = folder_of(target), stem = name_of(temp_prefix(target));
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR *dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return 0;
    }
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent *e = ::readdir(dir)) {
        const pid_t owner = temp_owner(e->d_name, stem);
        if (owner == 0) continue;
        struct stat st{};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < kStaleSeconds || may_be_writing(owner, st.st_mtime)) continue;
        if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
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
