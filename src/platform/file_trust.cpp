#include "platform/file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/file_publish.h"

bool platform_file_trusted(int fd, std::string *why) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        if (why) *why = "cannot be examined: " + platform_error_text(errno);
        return false;
    }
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
