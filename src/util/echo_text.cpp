#include "util/echo_text.h"

namespace {

// The shown form of one byte: its escape, or the byte itself (n = 1).
size_t shown_byte(unsigned char c, char (&out)[4]) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '\n':
            out[0] = '\\', out[1] = 'n';
            return 2;
        case '\t':
            out[0] = '\\', out[1] = 't';
            return 2;
        case '\r':
            out[0] = '\\', out[1] = 'r';
            return 2;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) {
        out[0] = '\\', out[1] = 'x', out[2] = kHex[c >> 4], out[3] = kHex[c & 15];
        return 4;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

}  // namespace

const char *echo_value_into(char *out, size_t size, std::string_view value, size_t max) {
    static constexpr char kEllipsis[] = "\xE2\x80\xA6";
    if (!out || size == 0) return out;
    // Room for the ellipsis and the NUL after the shown bytes.
    if (size < sizeof kEllipsis) {
        out[0] = '\0';
        return out;
    }
    if (max > size - sizeof kEllipsis) max = size - sizeof kEllipsis;
    size_t n = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char piece[4];
        const size_t len = shown_byte(static_cast<unsigned char>(value[i]), piece);
        if (n + len > max) {
            // Cut at the start of a character: never inside an escape (whole pieces only) nor
            // inside a UTF-8 sequence (a byte that continues one drops what began it).
            if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) {
                while (n > 0 && (static_cast<unsigned char>(out[n - 1]) & 0xC0) == 0x80) --n;
                if (n > 0 && (static_cast<unsigned char>(out[n - 1]) & 0xC0) == 0xC0) --n;
            }
            for (const char c : std::string_view(kEllipsis)) out[n++] = c;
            break;
        }
        for (size_t k = 0; k < len; ++k) out[n++] = piece[k];
    }
    out[n] = '\0';
    return out;
}
