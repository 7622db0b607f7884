// A full disk for the files the program publishes (platform_publish_file): while a FullDisk
// lives, every write of a publication answers ENOSPC, as the system does when the disk has no
// room, and the other steps are the system's own.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform_test_seams.h"

namespace qmtest {

class FullDisk {
public:
    FullDisk() { platform_file_ops_set(&k_ops); }
    ~FullDisk() { platform_file_ops_set(nullptr); }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    static int open_(const char *path, int flags, int mode) { return ::open(path, flags, mode); }
    static ssize_t write_(int, const void *, size_t) {
        errno = ENOSPC;
        return -1;
    }
    static int fsync_(int fd) { return ::fsync(fd); }
    static int close_(int fd) { return ::close(fd); }
    static int rename_(const char *from, const char *to) { return ::rename(from, to); }
    static constexpr PlatformFileOps k_ops = {open_, write_, fsync_, close_, rename_};
};

}  // namespace qmtest
