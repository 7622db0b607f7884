/*
 * Strict recursive-descent JSON reader for tests. json_read_file loads a file and hands its text
 * to json_parse, which runs a Parser over it; value() calls itself for nested arrays and objects,
 * and all its helpers move one shared cursor through the text. An error travels up as false, with
 * the message held in the parser. The tree is built in a local value and moved to the caller only
 * when the whole text was accepted, so a failed parse leaves the output as it was.
 */
#include "json_reader.h"

#include <fstream>
#include <sstream>

namespace qmtest {

Json::Json() = default;
Json::Json(const Json &) = default;
// The noexcept matters: a growing std::vector of Json would otherwise copy each subtree instead of
// moving it.
Json::Json(Json &&) noexcept = default;
Json &Json::operator=(const Json &) = default;
Json &Json::operator=(Json &&) noexcept = default;
Json::~Json() = default;

namespace {

// The text is held by reference and must outlive the parser. i is the byte offset of the next
// unread character, and each helper leaves it just past what it accepted.
struct Parser {
    const std::string &s;
    size_t i = 0;
    std::string err;

    // Returns false so that callers can write return fail(...). The first message is kept. For
    // "[1,]" it is "at 3: bad number", since the comma demands another value and a bracket cannot
    // start one.
    bool fail(const char *why) {
        if (err.empty()) err = "at " + std::to_string(i) + ": " + why;
        return false;
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // Text that ends early compares unequal, so "tru" is refused without reading past the end.
    // Letters after the word are left for the caller, which rejects them: "truex" ends as trailing
    // text.
    bool lit(const char *w) {
        const std::string word(w);
        if (s.compare(i, word.size(), word) != 0) return fail("bad literal");
        i += word.size();
        return true;
    }
    // Four hexadecimal digits at i.
    bool hex4(unsigned *v) {
        // Failures here carry no message, because the caller knows which one fits; the cursor and
        // *v change only on success.
        if (i + 4 > s.size()) return false;
        unsigned r = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            r = r << 4 | static_cast<unsigned>(d);
        }
        *v = r;
        i += 4;
        return true;
    }
    // One well-formed UTF-8 character of two to four bytes at i (RFC 3629: no overlong form,
    // no surrogate, nothing past U+10FFFF), appended to out.
    bool utf8_char(std::string *out) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Length from the lead byte. Stray continuation bytes, C0 and C1 (always overlong) and F5
        // upwards give 0 and are refused.
        const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > s.size()) return false;
        // Keeps the payload bits of the lead byte, then adds six per following byte: C3 A9 gives
        // 3, then 3 << 6 | 0x29 = 0xE9.
        unsigned cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (int k = 1; k < len; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        // Smallest code point that needs this length; E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong.
        const unsigned least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out->append(s, i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
        return true;
    }
    // Expects the cursor on the opening quote and leaves it past the closing one. Decoded text is
    // appended to out, which is not cleared first.
    bool string(std::string *out) {
        if (i >= s.size() || s[i] != '"') return fail("expected string");
        ++i;
        while (i < s.size() && s[i] != '"') {
            // Unsigned, because where char is signed a byte from 0x80 up would be negative and
            // fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20) return fail("control character in string");
            if (c >= 0x80) {
                if (!utf8_char(out)) return fail("bytes that are not UTF-8 in string");
                continue;
            }
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                ++i;
                continue;
            }
            if (++i >= s.size()) return fail("cut escape");
            const char e = s[i++];
            switch (e) {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u': {
                    unsigned v = 0;
                    if (!hex4(&v)) return fail("bad \\u escape");
                    // A low half is valid only right after a high one, and that pair is consumed
                    // together below.
                    if (v >= 0xDC00 && v <= 0xDFFF) return fail("lone low surrogate");
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        unsigned lo = 0;
                        if (s.compare(i, 2, "\\u") != 0) return fail("lone high surrogate");
                        i += 2;
                        if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("lone high surrogate");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    // Encodes the code point as UTF-8 in one to four bytes, so escaped and literal
                    // characters end up the same; 0x1F600 becomes F0 9F 98 80.
                    if (v < 0x80) {
                        out->push_back(static_cast<char>(v));
                    } else if (v < 0x800) {
                        out->push_back(static_cast<char>(0xC0 | (v >> 6)));
                        out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
                    } else if (v < 0x10000) {
                        out->push_back(static_cast<char>(0xE0 | (v >> 12)));
                        out->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                        out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
                    } else {
                        out->push_back(static_cast<char>(0xF0 | (v >> 18)));
                        out->push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
                        out->push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                        out->push_back(static_cast<char>(0x80 | (v & 0x3F)));
                    }
                    break;
                }
                default: return fail("bad escape");
            }
        }
        if (i >= s.size()) return fail("unterminated string");
        ++i;
        return true;
    }
    // Checks the grammar but converts nothing: the number keeps its spelling in text, so no digits
    // are lost and no range can overflow. The caller guarantees that at least one character is
    // left.
    bool number(Json *out) {
        const size_t start = i;
        if (s[i] == '-') ++i;
        if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return fail("bad number");
        // A leading zero stands alone. In "012" the number ends after the 0 and the caller then
        // refuses the 1.
        if (s[i] == '0') ++i;
        else while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return fail("bad fraction");
            while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return fail("bad exponent");
            while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        out->kind = Json::Number;
        out->text = s.substr(start, i - start);
        return true;
    }
    bool value(Json *out, int depth) {
        // Bounds the recursion, so deeply nested input gives an error instead of exhausting the
        // stack. The root has depth 0, and depth 201 is the first refused.
        if (depth > 200) return fail("too deep");
        ws();
        if (i >= s.size()) return fail("expected value");
        const char c = s[i];
        if (c == '{') {
            out->kind = Json::Object;
            ++i;
            ws();
            // The empty object is handled only here; after a comma the loop insists on a key,
            // which refuses a trailing comma.
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                ws();
                std::pair<std::string, Json> m;
                if (!string(&m.first)) return false;
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected ':'");
                ++i;
                if (!value(&m.second, depth + 1)) return false;
                // Members keep the order of the text, and a repeated key is stored again rather
                // than replaced.
                out->members.push_back(std::move(m));
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') return ++i, true;
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            out->kind = Json::Array;
            ++i;
            ws();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                Json v;
                if (!value(&v, depth + 1)) return false;
                out->items.push_back(std::move(v));
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') return ++i, true;
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            out->kind = Json::String;
            return string(&out->text);
        }
        // Kind and value are set before the word is checked; that does no harm, since a failed
        // parse discards the tree.
        if (c == 't') return out->kind = Json::Bool, out->b = true, lit("true");
        if (c == 'f') return out->kind = Json::Bool, out->b = false, lit("false");
        if (c == 'n') return out->kind = Json::Null, lit("null");
        // Whatever starts none of the other kinds lands here, so a stray character is reported as
        // a bad number.
        return number(out);
    }
};

