// Publishing PNG captures: written beside the path under a short temporary name, renamed over
// it once the stream closed cleanly; a link at the path stays a link (the file it names is the
// one replaced), and a device or a pipe there is written through.
#include "content/debug_png.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "content/png_writer.h"
#include "platform/file_read.h"

namespace {

std::atomic<unsigned> s_temp_counter{0};

// "cannot open file" and why. The text is built without allocating, so it is given even when
// memory has run out.
const char *cannot_open_because(const char *why) {
    thread_local char text[256];
    std::snprintf(text, sizeof text, "cannot open file: %s", why);
    return text;
}

// "cannot open file" with the system's reason (err), or, where the folder the picture goes in
// has been removed (a working folder deleted under the running program, which still opens as
// "."), that.
const char *cannot_open(int folder, int err) {
    struct stat st{};
    if (folder >= 0 && ::fstat(folder, &st) == 0 && st.st_nlink == 0)
        return cannot_open_because("its folder was removed");
    char buf[128];
    // The GNU strerror_r answers a pointer that may or may not be buf.
    const char *why = strerror_r(err, buf, sizeof buf);
    return cannot_open_because(why ? why : "unknown error");
}

// The folder of path, opened to create and rename in: the temporary file is named relative to
// it, so its name never lengthens the path the system is given.
struct Folder {
    int fd = -1;
    explicit Folder(const std::filesystem::path &path) {
        const std::filesystem::path parent = path.parent_path();
        fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

// Writes the picture to a temporary file in folder and renames it to name there. The temporary
// name is short and this writer's own ("quillmere-<pid>-<n>.png.tmp", created exclusively, never
// through a link): it fits wherever the picture's name fits (a 255-byte name, a path at the
// system's limit) and no other writer, another copy of the program included, ever holds it.
const char *publish_in(int folder, const std::string &name, const unsigned char *rgb, unsigned width, unsigned height) {
    char temp[64];
    std::snprintf(temp, sizeof temp, "quillmere-%ld-%u.png.tmp", static_cast<long>(::getpid()),
                  s_temp_counter.fetch_add(1));
    const int fd = ::openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return cannot_open(folder, errno);
    std::FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(folder, temp, 0);
        return cannot_open(folder, err);
    }
    const int ok = png_write_rgb(f, rgb, width, height);
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed || ::renameat(folder, temp, folder, name.c_str()) != 0) {
        ::unlinkat(folder, temp, 0);
        return "png encode failed";
    }
    return nullptr;
}

}  // namespace

extern "C" {

const char *debug_png_publish(const char *path, const unsigned char *rgb, unsigned width, unsigned height) {
    if (!path || !*path) return cannot_open_because("no path given");
    bool through = false;
    std::string name;
    std::filesystem::path target;
    try {
        // A regular file (or none) at the path is replaced once the picture is complete; a link
        // stays a link, and the file at the end of its chain is the one replaced (or made). A
        // device or a pipe there, at the path or at the end of its links, is written through as
        // an open would, never replaced by a file.
        PlatformReadFailure failure;
        if (!platform_output_target(path, target, &failure)) {
            if (!failure.not_regular) return cannot_open_because(failure.what.c_str());
            through = true;
        }
        name = target.filename().string();
    } catch (const std::bad_alloc &) {
        return "alloc failed";
    }
    if (through) {
        // Opened without waiting: a FIFO nobody reads (or a folder) is refused instead of
        // holding the thread that asked for the picture.
        int fd = -1;
        try {
            PlatformReadFailure failure;
            fd = platform_open_output(path, O_WRONLY, 0, &failure);
            if (fd < 0) return cannot_open_because(failure.what.c_str());
        } catch (const std::bad_alloc &) {
            return "alloc failed";  // the reason could not be had (the descriptor is closed by then)
        }
        std::FILE *f = ::fdopen(fd, "wb");
        if (!f) {
            const int err = errno;
            ::close(fd);
            return cannot_open(-1, err);
        }
        const int ok = png_write_rgb(f, rgb, width, height);
        const bool closed = std::fclose(f) == 0;
        return ok && closed ? nullptr : "png encode failed";
    }
    // A path that names a folder ("shots/") names no file to write.
    if (name.empty() || name == "." || name == "..") return cannot_open_because("the path names a folder, not a file");
    Folder folder(target);
    if (folder.fd < 0) return cannot_open(-1, errno);
    return publish_in(folder.fd, name, rgb, width, height);
}

void debug_argb_to_rgb(const u32 *pixels, size_t count, unsigned char *rgb) {
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
    }
}

}  // extern "C"
