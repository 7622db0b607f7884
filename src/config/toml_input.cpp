#include "config/toml_input.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace QuillmereV4::cfg {

std::size_t first_invalid_utf8(std::string_view s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            else if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            else if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return i;
        }
        if (n - i < len) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

namespace {

// Deepest '[' / '{' nesting outside strings and comments. A table header counts for the
// brackets it is written with; only arrays and inline tables can nest further. The scan
// gives up (returning a depth past the limit) as soon as the limit is passed.
int max_nesting(std::string_view s, int limit) {
    int depth = 0, deepest = 0;
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto run_of = [&](std::size_t at, char q) {
        std::size_t k = at;
        while (k < n && s[k] == q) ++k;
        return k - at;
    };
    while (i < n) {
        const char c = s[i];
        if (c == '#') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool basic = c == '"';
            if (run_of(i, c) >= 3) {
                // Multi-line string: ends at a run of three to five quotes.
                i += 3;
                for (;;) {
                    if (i >= n) return deepest;
                    if (basic && s[i] == '\\') {
                        i += 2;
                        continue;
                    }
                    if (s[i] == c) {
                        const std::size_t r = run_of(i, c);
                        i += r;
                        if (r >= 3) break;
                        continue;
                    }
                    ++i;
                }
            } else {
                ++i;
                while (i < n && s[i] != c && s[i] != '\n') {
                    i += (basic && s[i] == '\\') ? 2 : 1;
                }
                ++i;
            }
            continue;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        ++i;
    }
    return deepest;
}

using Kind = toml_input_error::Kind;

// The refusal of `text` and its kind, or an empty string.
std::string check_text(std::string_view text, int limit, Kind &kind) {
    if (text.size() > kTomlMaxFileBytes) {
        kind = Kind::too_large;
        return fmt::format("larger than {} MiB", kTomlMaxFileBytes >> 20);
    }
    if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
        std::size_t line = 1;
        for (std::size_t k = 0; k < bad; ++k) line += text[k] == '\n';
        kind = Kind::not_utf8;
        return fmt::format("not valid UTF-8 (line {}, byte offset {})", line, bad);
    }
    if (max_nesting(text, limit) > limit) {
        kind = Kind::too_deep;
        return fmt::format("arrays or tables nested deeper than {} levels", limit);
    }
    return {};
}

}  // namespace

std::string toml_text_problem(std::string_view text, int max_nesting) {
    Kind kind{};
    return check_text(text, max_nesting, kind);
}

toml::value parse_toml_text(std::string_view text, const std::string &name, int max_nesting) {
    Kind kind{};
    if (std::string why = check_text(text, max_nesting, kind); !why.empty()) {
        throw toml_input_error(kind, fmt::format("{}: {}", name, why));
    }
    std::istringstream in{std::string(text)};
    return toml::parse(in, name);
}

toml::value parse_toml_file(const fs::path &path, int max_nesting) {
    const std::string name = path.string();
    auto refuse = [&](Kind kind, const std::string &why) { return toml_input_error(kind, fmt::format("{}: {}", name, why)); };
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) throw refuse(Kind::unreadable, "file not found");
    if (!fs::is_regular_file(st)) throw refuse(Kind::unreadable, "not a regular file");
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw refuse(Kind::unreadable, fmt::format("cannot read ({})", ec.message()));
    const std::string too_large = fmt::format("larger than {} MiB", kTomlMaxFileBytes >> 20);
    if (size > kTomlMaxFileBytes) throw refuse(Kind::too_large, too_large);
    std::ifstream f(path, std::ios::binary);
    if (!f) throw refuse(Kind::unreadable, "cannot open");
    // Keep reading past the size seen above, but never past the limit, so a file that grew
    // since the size query is still refused rather than read without bound.
    std::string text(static_cast<std::size_t>(size), '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(f.gcount()));
    if (f.bad()) throw refuse(Kind::unreadable, "read error");
    char extra[4096];
    while (f.read(extra, sizeof extra) || f.gcount() > 0) {
        text.append(extra, static_cast<std::size_t>(f.gcount()));
        if (text.size() > kTomlMaxFileBytes) throw refuse(Kind::too_large, too_large);
    }
    return parse_toml_text(text, name, max_nesting);
}

}  // namespace QuillmereV4::cfg
