// The value rules every part of the mod package layer shares: ids, semantic versions and
// version requirements, canonical integers, web links, package-relative names, SHA-256 texts,
// release channels, and whole-file reads with one size cap. All of them are pure functions.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace QuillmereV4 {

// Release channel of a package or a feature.
enum class ModChannel : std::int32_t { Stable = 0, Experimental = 1, Developer = 2 };

// "experimental", "developer", or "stable" for Stable and for any value out of range.
const char *mod_channel_name(ModChannel channel);
// Accepts exactly "stable", "experimental" and "developer"; anything else leaves out alone.
bool mod_channel_from_name(std::string_view name, ModChannel &out);

// 1 to 96 characters from a-z, 0-9, '-', '.', '_'; neither the first nor the last is '.'.
bool valid_mod_id(std::string_view id);

struct ParsedSemver {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    std::string prerelease;  // everything after the first '-'
    bool valid = false;
};

// MAJOR.MINOR.PATCH, each one or more digits that fit a signed 64-bit integer, optionally
// followed by '-' and a prerelease of any characters. There is no '+' build part.
ParsedSemver parse_semver(std::string_view text);
// Negative, zero or positive as a orders before, equal to or after b. Two valid versions
// compare by their numbers, then a release after any prerelease, prereleases byte-wise;
// otherwise the texts compare byte-wise.
int compare_semver(std::string_view a, std::string_view b);
// "" and "*" match anything; ">=", "<=", ">", "<" compare with the rest of the requirement;
// "^" needs both valid, the same major and version >= the rest; anything else must equal the
// version text exactly.
bool version_satisfies(std::string_view version, std::string_view requirement);
// A package's own version: a valid semantic version that can also name its version folder,
// so no '/', '\\' or control byte (below 0x20, or 0x7F) anywhere in it.
bool valid_package_version(std::string_view version);

// Base-10 signed 64-bit integer in canonical form only: no '+', no leading zeros, no
// spaces, no "-0". n is meaningful only after a true result.
bool parse_canonical_int64(std::string_view text, std::int64_t &n);

// Begins with "https://" or "http://".
bool valid_web_url(std::string_view text);

// A name inside a package or archive that stays inside it: 1 to 512 bytes, no leading '/'
// or '\\', no drive prefix ("C:"), and after lexical normalisation ('/' and '\\' both
// separators) no empty, "." or ".." element. "a/../b" and "./a" pass; "a/..", "a/" fail.
bool safe_archive_name(std::string_view name);

// Exactly 64 characters from 0-9 and a-f.
bool valid_sha256_text(std::string_view text);
// Two lowercase hexadecimal digits per byte, nothing between them.
std::string lowercase_hex(const std::uint8_t *bytes, std::size_t size);
// A number in lowercase hexadecimal without prefix or leading zeros ("0" for zero).
std::string lowercase_hex_number(std::uint64_t value);
// SHA-256 of the text's bytes as 64 lowercase hexadecimal digits.
std::string fingerprint_text(std::string_view text);

// Deepest nesting of arrays and tables in a TOML file of the mod layer (manifest.toml,
// state.toml); deeper files are refused before the parser sees them.
inline constexpr int kModTomlMaxNesting = 128;

// Largest file read_file accepts: 256 MiB.
inline constexpr std::uint64_t kModMaxFileBytes = std::uint64_t{256} << 20;

// Reads a whole regular file (links followed) of at most kModMaxFileBytes. Failures:
// "cannot open <path>" (missing, unreadable, or not a regular file: never waited on or read
// without end), "archive is too large", "cannot read <path>" (also when memory for the bytes
// runs out). out is untouched on every failure.
bool read_file(const std::filesystem::path &path, std::vector<std::uint8_t> &out, std::string *error = nullptr);

}  // namespace QuillmereV4