// Shared answer for missing keys. It has no members, so a chain such as j["a"]["b"] is valid even
// when "a" is absent.
const Json kNull;

}  // namespace

// With a repeated key the first one wins. The pointer leads into members and holds only while they
// are unchanged; null means absent, which operator[] cannot tell apart.
const Json *Json::find(const std::string &key) const {
    for (const auto &m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

const Json &Json::operator[](const std::string &key) const {
    const Json *j = find(key);
    return j ? *j : kNull;
}

// In text order, with a repeated key listed as often as it occurs.
std::vector<std::string> Json::keys() const {
    std::vector<std::string> k;
    for (const auto &m : members) k.push_back(m.first);
    return k;
}

bool json_parse(const std::string &text, Json *out, std::string *error) {
    Parser p{text, 0, {}};
    Json v;
    bool ok = p.value(&v, 0);
    if (ok) {
        // White space may follow the value, but anything else makes the text invalid, such as a
        // second value.
        p.ws();
        if (p.i != text.size()) ok = p.fail("trailing text");
    }
    if (!ok) {
        // The error pointer may be null; on success the string is not touched.
        if (error) *error = p.err;
        return false;
    }
    *out = std::move(v);
    return true;
}

bool json_read_file(const std::string &path, Json *out, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // An empty file opens normally and fails here with "at 0: expected value".
    return json_parse(ss.str(), out, error);
}

}  // namespace qmtest
