#include "cdrom/stream_read.h"

#include <unistd.h>

#include <cstdio>

#include "platform/file_read.h"

bool image_open_stream(const std::filesystem::path &path, std::ifstream &stream, u64 *size) {
    stream.close();
    // The file is opened once, without waiting and judged by its descriptor; the stream then
    // opens that same file through the descriptor's name in /proc, so nothing swapped in at the
    // path meanwhile can take its place. (The stream has no way to adopt a descriptor.)
    u64 measured = 0;
    const int fd = platform_open_regular(path, ~u64{0}, nullptr, &measured);
    if (fd < 0) return false;
    char opened[32];
    std::snprintf(opened, sizeof opened, "/proc/self/fd/%d", fd);
    stream.open(opened, std::ios::binary);
    ::close(fd);
    if (!stream) {
        stream.close();
        return false;
    }
    *size = measured;
    return true;
}
