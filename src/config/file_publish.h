// Whole-file publication for the configuration writers: the new text is written beside the
// target and synced, then renamed over it and the folder synced, so after a crash or a power
// loss the target is either the old file or the complete new one, never an empty or cut-off
// file.
#pragma once
#include <filesystem>
#include <string>

namespace QuillmereV4::cfg {

// Writes `text` (bytes as given, no line-end translation) to a temporary file of its own beside
// `target` and renames that over `target` (platform_publish_file). Missing parent folders are created first.
// False on any failure; the target is then untouched and no temporary file of ours is left
// behind.
bool publish_file(const std::filesystem::path &target, const std::string &text);

}  // namespace QuillmereV4::cfg
