// Bounded text output for the JSON reports that diagnostics format into a caller's buffer.
// Nothing is ever written past the buffer's size, the text stays NUL-terminated, and the
// count is what actually landed in the buffer, so a caller can append after it or send it.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

struct PsxJsonOut {
    char *buf;
    size_t size;
    size_t n = 0;

    PsxJsonOut(char *b, int sz) : buf(b), size(b && sz > 0 ? static_cast<size_t>(sz) : 0) {
        if (size) buf[0] = '\0';
    }
    // Bytes still free, the terminating NUL's byte included.
    size_t room() const { return size > n ? size - n : 0; }
    int length() const { return static_cast<int>(n); }

    // Appends the text, cut where the buffer ends.
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vput(fmt, ap);
        va_end(ap);
    }

    // Appends one list entry only while at least `reserve` bytes are free and the whole entry
    // fits leaving `keep` bytes for the text that closes the report. 0 when it was not written
    // (the caller then stops listing, so output is cut at entry boundaries).
    bool entry(size_t reserve, size_t keep, const char *fmt, ...) __attribute__((format(printf, 4, 5))) {
        if (room() < reserve) return false;
        char tmp[512];
        va_list ap;
        va_start(ap, fmt);
        const int len = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (len < 0 || static_cast<size_t>(len) >= sizeof tmp) return false;
        if (static_cast<size_t>(len) + keep >= room()) return false;
        put("%s", tmp);
        return true;
    }

private:
    void vput(const char *fmt, va_list ap) {
        const size_t r = room();
        if (r == 0) return;
        const int len = std::vsnprintf(buf + n, r, fmt, ap);
        if (len <= 0) return;
        n += static_cast<size_t>(len) < r ? static_cast<size_t>(len) : r - 1;
    }
};

// The case of the digits in a \u00XX escape: the debug server's own replies write upper case,
// the resident pack reports and the compiler status report lower case. Each report keeps its
// one form, so a reader that compares its text sees the same bytes from run to run.
enum class JsonHex { upper, lower };

// Writes the six-byte escape \u00XX of c into piece; returns 6.
inline size_t json_escape_u(unsigned char c, char *piece, JsonHex hex = JsonHex::upper) {
    const char *digits = hex == JsonHex::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    piece[0] = '\\';
    piece[1] = 'u';
    piece[2] = '0';
    piece[3] = '0';
    piece[4] = digits[c >> 4];
    piece[5] = digits[c & 15];
    return 6;
}

// The length (1 to 4) of the well-formed UTF-8 character that starts at p, n bytes being
// there; 0 when none starts there: a continuation byte, a lead byte of an overlong form, of a
// surrogate or of a code point past U+10FFFF, or a character cut short.
inline size_t utf8_char_length(const unsigned char *p, size_t n) {
    if (n == 0) return 0;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// The one way text goes into a JSON string. The next piece of the string's contents for the
// text at p (n bytes left, n > 0): a backslash before '"' and '\\', bytes 0 to 31 as \u00XX, a
// well-formed UTF-8 character as it is, and a byte that is no part of one as \u00XX of the
// byte (digits in the case asked for). Such a byte (a name in a legacy encoding, a cut
// character) keeps the text JSON and still shows which byte it was; U+FFFD would hide it, and
// two names that differ only there would read alike. Sets *used to the bytes taken from p and
// returns the piece's length (at most 6; piece holds 8 bytes). A piece is never cut: a text
// cut between pieces stays well-formed.
inline size_t json_escape_next(const unsigned char *p, size_t n, char *piece, size_t *used,
                               JsonHex hex = JsonHex::upper) {
    const unsigned char c = p[0];
    *used = 1;
    if (c == '"' || c == '\\') {
        piece[0] = '\\';
        piece[1] = static_cast<char>(c);
        return 2;
    }
    if (c < 0x20) return json_escape_u(c, piece, hex);
    const size_t len = utf8_char_length(p, n);
    if (len == 0) return json_escape_u(c, piece, hex);
    for (size_t i = 0; i < len; ++i) piece[i] = static_cast<char>(p[i]);
    *used = len;
    return len;
}

// Appends n bytes of text as JSON string contents (no quotes), piece by piece, stopping before
// the piece that would take the appended text past max bytes. Returns the bytes of text taken.
inline size_t json_append_escaped(std::string &out, const char *text, size_t n, size_t max = static_cast<size_t>(-1),
                                  JsonHex hex = JsonHex::upper) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t written = 0, i = 0;
    char piece[8];
    while (i < n) {
        size_t used = 0;
        const size_t len = json_escape_next(p + i, n - i, piece, &used, hex);
        if (len > max - written) break;
        out.append(piece, len);
        written += len;
        i += used;
    }
    return i;
}

// Appends text (null: empty) as a quoted JSON string.
inline void json_string(std::string &out, const char *text, JsonHex hex = JsonHex::upper) {
    out += '"';
    if (text) json_append_escaped(out, text, std::strlen(text), static_cast<size_t>(-1), hex);
    out += '"';
}
