// Folder walks of the catalog code: listings sorted by name, so scans, migrations and their
// texts come out the same on every run, and kind tests that report errors instead of raising.
//
// The walks read folders with the platform's folder reader rather than the standard library's
// directory iterators: with an error code those end the program (std::terminate) when memory
// for an entry runs out, where these answer ENOMEM like any other failure.
#pragma once
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/dir_reader.h"

namespace QuillmereV4 {

// The entries of folder, sorted by file name (byte order). False with ec set when the folder
// cannot be opened or stepped through, or the listing cannot be held (ENOMEM); out is then empty.
inline bool sorted_listing(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out,
                           std::error_code &ec) {
    return platform_sorted_listing(folder, out, ec);
}

// The kind of path, links followed. A missing path is file_type::not_found with ec clear; ec
// is set only for a failure other than absence (a link loop, a denied search, ...).
std::filesystem::file_type path_kind(const std::filesystem::path &path, std::error_code &ec);

// Removes path with everything in it; a link is removed, never followed. A missing path is
// no failure. False with ec set at the first entry that cannot be removed (or listed, memory
// included); what was removed before stays removed.
inline bool remove_tree(const std::filesystem::path &path, std::error_code &ec) {
    return platform_remove_tree(path.c_str(), ec);
}

// Copies the folder from (links followed) to to, which must not exist yet: folders and
// regular files, recursively. Any other kind of entry fails (ENOTSUP). False with ec set at
// the first failure, memory included; what was copied before stays.
bool copy_tree(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &ec);

}  // namespace QuillmereV4
