// The one way a TOML file enters the program. Every reader (game.toml, settings.toml, BIOS
// profiles, option files, mod manifests, state.toml, translation tables) goes through here,
// because the TOML library trusts its input: deep nesting overflows its recursive descent,
// malformed UTF-8 inside a literal string makes it read past its buffer, long dotted keys
// and many values on one line cost it time that grows with the square of their length. The
// file is read into memory, checked for size, encoding, nesting and values per line, and
// only then parsed from the in-memory copy, so what the parser sees is what was checked.
#pragma once
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace QuillmereV4::cfg {

inline constexpr std::size_t kTomlMaxFileBytes = std::size_t{16} << 20;
// Arrays, inline tables, table headers and dotted keys: every header part and key part is a
// table of its own ("[a.b]" and "a.b = 1" nest two levels, "a = [[1]]" two as well).
inline constexpr int kTomlMaxNesting = 64;
// Values begun on one line. Arrays never reach it: one holding many values on a line is
// given line breaks between its values before parsing. Only an inline table can.
inline constexpr int kTomlMaxValuesPerLine = 1024;

// Refusal of a TOML input before parsing (unreadable, too large, not UTF-8, nested too
// deeply, too many values on a line). The message names the file and the reason on one line.
class toml_input_error : public std::runtime_error {
  public:
    enum class Kind { unreadable, too_large, not_utf8, too_deep, too_many_values };
    toml_input_error(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// True when `s` is well-formed UTF-8: the only text a TOML file, and so a TOML string, can
// hold.
bool is_valid_utf8(std::string_view s);

// Checks and parses text that is already in memory; `name` appears in messages.
// Throws toml_input_error for a refused text and toml::syntax_error for text the parser
// rejects (each line of the parser's message cut to 200 bytes).
toml::value parse_toml_text(std::string_view text, const std::string &name, int max_nesting = kTomlMaxNesting);

// Reads the whole file (a regular file, at most kTomlMaxFileBytes) and parses it as above.
// A missing, non-regular or unreadable file is a toml_input_error too: "file not found",
// "larger than 16 MiB" (too_large), what stands there ("is a directory", "is a FIFO", "is a
// device", "is a link that names nothing", the system's text for a link loop), or "cannot read
// (<the system's text>)".
toml::value parse_toml_file(const std::filesystem::path &path, int max_nesting = kTomlMaxNesting);

// parse_toml_file for the readers whose every failure is a std::runtime_error whose message
// starts with the file's path: a refusal keeps its own message, a syntax error becomes
// "TOML syntax error in <path>: <the parser's message>".
toml::value parse_toml_config_file(const std::filesystem::path &path);

}  // namespace QuillmereV4::cfg
