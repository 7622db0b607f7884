// A hash-named texture pack of the stand-in title's own textures: one replacement per TIM image
// and palette, named by the CRCs the title's uploads are tracked under, at twice the size with
// inverted colours (transparent where the texel is colour 0).
#pragma once
#include <filesystem>
#include <string>

namespace qmtest {

// Writes the pack into root from the TIM files in art_dir (only the one named only, when it is
// not empty). Returns the number of replacement files written.
int write_title_texture_pack(const std::filesystem::path &root, const std::filesystem::path &art_dir,
                             const std::string &only = "");

}  // namespace qmtest
