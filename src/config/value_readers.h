// Value readers and path helpers shared by every configuration file.
#pragma once
#include <filesystem>
#include <string>

namespace QuillmereV4 {

// True exactly for a path that begins with "/".
bool host_path_is_absolute(const std::filesystem::path &path);

}  // namespace QuillmereV4
