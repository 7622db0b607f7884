// Folder walks of the catalog code: listings sorted by name, so scans, migrations and their
// texts come out the same on every run, and kind tests that report errors instead of raising.
#pragma once
#include <filesystem>
#include <system_error>
#include <vector>

namespace QuillmereV4 {

// The entries of folder, sorted by file name (byte order). False with ec set when the folder
// cannot be opened or stepped through, or its listing cannot be had for want of memory (the
// error is then not_enough_memory); never throws.
bool sorted_listing(const std::filesystem::path &folder, std::vector<std::filesystem::path> &out, std::error_code &ec);

// The kind of path, links followed. A missing path is file_type::not_found with ec clear; ec
// is set only for a failure other than absence (a link loop, a denied search, ...).
std::filesystem::file_type path_kind(const std::filesystem::path &path, std::error_code &ec);

}  // namespace QuillmereV4
