// Reading a folder's entries one at a time, without allocating.
//
// The standard library's directory iterators take memory inside functions that may not throw
// (libstdc++ builds each entry's path in a noexcept step), so running out of memory there ends
// the program. Code that must answer a failure instead (a texture pack that cannot be opened,
// a table folder that cannot be listed) reads folders with this reader and builds the paths
// itself, where std::bad_alloc reaches its own handler.
#pragma once

#include <dirent.h>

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
