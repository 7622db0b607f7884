// Files the program reads or runs that others could have put there or changed, and how it keeps
// them its own.
//
// Files found by a search of folders the player may share with others (the folder of the program
// and those above it): only a file that no one else could have put there or changed may steer the
// program, as Git trusts a repository found above the current folder only when the current user
// owns it. Caches whose files the program later loads (overlay shards, BIOS modules, derived
// discs, resident packs, data shards) and the overlay capture store the shard builder compiles
// hold to the same rule: their folders are made 0700 and their files 0600 whatever the umask,
// and a file of theirs is loaded only when it and the folder that holds it pass; under a umask
// of 0 or in a shared folder, another user of the machine could otherwise plant code the player
// runs.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

// Whether the open regular file fd may be trusted: owned by the user running the program or by
// root, never writable by others, and writable by its group only when that group is the user's
// private group (the user's primary group, named as the user, with no other member: listed, or
// with it for their own primary group), as systems with a group for each user make files under
// the umask 002 and Debian's OpenSSH accepts them. When it may not, *why (when given) says why,
// ready to follow the file's path and "it" in a message ("is owned by user 1001, neither you
// nor root", "is writable by its group or by others (mode 0664)").
bool platform_file_trusted(int fd, std::string *why);

// The same rule for the folder at path (a link is followed to the folder it names). *why as
// above, or "cannot be examined: <the system's text>". The form for a C string allocates nothing
// unless *why is written (for code that must go on when memory runs out).
bool platform_folder_trusted(const std::filesystem::path &folder, std::string *why);
bool platform_folder_trusted(const char *folder, std::string *why);

// Whether the open file fd, found at path, may be loaded: the file and the folder that holds it
// (path's parent; the current folder for a bare name) both pass. *why, ready to follow "it": the
// file's own reason, or "is in the folder <folder>, which <the folder's reason>".
bool platform_loaded_file_trusted(int fd, const std::filesystem::path &path, std::string *why);
// The same for a path held as a C string, allocating nothing when why is null (for readers that
// go on when memory runs out).
bool platform_loaded_file_trusted(int fd, const char *path, std::string *why);
// The folder that holds path, written into out (size bytes with the NUL): path up to its last
// separator, "/" for one at the start, "." for a bare name. False (out empty) when it does not
// fit. Allocates nothing.
bool platform_holding_folder(const char *path, char *out, size_t size);

// The same for a file another program reads (a child the program starts with its path): the
// folder that holds path passes, and so does the file when one is there. Nothing at path passes
// when its folder does (no one else could put anything there before the reader comes), and so
// does a path whose folder is not there either; what is there and is no regular file does not
// ("is a FIFO"), nor what cannot be examined.
bool platform_read_path_trusted(const std::filesystem::path &path, std::string *why);

// Makes folder and each missing folder above it with mode 0700, whatever the umask; a folder that
// exists keeps its mode. False with ec set when one cannot be made (or something other than a
// folder stands in the way).
bool platform_make_private_folders(const std::filesystem::path &folder, std::error_code &ec);

// The folders of one of the program's own caches, from its root down to folder (root is folder
// or a folder above it), as an older version may have left them: each that is there, is the
// user's and may be written by its group or by others (0775 under the umask 002) is given mode
// 0700 and named in one line on stderr, so that the files in it pass the rule again. A folder
// another user owns, a link, and what lies above root (the program's folder, a folder the player
// named) are left as they are. Allocates nothing.
void platform_tighten_cache_folders(const char *root, const char *folder);

// Gives the file at path mode 0600 (a file a child of the program made in a cache folder under
// the player's umask). False with ec set when it cannot.
bool platform_make_file_private(const std::filesystem::path &path, std::error_code &ec);
