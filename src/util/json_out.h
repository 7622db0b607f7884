// Bounded text output for the JSON reports that diagnostics format into a caller's buffer.
// Nothing is ever written past the buffer's size, the text stays NUL-terminated, and the
// count is what actually landed in the buffer, so a caller can append after it or send it.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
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

// The escaped form of one byte inside a JSON string: a backslash before '"' and '\\', bytes 0
// to 31 as \u00XX (digits in the case asked for), every other byte unchanged. piece holds at
// least 6 bytes; returns the length.
inline size_t json_escape_byte(unsigned char c, char *piece, JsonHex hex = JsonHex::upper) {
    if (c == '"' || c == '\\') {
        piece[0] = '\\';
        piece[1] = static_cast<char>(c);
        return 2;
    }
    if (c < 0x20) return json_escape_u(c, piece, hex);
    piece[0] = static_cast<char>(c);
    return 1;
}

// Appends text (null: empty) as a quoted JSON string.
inline void json_string(std::string &out, const char *text, JsonHex hex = JsonHex::upper) {
    out += '"';
    char piece[8];
    for (const char *p = text ? text : ""; *p; ++p)
        out.append(piece, json_escape_byte(static_cast<unsigned char>(*p), piece, hex));
    out += '"';
}
