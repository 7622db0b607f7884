// Files found by a search of folders the player may share with others (the folder of the
// program and those above it): only a file that no one else could have put there or changed
// may steer the program, as Git trusts a repository found above the current folder only when
// the current user owns it.
#pragma once
#include <string>

// Whether the open regular file fd may be trusted: owned by the user running the program or by
// root, and writable neither by its group nor by others. When it may not, *why (when given)
// says why, ready to follow the file's path and "it" in a message ("is owned by user 1001,
// neither you nor root", "is writable by its group or by others (mode 0664)").
bool platform_file_trusted(int fd, std::string *why);
