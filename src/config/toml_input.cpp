#include "config/toml_input.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/config_test_seams.h"
#include "platform/file_read.h"
#include "util/utf8_bom.h"

namespace fs = std::filesystem;

namespace QuillmereV4::cfg {
namespace {

// An array gets a line break after the separator that ends its 256th value on a line. The
// parser's cost per value grows with the length of the line the value stands on (it scans
// the line for comments and copies it into the messages it builds while trying
// alternatives), so thousands of values on one line take seconds to minutes; split, the
// same array parses in linear time. Newlines between array values change nothing.
constexpr int kSplitValuesPerLine = 256;

// Offset of the first byte that is not part of a well-formed UTF-8 sequence, or npos.
std::size_t first_bad_utf8(std::string_view s) {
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

std::size_t line_of(std::string_view s, std::size_t offset) {
    std::size_t line = 1;
    for (std::size_t k = 0; k < offset && k < s.size(); ++k) line += s[k] == '\n';
    return line;
}

// Walks the text the way the parser will read it (table headers, keys, values, strings,
// comments) to measure what the parser would build before it builds it: the depth of the
// value tree, where every dotted key part and header part is a table of its own, and the
// number of values begun on one line. Stops at the first limit passed. Text the parser
// rejects needs no exact reading: the parser stops at its first error, so only the valid
// text before it can cost anything.
using Kind = toml_input_error::Kind;

class Scan {
  public:
    Scan(std::string_view s, int max_nesting) : s_(s), max_nesting_(max_nesting) {}

    // Empty when the text may be parsed; `breaks` then holds the offsets at which a line
    // break goes in before parsing, and otherwise kind() says what was refused.
    std::string run() {
        i_ = utf8_bom_size(s_);
        int base = 0;  // depth of the table the current header names
        while (i_ < n() && problem_.empty()) {
            skip_blanks();
            if (i_ >= n()) break;
            const char c = s_[i_];
            if (c == '\n') {
                newline();
            } else if (c == '#') {
                skip_comment();
            } else if (c == '[') {
                base = header();
            } else {
                const int parts = key();
                if (parts > 0 && table_depth_ok(base + parts - 1)) value(base + parts - 1);
            }
        }
        return problem_;
    }

    const std::vector<std::size_t> &breaks() const { return breaks_; }
    Kind kind() const { return kind_; }

  private:
    std::size_t n() const { return s_.size(); }

    bool fail(Kind kind, std::string why) {
        if (problem_.empty()) {
            problem_ = fmt::format("{} (line {})", why, line_of(s_, i_));
            kind_ = kind;
        }
        return false;
    }
    bool table_depth_ok(int depth) {
        return depth <= max_nesting_ ||
               fail(Kind::too_deep, fmt::format("arrays or tables nested deeper than {} levels", max_nesting_));
    }

    void newline() {
        ++i_;
        values_on_line_ = 0;
    }
    void skip_blanks() {
        while (i_ < n() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    void skip_comment() {
        while (i_ < n() && s_[i_] != '\n') ++i_;
    }
    // Blanks, line ends and comments, as they may stand between array values.
    void skip_space() {
        for (;;) {
            skip_blanks();
            if (i_ >= n()) return;
            if (s_[i_] == '\n') newline();
            else if (s_[i_] == '#') skip_comment();
            else return;
        }
    }

    std::size_t run_of(std::size_t at, char q) const {
        std::size_t k = at;
        while (k < n() && s_[k] == q) ++k;
        return k - at;
    }
    // A string starting at the quote under the cursor. Keys are never multi-line strings,
    // so `multi_line` is false there, as it is for the parser.
    void skip_string(bool multi_line) {
        const char q = s_[i_];
        const bool basic = q == '"';
        if (multi_line && run_of(i_, q) >= 3) {
            // Ends at a run of three to five quotes.
            const std::size_t start = i_;
            i_ += 3;
            for (;;) {
                if (i_ >= n()) break;
                if (basic && s_[i_] == '\\') {
                    i_ += 2;
                    continue;
                }
                if (s_[i_] == q) {
                    const std::size_t r = run_of(i_, q);
                    i_ += r;
                    if (r >= 3) break;
                    continue;
                }
                ++i_;
            }
            i_ = std::min(i_, n());
            if (std::memchr(s_.data() + start, '\n', i_ - start) != nullptr) values_on_line_ = 0;
            return;
        }
        ++i_;
        while (i_ < n() && s_[i_] != q && s_[i_] != '\n') i_ += (basic && s_[i_] == '\\') ? 2 : 1;
        if (i_ < n() && s_[i_] == q) ++i_;
        i_ = std::min(i_, n());
    }

    // A table header at the cursor; returns the depth of the table it names ("[a.b]" is 2,
    // "[[a.b]]" 3: the array and its element table).
    int header() {
        const bool array_of_tables = i_ + 1 < n() && s_[i_ + 1] == '[';
        i_ += array_of_tables ? 2 : 1;
        int parts = 1;
        while (i_ < n() && s_[i_] != '\n' && s_[i_] != '#') {
            const char c = s_[i_];
            if (c == ']') {
                ++i_;
                if (array_of_tables && i_ < n() && s_[i_] == ']') ++i_;
                break;
            }
            if (c == '"' || c == '\'') {
                skip_string(false);
                continue;
            }
            if (c == '.') ++parts;
            ++i_;
        }
        const int depth = parts + (array_of_tables ? 1 : 0);
        table_depth_ok(depth);
        return depth;
    }

    // A key up to and including its '='; returns the number of its dotted parts, or 0 when
    // no '=' follows (text the parser rejects; at least one byte is consumed).
    int key() {
        const std::size_t start = i_;
        int parts = 1;
        while (i_ < n()) {
            const char c = s_[i_];
            if (c == '=') {
                ++i_;
                return parts;
            }
            if (c == '"' || c == '\'') {
                skip_string(false);
                continue;
            }
            if (c == '\n' || c == '#' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') break;
            if (c == '.') ++parts;
            ++i_;
        }
        if (i_ == start && i_ < n() && s_[i_] != '\n' && s_[i_] != '#') ++i_;
        return 0;
    }

    // A value that lives in a table or array at `depth`. Consumes at least one byte unless
    // the cursor is at a line end, a comment or the end of the text.
    void value(int depth) {
        skip_blanks();
        if (i_ >= n() || s_[i_] == '\n' || s_[i_] == '#') return;
        if (++values_on_line_ > kTomlMaxValuesPerLine) {
            // Only inline tables get here: arrays are split long before.
            fail(Kind::too_many_values, fmt::format("more than {} values on one line", kTomlMaxValuesPerLine));
            return;
        }
        const char c = s_[i_];
        if (c == '[' || c == '{') {
            container(depth + 1, c == '{');
        } else if (c == '"' || c == '\'') {
            skip_string(true);
        } else {
            ++i_;
            while (i_ < n() && !std::strchr(" \t\r\n,]}#", s_[i_])) ++i_;
        }
    }

    // An array ('[') or inline table ('{') at the cursor whose values live at `depth`.
    void container(int depth, bool table) {
        if (!table_depth_ok(depth)) return;
        const char close = table ? '}' : ']';
        ++i_;
        while (problem_.empty()) {
            skip_space();
            if (i_ >= n()) return;
            const char c = s_[i_];
            if (c == close) {
                ++i_;
                return;
            }
            if (c == ',') {
                ++i_;
                if (!table && values_on_line_ >= kSplitValuesPerLine) {
                    breaks_.push_back(i_);
                    values_on_line_ = 0;
                }
                continue;
            }
            if (!table) {
                value(depth);
                continue;
            }
            const int parts = key();
            if (parts > 0 && table_depth_ok(depth + parts - 1)) value(depth + parts - 1);
        }
    }

    std::string_view s_;
    int max_nesting_;
    std::size_t i_ = 0;
    int values_on_line_ = 0;
    std::vector<std::size_t> breaks_;
    std::string problem_;
    Kind kind_ = Kind::too_deep;
};

// The refusal for `text` and its kind, or empty; `breaks` receives the line breaks to insert.
std::string check(std::string_view text, int max_nesting, Kind &kind, std::vector<std::size_t> *breaks) {
    if (text.size() > kTomlMaxFileBytes) {
        kind = Kind::too_large;
        return fmt::format("larger than {} MiB", kTomlMaxFileBytes >> 20);
    }
    if (const std::size_t bad = first_bad_utf8(text); bad != std::string_view::npos) {
        kind = Kind::not_utf8;
        return fmt::format("not valid UTF-8 (line {}, byte offset {})", line_of(text, bad), bad);
    }
    Scan scan(text, max_nesting);
    std::string why = scan.run();
    kind = scan.kind();
    if (breaks) *breaks = scan.breaks();
    return why;
}

// Parser messages quote the offending line whole; a line of megabytes would make the
// message useless, so each line of it is cut (at a character boundary) after 200 bytes.
std::string shortened(std::string_view message) {
    constexpr std::size_t kMaxLine = 200;
    std::string out;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string_view::npos) end = message.size();
        std::string_view line = message.substr(start, end - start);
        if (line.size() > kMaxLine) {
            std::size_t cut = kMaxLine;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            out.append(line.substr(0, cut));
            out += "...";
        } else {
            out.append(line);
        }
        if (end == message.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return first_bad_utf8(s) == std::string_view::npos; }

std::string toml_text_problem(std::string_view text, int max_nesting) {
    Kind kind{};
    return check(text, max_nesting, kind, nullptr);
}

toml::value parse_toml_text(std::string_view text, const std::string &name, int max_nesting) {
    std::vector<std::size_t> breaks;
    Kind kind{};
    if (std::string why = check(text, max_nesting, kind, &breaks); !why.empty()) {
        throw toml_input_error(kind, fmt::format("{}: {}", name, why));
    }
    std::string input;
    input.reserve(text.size() + breaks.size());
    std::size_t at = 0;
    for (const std::size_t b : breaks) {
        input.append(text.substr(at, b - at));
        input += '\n';
        at = b;
    }
    input.append(text.substr(at));
    std::istringstream in{std::move(input)};
    try {
        return toml::parse(in, name);
    } catch (const toml::exception &e) {
        // The parser's internal errors are refusals of the text too; every reader handles
        // them as the syntax errors they are.
        throw toml::syntax_error(shortened(e.what()), e.location());
    }
}

toml::value parse_toml_file(const fs::path &path, int max_nesting) {
    const std::string name = path.string();
    auto refuse = [&](Kind kind, const std::string &why) { return toml_input_error(kind, fmt::format("{}: {}", name, why)); };
    // Read as a file, never past the limit: a FIFO is refused at the open (it cannot hold the
    // read between a look at the path and the open), a folder or a device by what it is, and a
    // file that grows while it is read ends at the limit.
    std::string text;
    PlatformReadFailure failure;
    if (!platform_read_file(path, kTomlMaxFileBytes, text, &failure)) {
        if (failure.missing()) throw refuse(Kind::unreadable, "file not found");
        if (failure.too_large) throw refuse(Kind::too_large, fmt::format("larger than {} MiB", kTomlMaxFileBytes >> 20));
        if (failure.not_a_file()) throw refuse(Kind::unreadable, failure.what);
        throw refuse(Kind::unreadable, fmt::format("cannot read ({})", failure.what));
    }
    return parse_toml_text(text, name, max_nesting);
}

toml::value parse_toml_config_file(const fs::path &path) {
    try {
        return parse_toml_file(path);
    } catch (const toml::syntax_error &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", path.string(), e.what()));
    }
}

}  // namespace QuillmereV4::cfg
