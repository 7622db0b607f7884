// The UTF-8 byte-order mark that Windows editors put before a text file's first line: the
// settings readers pass over it, so the first section or key is read as written.
#pragma once
#include <cstddef>
#include <string_view>

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The bytes of a mark at the start of text: 3, or 0 without one.
inline size_t utf8_bom_size(std::string_view text) { return text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0; }
