/*
 * Reads folders through a small owner of a DIR handle and builds a sorted listing and a recursive
 * removal on it. The listing drains one reader into full paths and sorts them only once the folder
 * was read to its end; the removal takes such a listing at each folder and calls itself on the
 * entries. System failures and std::bad_alloc both end up in the caller's error_code. The final
 * delete goes through a replaceable function pointer shared by the whole process.
 */
#include "platform/dir_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform_test_seams.h"

namespace {

int sys_remove(const char *path) { return std::remove(path); }
// A plain pointer without a lock, so it should be swapped only while no removal runs;
// platform_remove_op_set with null puts sys_remove back.
int (*g_remove)(const char *path) = sys_remove;

PlatformEntryKind kind_of(unsigned char type) {
    switch (type) {
    case DT_REG: return PlatformEntryKind::regular;
    case DT_DIR: return PlatformEntryKind::directory;
    case DT_LNK: return PlatformEntryKind::symlink;
    case DT_UNKNOWN: return PlatformEntryKind::unknown;
    default: return PlatformEntryKind::other;
    }
}

PlatformEntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return PlatformEntryKind::regular;
    if (S_ISDIR(mode)) return PlatformEntryKind::directory;
    if (S_ISLNK(mode)) return PlatformEntryKind::symlink;
    return PlatformEntryKind::other;
}

namespace fs = std::filesystem;

std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// Works depth first, since a folder can be removed only once it is empty: for a/b/c the order is
// c, b, a. The listing's reader is closed before the descent, so nesting costs memory and stack
// but no open descriptors.
bool remove_entry(const fs::path &path, std::error_code &ec) {
    const fs::file_status status = fs::symlink_status(path, ec);
    // Tested before ec, because a missing path may set ec as well and would then count as a
    // failure.
    if (status.type() == fs::file_type::not_found) {
        ec.clear();
        return true;
    }
    if (ec) return false;
    if (status.type() == fs::file_type::directory) {
        std::vector<fs::path> entries;
        if (!platform_sorted_listing(path, entries, ec)) return false;
        for (const fs::path &entry : entries) {
            if (!remove_entry(entry, ec)) return false;
        }
    }
    // One entry gone while the walk ran is gone all the same.
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
        ec = errno_code(errno);
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace

PlatformEntryKind platform_entry_kind(const char *path, PlatformEntryKind recorded, bool follow_links) {
    // A recorded link is final only when links are not followed; otherwise stat must look at its
    // target.
    if (recorded != PlatformEntryKind::unknown && (recorded != PlatformEntryKind::symlink || !follow_links))
        return recorded;
    struct stat st{};
    const int rc = follow_links ? ::stat(path, &st) : ::lstat(path, &st);
    return rc == 0 ? kind_of_mode(st.st_mode) : PlatformEntryKind::unknown;
}

PlatformDirReader::PlatformDirReader(const char *path) {
    dir_ = path ? ::opendir(path) : nullptr;
    if (!dir_) error_ = path ? errno : EINVAL;
}

PlatformDirReader::~PlatformDirReader() {
    if (dir_) ::closedir(dir_);
}

bool PlatformDirReader::next(PlatformDirEntry &entry) {
    if (!dir_) return false;
    for (;;) {
        // readdir answers null both at the end and on failure; errno tells them apart.
        errno = 0;
        const dirent *e = ::readdir(dir_);
        if (!e) {
            error_ = errno;
            return false;
        }
        // Without this skip remove_entry would descend into the folder itself and its parent.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        entry.name = e->d_name;
        entry.kind = kind_of(e->d_type);
        return true;
    }
}

bool platform_sorted_listing(const fs::path &folder, std::vector<fs::path> &out, std::error_code &ec) {
    out.clear();
    ec.clear();
    PlatformDirReader reader(folder.c_str());
    if (!reader.is_open()) {
        ec = errno_code(reader.error());
        return false;
    }
    try {
        PlatformDirEntry entry;
        while (reader.next(entry)) out.push_back(folder / entry.name);
        if (reader.error() != 0) {
            ec = errno_code(reader.error());
        } else {
            std::sort(out.begin(), out.end(),
                      [](const fs::path &a, const fs::path &b) { return a.filename().native() < b.filename().native(); });
        }
    } catch (const std::bad_alloc &) {
        ec = std::make_error_code(std::errc::not_enough_memory);
    }
    // Drops the entries gathered before a failure, so a caller cannot take a partial listing for a
    // whole one.
    if (ec) out.clear();
    return !ec;
}

void platform_remove_op_set(int (*remove)(const char *path)) { g_remove = remove ? remove : sys_remove; }

bool platform_remove_tree(const char *path, std::error_code &ec) {
    ec.clear();
    try {
        return remove_entry(fs::path(path), ec);
    } catch (const std::bad_alloc &) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}
