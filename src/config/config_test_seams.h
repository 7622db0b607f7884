// Levers for the tests of config/: the TOML readers' input check on its own. The program never
// calls these; they are kept out of the subsystem's own headers, which declare only its interface.
#pragma once
#include <string>
#include <string_view>

#include "config/toml_input.h"

namespace QuillmereV4::cfg {

// Why `text` must not reach the parser, or an empty string when it may. Checks the size
// limit, UTF-8 (no overlong forms, surrogates or code points past U+10FFFF), the nesting
// depth and the values per line, reading headers, keys, values, strings and comments as the
// parser does.
// `max_nesting` lets a reader with its own documented limit (mod manifests allow 128) use
// it; anything far below the parser's own failure depth (thousands of levels) is safe.
std::string toml_text_problem(std::string_view text, int max_nesting = kTomlMaxNesting);

}  // namespace QuillmereV4::cfg
