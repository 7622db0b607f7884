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
// failed write, the bytes written before it.
struct PlatformPublishFailure {
    const char *step = nullptr;
    int error = 0;
    size_t written = 0;
};

// Writes `bytes` to `target` + ".tmp" (a short name of this process's own in the same folder
// when that one would not fit where `target` fits: a 255-byte name stays writable) (with the
// permission bits of an existing target),
// syncs and closes it, renames it over `target` and syncs the folder. False on any failure
// before the rename completes: the target is then as it was and the temporary file is
// removed (unless it could not be created, when nothing of ours exists under that name).
// A failed sync of the folder after the rename is not a failure: the new file is complete
// either way. The folder must exist.
bool platform_publish_file(const std::string &target, std::string_view bytes,
                           PlatformPublishFailure *failure = nullptr);
// The same with the bytes given in pieces (written in order) and the temporary file named by
// the caller (in the target's folder).
bool platform_publish_file_parts(const std::string &target, const std::string &temp,
                                 std::initializer_list<std::string_view> pieces,
                                 PlatformPublishFailure *failure = nullptr);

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
