// Inputs for the DEFLATE decoder's tests and benchmark: prefixes of real files, the project's
// own sources, and raw DEFLATE streams (no zlib wrapper) made by zlib.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qmtest {

// Up to limit bytes from the start of a file (fewer when it is shorter or missing).
std::vector<std::uint8_t> file_prefix(const std::filesystem::path &path, std::size_t limit);
// The files below src/ of the source tree, in path order, concatenated up to limit bytes.
std::vector<std::uint8_t> source_tree_bytes(const std::filesystem::path &source_root, std::size_t limit);
// A raw DEFLATE stream of data at a zlib level and strategy (Z_DEFAULT_STRATEGY is 0).
std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t> &data, int level, int strategy = 0);

}  // namespace qmtest
