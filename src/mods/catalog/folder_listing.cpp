/*
 * Finds out what a path is and copies folder trees on top of that test. The copy recurses in name
 * order, and the first failure travels up through every level with its error code unchanged.
 * Running out of memory is turned into an error code once, at the outermost call.
 */
#include "mods/catalog/folder_listing.h"

#include <new>

namespace fs = std::filesystem;

namespace QuillmereV4 {
namespace {

bool copy_entry(const fs::path &from, const fs::path &to, std::error_code &ec) {
    const fs::file_type kind = path_kind(from, ec);
    if (ec) return false;
    if (kind == fs::file_type::regular) return fs::copy_file(from, to, ec);
    // Links were followed, so a dangling link arrives here as a missing file.
    if (kind != fs::file_type::directory) {
        ec = std::make_error_code(kind == fs::file_type::not_found ? std::errc::no_such_file_or_directory
                                                                   : std::errc::not_supported);
        return false;
    }
    if (!fs::create_directory(to, from, ec)) {
        // An existing folder makes the call return false with no error, so one is set here to keep
        // a false result explained.
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    std::vector<fs::path> entries;
    if (!sorted_listing(from, entries, ec)) return false;
    for (const fs::path &entry : entries) {
        if (!copy_entry(entry, to / entry.filename(), ec)) return false;
    }
    return true;
}

}  // namespace

fs::file_type path_kind(const fs::path &path, std::error_code &ec) {
    const fs::file_status status = fs::status(path, ec);
    // The library may report absence as an error too; clearing it leaves only real failures in ec.
    if (status.type() == fs::file_type::not_found) ec.clear();
    return ec ? fs::file_type::none : status.type();
}

bool copy_tree(const fs::path &from, const fs::path &to, std::error_code &ec) {
    ec.clear();
    try {
        return copy_entry(from, to, ec);
    } catch (const std::bad_alloc &) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

}  // namespace QuillmereV4
