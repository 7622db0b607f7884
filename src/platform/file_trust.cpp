#include "platform/file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_publish.h"
#include "platform/file_read.h"

namespace {

// The rule itself, on what fstat or stat found.
bool trusted(const struct stat &st, std::string *why) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        if (why) *why = "is owned by user " + std::to_string(st.st_uid) + ", neither you nor root";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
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

bool platform_make_file_private(const std::filesystem::path &path, std::error_code &ec) {
    ec.clear();
    if (::chmod(path.c_str(), 0600) == 0) return true;
    ec = std::error_code(errno, std::generic_category());
    return false;
}
