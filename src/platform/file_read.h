// Files whose path comes from outside (a player's folder, a setting, a request, the environment,
// a cache someone may have damaged), opened as files.
//
// A path names whatever is there, not always a file of a sane size: a FIFO holds an ordinary
// open until a writer comes, which may be never; /dev/zero never ends; a folder opens for reading
// and measures nothing useful; a link may name nothing or itself. Every such open goes through
// here: the open never waits (O_NONBLOCK), the kind is taken from the opened descriptor (so a
// FIFO swapped in after a look at the path changes nothing), anything but a regular file is
// refused with a reason that names what it is, and the size is held to the caller's limit. A
// file that grows or shrinks while it is read ends at the limit or at its end.
#pragma once
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"

// Why a file could not be had. `what` is ready to follow the path in a message ("'<path>' is a
// FIFO"): "is a directory", "is a FIFO", "is a device", "is a socket", "is not a regular file",
// "is a link that names nothing", "is N bytes, over the limit of M", or the system's own text for
// a failed call ("No such file or directory", "Permission denied", "Too many levels of symbolic
// links"). `error` is the failed call's errno, 0 for a refusal by kind or size.
struct PlatformReadFailure {
    int error = 0;
    std::string what;
    u64 size = 0;              // the file's size when the refusal was by size
    bool not_regular = false;  // refused for its kind (a folder, a FIFO, a device, a socket)
    bool too_large = false;    // refused for its size
    bool read_failed = false;  // opened, then a read failed (an I/O error)
    // Nothing at all is at the path (no file, no link): the one failure that callers looking
    // for an optional file pass over in silence. A link that names nothing is not missing.
    bool missing() const { return error == ENOENT && what != "is a link that names nothing"; }
    // Something stands at the path that cannot be read as a file: refused for its kind or its
    // size, a link that names nothing, or links that loop. A reader that passes over a file it
    // cannot read in silence still names these: the player put something there, and it is not
    // what they think.
    bool not_a_file() const {
        return not_regular || too_large || error == ELOOP || what == "is a link that names nothing";
    }
};

// Opens path for reading (O_RDONLY; extra_flags may add O_RDWR in its place, O_NOFOLLOW, O_CREAT
// (a file made so has mode 0666 less the umask) and the like), refusing what is not a regular
// file or is larger than max_size bytes. Answers the
// descriptor (close-on-exec, blocking again) and the size in *size_out, or -1 with *failure set.
int platform_open_regular(const std::filesystem::path &path, u64 max_size, PlatformReadFailure *failure,
                          u64 *size_out = nullptr, int extra_flags = 0);
// The same, as a stdio stream opened with mode ("rb", "r+b"). Null with *failure set.
std::FILE *platform_fopen_regular(const std::filesystem::path &path, u64 max_size, PlatformReadFailure *failure,
                                  const char *mode = "rb", u64 *size_out = nullptr);
// Both for a path held as a C string, allocating nothing on the way to the open (only *failure's
// text may allocate, when it is given and the open fails): for readers that must not allocate.
int platform_open_regular(const char *path, u64 max_size, PlatformReadFailure *failure, u64 *size_out = nullptr,
                          int extra_flags = 0);
std::FILE *platform_fopen_regular(const char *path, u64 max_size, PlatformReadFailure *failure,
                                  const char *mode = "rb", u64 *size_out = nullptr);

// Reads the whole regular file at path, at most max_size bytes, into out (replacing what it
// held). False with *failure set (and out empty) when it cannot be opened, is refused, or a read
// fails. Throws std::bad_alloc when the bytes cannot be held.
bool platform_read_file(const std::filesystem::path &path, u64 max_size, std::string &out,
                        PlatformReadFailure *failure = nullptr);
bool platform_read_file(const std::filesystem::path &path, u64 max_size, std::vector<u8> &out,
                        PlatformReadFailure *failure = nullptr);
// The first max_size bytes of the regular file at path (all of it when it is shorter), for a
// reader that needs only the start of a file (the first line): a larger file is not refused, its
// rest is left unread. Fails as platform_read_file does otherwise.
bool platform_read_head(const std::filesystem::path &path, u64 max_size, std::string &out,
                        PlatformReadFailure *failure = nullptr);

// Opens path for writing with flags (O_WRONLY or O_RDWR, with O_CREAT, O_APPEND, O_TRUNC, O_EXCL,
// O_NOFOLLOW as the caller needs; the mode for O_CREAT), without ever waiting: a FIFO with no
// reader is refused ("is a FIFO with no reader") instead of holding the open, and a folder is
// refused as one. Regular files, and FIFOs and devices that take bytes at once, are answered
// (a log sent to /dev/stderr works). The descriptor is close-on-exec and blocking again; -1 with
// *failure set. Files that outlive the run are published instead (file_publish.h).
int platform_open_output(const std::filesystem::path &path, int flags, int mode, PlatformReadFailure *failure);

// Where a whole-file write to path lands when it is published by rename (file_publish.h): path
// itself, or the file at the end of its chain of links, so that a link stays a link and the file
// it names is replaced (which need not exist yet). False with *failure set when what stands there
// is not a regular file (a folder, a FIFO, a device: not ours to replace) or the links loop.
bool platform_output_target(const std::filesystem::path &path, std::filesystem::path &target,
                            PlatformReadFailure *failure);
