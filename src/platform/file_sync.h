// Durability of files and folders: a written file's contents, and the entries of a folder
// (a rename or a new file in it), forced to the storage device. Writers that publish a file
// by renaming a temporary one over it sync the temporary file before the rename and the folder
// after it, so after a crash the target is the old file or the complete new one.
#pragma once
#include <filesystem>
#include <system_error>

// Flushes the regular file at path (links followed) to the device. False with ec set when it
// cannot be opened or synced.
bool platform_sync_file(const std::filesystem::path &path, std::error_code &ec);
// Flushes the folder's entries to the device. False with ec set when it cannot be opened or synced.
bool platform_sync_folder(const std::filesystem::path &path, std::error_code &ec);
// Renames from to to unless to exists (a dangling link counts as existing). False with ec set;
// ec is std::errc::file_exists when to is taken.
bool platform_rename_no_replace(const std::filesystem::path &from, const std::filesystem::path &to,
                                std::error_code &ec);
