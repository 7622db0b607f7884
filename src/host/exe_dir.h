// Where the program's own files are: the executable's directory, which every file of the program
// is looked up beside (the working directory of a run is arbitrary).
#pragma once
#include <filesystem>
#include <string>

namespace QuillmereV4 {

// Executable directory: /proc/self/exe, else APPIMAGE, else the program path, else ".".
std::filesystem::path exe_dir_from_argv(const char *argv0);
// The same search without the "." at its end: empty when none of the three gave a folder.
std::filesystem::path exe_dir_found(const char *argv0);
// An absolute form of path (path itself when it already is one); empty on failure.
std::filesystem::path host_absolute_path(const std::filesystem::path &path);

}  // namespace QuillmereV4
