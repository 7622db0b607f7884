// Reading a folder's entries one at a time, without allocating, and the walks built on it: a
// listing sorted by name and the removal of a folder with everything in it.
//
// The standard library's directory iterators (and remove_all, and copy with recursion, which
// walk with them) take memory inside functions that may not throw (libstdc++ builds each
// entry's path in a noexcept step), so running out of memory there ends the program. Every
// folder the program reads goes through this reader instead: the caller builds the paths
// itself, where std::bad_alloc reaches its own handler, and the walks answer ENOMEM like any
// other failure.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <system_error>
#include <vector>

// The kind of an entry as the folder records it. A symbolic link is a link, whatever it names;
// `unknown` when the file system keeps no kinds in its folders (ask the file itself then).
enum class PlatformEntryKind { unknown, regular, directory, symlink, other };

struct PlatformDirEntry {
    const char *name = nullptr;  // valid until the next call of next() or the reader's end
    PlatformEntryKind kind = PlatformEntryKind::unknown;
};

// An entry's kind, settled: a kind the folder did not record is read from the file at `path`
// (the entry's full path), and with follow_links a link gives the kind of what it names.
// `unknown` when the status cannot be read (a link that names nothing, with follow_links).
PlatformEntryKind platform_entry_kind(const char *path, PlatformEntryKind recorded, bool follow_links);

class PlatformDirReader {
public:
    // Opens the folder; error() holds the system's error number when it could not.
    explicit PlatformDirReader(const char *path);
    ~PlatformDirReader();
    PlatformDirReader(const PlatformDirReader &) = delete;
    PlatformDirReader &operator=(const PlatformDirReader &) = delete;

    bool is_open() const { return dir_ != nullptr; }
    // The next entry other than "." and "..", in the order the system gives them. False at the
    // end of the folder, or when reading failed (error() is then non-zero).
    bool next(PlatformDirEntry &entry);
    int error() const { return error_; }

private:
    DIR *dir_ = nullptr;
    int error_ = 0;
};

// The entries of folder as full paths, sorted by file name (byte order), so that "the first"
// of a search does not depend on the file system's listing order. False with ec set when the
// folder cannot be opened or read to its end, or the listing cannot be held (ENOMEM); out is
// then empty.
bool platform_sorted_listing(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out,
                             std::error_code &ec);

// Removes path with everything in it; a link is removed, never followed. A missing path is no
// failure. False with ec set at the first entry that cannot be removed (or listed, memory
// included); what was removed before stays removed. Nothing is thrown, so a caller holding a
// lock over the removal keeps it only as long as it means to.
bool platform_remove_tree(const char *path, std::error_code &ec);
