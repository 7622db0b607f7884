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
    // Where /proc is not mounted (a chroot, a sandbox) the stream opens the path by its name, as
    // the readers did before: the file was just judged a regular one, and an image that opens
    // nowhere would be worse than the short window that leaves.
    if (!stream && ::access("/proc/self/fd", F_OK) != 0) {
        stream.clear();
        stream.open(path, std::ios::binary);
    }
    ::close(fd);
    if (!stream) {
        stream.close();
        return false;
    }
    *size = measured;
    return true;
}
