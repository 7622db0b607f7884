// The one way a TOML file enters the program. Every reader (game.toml, settings.toml, BIOS
// profiles, option files, mod manifests, state.toml, translation tables) goes through here,
// because the TOML library trusts its input: deep nesting overflows its recursive descent,
// and malformed UTF-8 inside a literal string makes it read past its buffer. The file is
// read into memory, checked for size, encoding and nesting, and only then parsed from the
// in-memory copy, so what the parser sees is exactly what was checked.
#pragma once
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace QuillmereV4::cfg {

inline constexpr std::size_t kTomlMaxFileBytes = std::size_t{16} << 20;
inline constexpr int kTomlMaxNesting = 64;

// Refusal of a TOML input before parsing (unreadable, too large, not UTF-8, nested too
// deeply). The message names the file and the reason on one line.
class toml_input_error : public std::runtime_error {
  public:
    enum class Kind { unreadable, too_large, not_utf8, too_deep };
    toml_input_error(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Offset of the first byte of `s` that is not part of well-formed UTF-8 (no stray
// continuation bytes, overlong forms, surrogates or code points past U+10FFFF), or npos.
// Writers of TOML text use it too: a TOML string can only hold UTF-8.
std::size_t first_invalid_utf8(std::string_view s);
inline bool valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

// Why `text` must not reach the parser, or an empty string when it may. Checks the size
// limit, UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) and the depth of
// '[' and '{' nesting outside strings and comments.
// `max_nesting` lets a reader with its own documented limit (mod manifests allow 128) use
// it; anything far below the parser's own failure depth (thousands of levels) is safe.
std::string toml_text_problem(std::string_view text, int max_nesting = kTomlMaxNesting);

// Checks and parses text that is already in memory; `name` appears in messages.
// Throws toml_input_error for a refused text and toml::syntax_error (or another
// toml::exception) for text the parser rejects.
toml::value parse_toml_text(std::string_view text, const std::string &name, int max_nesting = kTomlMaxNesting);

// Reads the whole file (a regular file, at most kTomlMaxFileBytes) and parses it as above.
// A missing, non-regular or unreadable file is a toml_input_error too.
toml::value parse_toml_file(const std::filesystem::path &path, int max_nesting = kTomlMaxNesting);

}  // namespace QuillmereV4::cfg
