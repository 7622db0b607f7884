// A disk that fills at the first write: while a FullDisk lives, every write of a file publication
// (platform/file_publish.h) fails with ENOSPC, as on a disk with no room left.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform_test_seams.h"

namespace qmtest {

class FullDisk {
public:
    FullDisk() {
        static const PlatformFileOps ops{[](const char *p, int f, int m) { return ::open(p, f, m); },
                                         [](int, const void *, size_t) -> ssize_t {
                                             errno = ENOSPC;
                                             return -1;
                                         },
                                         ::fsync, ::close, ::rename};
        platform_file_ops_set(&ops);
    }
    ~FullDisk() { platform_file_ops_set(nullptr); }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
};

}  // namespace qmtest
