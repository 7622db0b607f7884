#include "platform/file_trust.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "util/echo_text.h"

namespace {

std::mutex s_user_list_lock;  // the system's walk of its users is one for the whole process

// Whether no user but uid has gid for their primary group. Walks the user list: the group has
// members there that its own list of members does not name.
bool no_one_else_has_primary_group(gid_t gid, uid_t uid) {
    std::lock_guard<std::mutex> hold(s_user_list_lock);
    ::setpwent();
    bool alone = true;
    for (;;) {
        struct passwd entry{}, *found = nullptr;
        char buf[4096];
        const int err = ::getpwent_r(&entry, buf, sizeof buf, &found);
        if (err == ENOENT || (err == 0 && !found)) break;
        // An entry that cannot be read may be anyone's.
        if (err != 0 || (entry.pw_gid == gid && entry.pw_uid != uid)) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Whether gid is the private group of the user running the program, as Debian and others make
// one for each user (and Debian's OpenSSH accepts a file its group may write when its group is
// one): the user's primary group, named as the user, with no other member, neither in the
// group's list of members (which may name the user alone) nor as another user's primary group.
// What cannot be looked up is no one's private group. Buffers on the stack: the program
// allocates nothing here (the system's lookups may).
bool players_own_group(gid_t gid) {
    const uid_t uid = ::geteuid();
    char name[LOGIN_NAME_MAX + 1];
    {
        struct passwd pw{}, *found = nullptr;
        char buf[4096];
        if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found || pw.pw_gid != gid ||
            std::strlen(pw.pw_name) >= sizeof name)
            return false;
        std::memcpy(name, pw.pw_name, std::strlen(pw.pw_name) + 1);
    }
    {
        struct group gr{}, *found = nullptr;
        char buf[4096];  // a group whose members do not fit is no one's own
        if (::getgrgid_r(gid, &gr, buf, sizeof buf, &found) != 0 || !found || std::strcmp(gr.gr_name, name) != 0)
            return false;
        for (char **member = gr.gr_mem; member && *member; ++member)
            if (std::strcmp(*member, name) != 0) return false;
    }
    return no_one_else_has_primary_group(gid, uid);
}

// The rule itself, on what fstat or stat found.
bool trusted(const struct stat &st, std::string *why) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        if (why) *why = "is owned by user " + std::to_string(st.st_uid) + ", neither you nor root";
        return false;
    }
    // Others may never write; the group only when it is the user's own.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !players_own_group(st.st_gid))) {
        if (why) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            *why = std::string("is writable by its group or by others (mode ") + mode + ")";
        }
        return false;
    }
    return true;
}

}  // namespace

bool platform_file_trusted(int fd, std::string *why) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        if (why) *why = "cannot be examined: " + platform_error_text(errno);
        return false;
    }
    return trusted(st, why);
}

bool platform_folder_trusted(const char *folder, std::string *why) {
    struct stat st{};
    if (::stat(folder && *folder ? folder : ".", &st) != 0) {
        if (why) *why = "cannot be examined: " + platform_error_text(errno);
        return false;
    }
    return trusted(st, why);
}

bool platform_folder_trusted(const std::filesystem::path &folder, std::string *why) {
    return platform_folder_trusted(folder.c_str(), why);
}

namespace {

// The folder that holds path (the current folder for a bare name), by the rule; *why as
// platform_loaded_file_trusted gives it.
bool holding_folder_trusted(const std::filesystem::path &path, std::string *why) {
    const std::filesystem::path folder = path.parent_path();
    std::string folder_why;
    if (platform_folder_trusted(folder, why ? &folder_why : nullptr)) return true;
    if (why)
        *why = "is in the folder " + (folder.empty() ? std::string(".") : folder.string()) + ", which " + folder_why;
    return false;
}

}  // namespace

bool platform_loaded_file_trusted(int fd, const std::filesystem::path &path, std::string *why) {
    return holding_folder_trusted(path, why) && platform_file_trusted(fd, why);
}

