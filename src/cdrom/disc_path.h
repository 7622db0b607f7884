// Disc path resolution: turns the path the player gave into the image to mount (the CUE
// sheet that owns a given BIN, or a single image when a sheet is unusable) with the notice
// or error text that explains the choice.
#pragma once
#include <filesystem>
#include <string>

namespace QuillmereV4 {

struct DiscPathResolution {
    std::filesystem::path requested;   // the given path made absolute
    std::filesystem::path mount_path;  // the image to mount
    std::filesystem::path data_path;   // the file holding the data track
    bool via_cue = false;     // mount_path is a usable CUE sheet
    bool redirected = false;  // the given image was replaced by the sheet that owns it
    bool fell_back = false;   // the given sheet was unusable; a single image is mounted
    std::string message;      // notice or error for the player; empty when none
};

// Never throws: file-system errors count as "does not exist". Folder listings are taken in
// name order, so the first match is the same on every host.
DiscPathResolution resolve_disc_path(const std::filesystem::path &path);

}  // namespace QuillmereV4
