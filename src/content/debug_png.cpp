// Publishing PNG captures: written beside the path, renamed over it once the stream closed
// cleanly; a device or a pipe at the path is written through.
#include "content/debug_png.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <string>

#include "content/png_writer.h"
#include "platform/file_read.h"

extern "C" {

const char *debug_png_publish(const char *path, const unsigned char *rgb, unsigned width, unsigned height) {
    if (!path || !*path) return "cannot open file";
    std::string tmp;
    bool through = false;
    try {
        // A regular file (or none) at the path is replaced once the picture is complete. A device
        // or a pipe there is written through as an open would, never replaced by a file.
        std::error_code ec;
        const std::filesystem::file_type kind = std::filesystem::status(path, ec).type();
        through = kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found &&
                  kind != std::filesystem::file_type::none && kind != std::filesystem::file_type::unknown;
        if (!through) tmp = std::string(path) + ".tmp";
    } catch (const std::bad_alloc &) {
        return "alloc failed";
    }
    std::FILE *f = nullptr;
    if (through) {
        // Opened without waiting: a FIFO nobody reads is refused instead of holding the thread.
        const int fd = platform_open_output(path, O_WRONLY, 0, nullptr);
        if (fd >= 0 && !(f = ::fdopen(fd, "wb"))) ::close(fd);
    } else {
        f = std::fopen(tmp.c_str(), "wb");
    }
    if (!f) return "cannot open file";
    const int ok = png_write_rgb(f, rgb, width, height);
    const bool closed = std::fclose(f) == 0;
    if (through) return ok && closed ? nullptr : "png encode failed";
    if (!ok || !closed || std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        return "png encode failed";
    }
    return nullptr;
}

void debug_argb_to_rgb(const u32 *pixels, size_t count, unsigned char *rgb) {
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
}

}  // extern "C"
