// Text helpers of state.toml.
#pragma once
#include <string>
#include <string_view>

namespace QuillmereV4 {

// The text as a TOML basic string, quotes included: line feed, carriage return, backslash and
// double quote escaped, the other control bytes but tab (0x00-0x1F and 0x7F) as \u00XX, every
// other byte copied, so UTF-8 stays UTF-8 and the TOML reader gives back the same bytes.
std::string quote_toml(std::string_view text);

}  // namespace QuillmereV4
