// Text building shared by the debug command families.
#include "util/debug_text.h"

#include <cstdarg>
#include <cstdio>

#include "util/json_out.h"

void debug_text_vappendf(std::string &out, const char *format, va_list ap) {
    char local[2048];
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs a copy taken beforehand.
    va_copy(again, ap);
    const int n = std::vsnprintf(local, sizeof local, format, ap);
    // 2047 characters fit beside the NUL; 2048 would be cut and take the second pass. A negative n
    // appends nothing.
    if (n >= 0 && static_cast<size_t>(n) < sizeof local) {
        out.append(local, static_cast<size_t>(n));
    } else if (n >= 0) {
        const size_t at = out.size();
        // The extra byte holds vsnprintf's NUL and is dropped afterwards: 3000 characters grow out
        // by 3001, then shrink it by one.
        out.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

void debug_text_appendf(std::string &out, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    debug_text_vappendf(out, format, ap);
    va_end(ap);
}

void debug_text_hex(std::string &out, const u8 *bytes, size_t n, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out.reserve(out.size() + n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
}

// The low test comes first, so v = 0 gives 1 even when hi is 0.
long debug_clamp_count(long v, long hi) { return v < 2 ? 1 : v > hi ? hi : v; }

void debug_text_json_escaped(std::string &out, const char *text, size_t max) {
    // Null text appends nothing.
    if (text) json_append_escaped(out, text, std::strlen(text), max);
}
