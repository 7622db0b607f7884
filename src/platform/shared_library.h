// Shared libraries: those the process has loaded, and library files looked at before they are
// mapped.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/types.h"

// Keeps every shared library already loaded whose path contains `fragment` loaded for the rest
// of the process, even after whoever opened it closes it. Returns how many it found.
int platform_keep_loaded_libraries(const char *fragment);

// The address of symbol in the library the process has already loaded under soname (such as
// "libX11.so.6"); the library is never loaded by this, and stays loaded from then on. Null when
// it is not loaded or has no such symbol.
void *platform_loaded_library_symbol(const char *soname, const char *symbol);

// What the publisher of a library file recorded of it: its size and SHA-256, carried by one
// line of text (in a shard's manifest, in the file beside a BIOS module):
//   # quillmere module bytes=<decimal> sha256=<64 lower-case hexadecimal digits>
struct PlatformLibraryRecord {
    u64 size = 0;
    u8 sha256[32] = {};
};
inline constexpr std::string_view kPlatformLibraryRecordPrefix = "# quillmere module ";
// The record's line, without a line end.
std::string platform_library_record_line(const PlatformLibraryRecord &record);
// Reads a line of that form (a CR or blanks may follow it; nothing else may). False when it is
// not one.
bool platform_library_record_parse(std::string_view line, PlatformLibraryRecord *out);
// The record of bytes in memory, as a publisher makes it.
PlatformLibraryRecord platform_library_record_of(const void *data, size_t size);

// What a look at a library file before it is mapped found.
enum class PlatformLibraryCheck {
    whole,        // complete, and as recorded when a record was given
    damaged,      // not what was published: cut short, other bytes, not a library, unreadable
    unavailable,  // gone, not a regular file, not permitted, or no memory to look at it
    untrusted,    // someone other than the player or root owns it or its folder, or could write either
};
// The file that was looked at, so that it alone is removed when it is damaged.
struct PlatformLibraryFile {
    u64 size = 0;
    u64 device = 0;
    u64 inode = 0;
};

// Reads the library file at path whole (through the one open for files from outside, at most
// max_size bytes) and checks it before the loader maps it: an ELF64 object's program headers,
// segments and section table must all lie inside the file (one cut short would be mapped past
// its end, and the first touch of such a page ends the process with SIGBUS; a file that is no
// ELF64 object is left to the loader, which refuses it without mapping anything), and, when a
// record is given, the file must have the recorded size and SHA-256. Anything but whole sets *why
// to what was found ("20000 bytes where 66784 were published"; for a file that is unavailable,
// the open's own text, "No such file or directory", "is a directory"). A library is mapped only
// from a file that it and its folder make trusted (file_trust.h): any other is untrusted, and
// *why says why, ready to follow "it" ("is writable by its group or by others (mode 0666)").
// With measured, a whole file's own record is put there (for a file published without one).
PlatformLibraryCheck platform_library_check(const std::filesystem::path &path, const PlatformLibraryRecord *record,
                                            u64 max_size, std::string *why, PlatformLibraryFile *file = nullptr,
                                            PlatformLibraryRecord *measured = nullptr);

// Removes the file at path when it is still the one `file` describes: its publisher may have
// renamed a new one into place since it was looked at, and that one stays (replaced). failed
// leaves errno set.
enum class PlatformLibraryRemoval { removed, replaced, failed };
PlatformLibraryRemoval platform_library_remove_checked(const std::filesystem::path &path,
                                                       const PlatformLibraryFile &file);
