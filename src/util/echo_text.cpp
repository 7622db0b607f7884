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

std::string echo_value(std::string_view value, size_t max) {
    std::string shown;
    shown.reserve(value.size() < max ? value.size() : max);
    for (size_t i = 0; i < value.size(); ++i) {
        char piece[4];
        const size_t n = shown_byte(static_cast<unsigned char>(value[i]), piece);
        if (shown.size() + n > max) {
            // Cut at the start of a character: never inside an escape (whole pieces only) nor
            // inside a UTF-8 sequence (a byte that continues one drops what began it).
            if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) {
                while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
                if (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0xC0) shown.pop_back();
            }
            shown += "\xE2\x80\xA6";
            return shown;
        }
        shown.append(piece, n);
    }
    return shown;
}

std::string echo_value(const char *value, size_t max) {
    return value ? echo_value(std::string_view(value), max) : std::string("(null)");
}