bool platform_holding_folder(const char *path, char *out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    if (!slash) {
        if (size < 2) return false;
        std::memcpy(out, ".", 2);
        return true;
    }
    size_t n = static_cast<size_t>(slash - path);
    while (n > 1 && path[n - 1] == '/') --n;
    if (n == 0) n = 1;
    if (n >= size) return false;
    std::memcpy(out, path, n);
    out[n] = '\0';
    return true;
}

bool platform_loaded_file_trusted(int fd, const char *path, std::string *why) {
    if (why) return platform_loaded_file_trusted(fd, std::filesystem::path(path ? path : ""), why);
    // The folder's name, held on the stack; one longer than a path can be is no folder the
    // system would look at.
    char folder[PATH_MAX];
    return platform_holding_folder(path, folder, sizeof folder) && platform_folder_trusted(folder, nullptr) &&
           platform_file_trusted(fd, nullptr);
}

bool platform_read_path_trusted(const std::filesystem::path &path, std::string *why) {
    PlatformReadFailure failure;
    const int fd = platform_open_regular(path, ~u64{0}, &failure);
    if (fd >= 0) {
        const bool trusted = holding_folder_trusted(path, why) && platform_file_trusted(fd, why);
        ::close(fd);
        return trusted;
    }
    if (!failure.missing()) {
        if (why) *why = failure.not_a_file() ? failure.what : "cannot be examined: " + failure.what;
        return false;
    }
    // Nothing there: the folder decides, when there is one.
    struct stat st{};
    const std::filesystem::path folder = path.parent_path();
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 && errno == ENOENT) return true;
    return holding_folder_trusted(path, why);
}

bool platform_make_private_folders(const std::filesystem::path &folder, std::error_code &ec) {
    ec.clear();
    // The folders to make, deepest first, up to the first that exists.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder.lexically_normal(); !p.empty();) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                ec = std::make_error_code(std::errc::not_a_directory);
                return false;
            }
            break;
        }
        if (errno != ENOENT) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
        missing.push_back(p);
        std::filesystem::path parent = p.parent_path();
        if (parent == p) break;
        // "a/b/" names "a/b": its parent path is "a/b" again without the separator.
        if (!p.has_filename()) parent = parent.parent_path();
        p = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // The umask only takes bits away, and 0700 has none it would take from the owner.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    return true;
}

namespace {

// One folder of a cache, given mode 0700 when it is a folder of the user's that its group or
// others may write; named in one line when it was. Opened itself, never through a link at its
// name, so the mode changed is that of the folder that was looked at.
void tighten_cache_folder(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // not there, a link, no folder, or not readable: the rule judges it
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        ::fchmod(fd, 0700) == 0)
        std::fprintf(stderr, "quillmere: cache folder %s made 0700: it was writable by its group or by others (mode %04o)\n",
                     echo_path(path).c_str(), static_cast<unsigned>(st.st_mode & 07777));
    ::close(fd);
}

}  // namespace

void platform_tighten_cache_folders(const char *root, const char *folder) {
    if (!root || !folder || !*root) return;
    const size_t root_n = std::strlen(root), n = std::strlen(folder);
    if (n < root_n || std::memcmp(folder, root, root_n) != 0 ||
        (n > root_n && folder[root_n] != '/' && root[root_n - 1] != '/'))
        return;
    char path[PATH_MAX];
    if (n >= sizeof path) return;
    std::memcpy(path, folder, n + 1);
    // From the root down: each folder's parent is the player's alone by the time it is opened.
    for (size_t end = root_n;;) {
        const char kept = path[end];
        path[end] = '\0';
        tighten_cache_folder(path);
        path[end] = kept;
        if (end >= n) break;
        do ++end;
        while (end < n && path[end] != '/');
    }
}

bool platform_make_file_private(const std::filesystem::path &path, std::error_code &ec) {
    ec.clear();
    if (::chmod(path.c_str(), 0600) == 0) return true;
    ec = std::error_code(errno, std::generic_category());
    return false;
}
