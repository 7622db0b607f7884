// Publishing files that other runs read: whole or not at all.
#pragma once
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// Whole-file replacement that survives a crash or a power loss: the new bytes go to a
// temporary file beside the target, which is synced to disk before it is renamed over the
// target, and the folder is synced after the rename so the rename itself is kept. Readers
// therefore find the old file or the complete new one, never an empty or cut-off file.

// The step that failed ("create", "write", "fsync", "close" or "rename") and its errno; for a
// failed write, the bytes written before it; the temporary file's path when the helper named it
// (empty when the caller did).
struct PlatformPublishFailure {
    const char *step = nullptr;
    int error = 0;
    size_t written = 0;
    std::string temp = {};
};

// Writes `bytes` to a temporary file of its own beside `target` (platform_publish_temp_name,
// with the permission bits of an existing target), syncs and closes it, renames it over
// `target` and syncs the folder. False on any failure before the rename completes: the target
// is then as it was and the temporary file is removed (unless it could not be created, when
// nothing of ours exists under that name). A failed sync of the folder after the rename is not
// a failure: the new file is complete either way. The folder must exist. The first
// publication of a target in a run first removes the temporary files of that target which
// ended runs left (platform_publish_sweep).
bool platform_publish_file(const std::string &target, std::string_view bytes,
                           PlatformPublishFailure *failure = nullptr);
// The same with the bytes given in pieces (written in order) and the temporary file named by
// the caller (in the target's folder). Whatever stands under that name (what a killed run left,
// a link, a FIFO) is removed and the file created anew, never opened or followed; with a name
// given nothing is allocated for the publication beyond the folder's name of a target outside
// the working folder, so a fatal signal's handler may publish. An empty name takes one of the
// helper's own, with the first publication's sweep, as above.
bool platform_publish_file_parts(const std::string &target, const std::string &temp,
                                 std::initializer_list<std::string_view> pieces,
                                 PlatformPublishFailure *failure = nullptr);
// The same for a file of a cache the program later trusts (file_trust.h): published with mode
// 0600, whatever the umask and whatever mode the file it replaces had.
bool platform_publish_private_file(const std::string &target, const std::string &temp,
                                   std::initializer_list<std::string_view> pieces,
                                   PlatformPublishFailure *failure = nullptr);

// Temporary files of a publication. Each is named "<target>.tmp.<pid>.<n>", with the process id
// and a count of this process's temporary files, and created exclusively (never through a
// link), so that no other writer holds it: not another thread, not a second copy of the program
// saving the same file at the same moment. Where that name would be too long for the system
// while the target is not (a file name near 255 bytes, a path near the longest), the target's
// file name in it is cut and ends in "~" and eight hex digits of its CRC-32. A run that is killed
// may leave one behind.

// The next temporary name for target: "<target>.tmp.<pid>.<n>".
std::string platform_publish_temp_name(const std::string &target);
// Creates a temporary file for target under the next free name (written into temp) with
// open_fn (::open when null) and O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC: the
// descriptor, or -1 with errno set. A name already there (left by an earlier run of this
// process id) is passed over for the next one.
int platform_publish_create_temp(const std::string &target, std::string &temp,
                                 int (*open_fn)(const char *path, int flags, int mode) = nullptr, int mode = 0666);
// Removes the temporary files of target that runs which have ended left: only names of the
// pattern above, only regular files, only when the process they name is not running (or, for
// this process's own id, the file is older than this run) and the file has not changed for five
// minutes (so a writer on another machine sharing the folder, whose process ids mean nothing
// here, is never cut short). Answers how many it removed.
int platform_publish_sweep(const std::string &target);

// Files published once and never replaced (texture dumps): created exclusively under a
// temporary name, then moved to their final name unless a file is already there.

// The system's message for an errno value (strerror_r).
std::string platform_error_text(int err);

// Opens path for binary writing only when nothing exists there yet (exclusive creation, never
// following a link). Returns null with errno set when the file exists or cannot be created.
std::FILE *platform_create_exclusive(const char *path);

enum class PublishResult { moved, target_exists, failed };

// Moves from to to unless something exists at to. target_exists leaves from where it is;
// failed sets errno. File systems that cannot rename without replacing get a hard link and
// an unlink instead, with the same answers.
PublishResult platform_move_noreplace(const char *from, const char *to);
