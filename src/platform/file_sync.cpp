/*
 * Flushes a file or folder through a descriptor opened just for that, and renames without
 * replacing. Both syncs share sync_path and differ only in O_DIRECTORY, which makes the open fail
 * on anything but a folder. Failed calls leave their errno in ec under the generic category, so
 * callers can compare it with std::errc.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool sync_path(const std::filesystem::path &path, int flags, std::error_code &ec) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    const int synced = ::fsync(fd);
    // Kept before close, which may set errno itself.
    const int err = errno;
    ::close(fd);
    if (synced != 0) {
        ec.assign(err, std::generic_category());
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace

bool platform_sync_file(const std::filesystem::path &path, std::error_code &ec) {
    return sync_path(path, O_RDONLY, ec);
}

bool platform_sync_folder(const std::filesystem::path &path, std::error_code &ec) {
    return sync_path(path, O_RDONLY | O_DIRECTORY, ec);
}

bool platform_rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to,
                                std::error_code &ec) {
    ec.clear();
    // The kernel tests and renames in one step here; a taken name gives EEXIST, which compares
    // equal to std::errc::file_exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    // A file system without RENAME_NOREPLACE: test, then rename. Only this process publishes
    // into the folders this serves, so the gap between the two is not contested.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    return true;
}
