#include "platform/dir_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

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

}  // namespace

PlatformEntryKind platform_entry_kind(const char *path, PlatformEntryKind recorded, bool follow_links) {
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
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        entry.name = e->d_name;
        entry.kind = kind_of(e->d_type);
        return true;
    }
}
