// Files that other runs read, published whole: created exclusively under a temporary name,
// then moved to their final name without ever replacing a file that is already there.
#pragma once
#include <cstdio>
#include <string>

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
