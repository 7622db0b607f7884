/*
 * Builds report text in a caller's buffer through one cursor, pos. Numbers are formatted from the
 * last digit back in small stack arrays and go through put_n, which checks the room and writes the
 * terminator; hex_bytes does both itself, so long dumps need no scratch. escaped feeds put_n one
 * JSON piece at a time, so its text can end up partly copied. The UTC formatter stands apart and
 * writes straight to its own output array.
 */
#include "diag/report_text.h"

#include <cstring>

#include "util/json_out.h"

void ReportText::put_n(const char *s, size_t n) {
    // The extra byte keeps space for the terminator: with 3 bytes of room, 2 characters fit and 3
    // are dropped.
    if (n + 1 > room()) return;
    std::memcpy(buf + pos, s, n);
    pos += n;
    buf[pos] = '\0';
}

void ReportText::put(const char *s) { put_n(s, s ? std::strlen(s) : 0); }

void ReportText::u(u64 v) {
    char t[24];
    size_t i = sizeof t;
    do {
        t[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    put_n(t + i, sizeof t - i);
}

void ReportText::s(s64 v) {
    if (v >= 0) return u(static_cast<u64>(v));
    char t[24];
    size_t i = sizeof t;
    // Negating in unsigned arithmetic keeps the lowest s64 defined: its magnitude, 2 to the 63rd,
    // has no s64 form.
    u64 m = static_cast<u64>(0) - static_cast<u64>(v);
    do {
        t[--i] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    t[--i] = '-';
    put_n(t + i, sizeof t - i);
}

namespace {
const char kUpper[] = "0123456789ABCDEF";
const char kLower[] = "0123456789abcdef";

void fixed_hex(ReportText &t, u64 v, int digits, const char *set) {
    char b[2 + 16];
    b[0] = '0';
    b[1] = 'x';
    for (int i = digits - 1; i >= 0; --i) {
        b[2 + i] = set[v & 15];
        v >>= 4;
    }
    t.put_n(b, 2 + static_cast<size_t>(digits));
}
}  // namespace

void ReportText::hex8(u32 v) { fixed_hex(*this, v, 8, kUpper); }
void ReportText::hex4(u16 v) { fixed_hex(*this, v, 4, kUpper); }
void ReportText::ptr(uintptr_t v) { fixed_hex(*this, v, 16, kLower); }

void ReportText::hexu(u64 v) {
    // Zero still gets one digit, and stopping at 16 keeps the shift below 64 bits; 0x1F4 needs 3.
    int digits = 1;
    while (digits < 16 && (v >> (4 * digits)) != 0) ++digits;
    fixed_hex(*this, v, digits, kUpper);
}

void ReportText::hex_bytes(const u8 *p, size_t n) {
    if (2 * n + 1 > room()) return;
    for (size_t i = 0; i < n; ++i) {
        buf[pos++] = kLower[p[i] >> 4];
        buf[pos++] = kLower[p[i] & 15];
    }
    buf[pos] = '\0';
}

void ReportText::escaped(const char *s, size_t limit, unsigned low, bool drop) {
    if (!s) return;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    size_t left = std::strlen(s);
    size_t out = 0;
    while (left > 0) {
        const unsigned char c = *p;
        char piece[8];
        size_t n = 0, used = 1;
        if (c < low) {
            if (!drop) piece[n++] = ' ';
        } else {
            // Quotes, backslashes, UTF-8 characters and the bytes of none as every JSON
            // string of the program is written, so the file stays JSON whatever the text.
            n = json_escape_next(p, left, piece, &used);
        }
        p += used;
        left -= used;
        if (n == 0) continue;
        if (out + n >= limit) break;
        const size_t before = pos;
        put_n(piece, n);
        // put_n reports nothing, so an unmoved pos means the piece did not fit; going on could let
        // a shorter one land after a gap.
        if (pos == before) break;
        out += n;
    }
}

void ReportText::truncate(size_t p) {
    if (p < pos) {
        pos = p;
        buf[pos] = '\0';
    }
}

void report_format_utc(s64 t, char *out) {
    // Days since the epoch to a civil date (proleptic Gregorian calendar).
    s64 days = t / 86400;
    s64 secs = t % 86400;
    // Division rounds toward zero, so t = -1 gives day 0, second -1, corrected to day -1, second
    // 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Counts days from 1 March of year 0, so a leap day ends its year; day 146096 of an era gives
    // yoe 399, doy 365, mp 11, hence 29 February.
    days += 719468;
    const s64 era = (days >= 0 ? days : days - 146096) / 146097;
    const s64 doe = days - era * 146097;
    const s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const s64 mp = (5 * doy + 2) / 153;
    const s64 d = doy - (153 * mp + 2) / 5 + 1;
    const s64 m = mp < 10 ? mp + 3 : mp - 9;
    const s64 y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    const s64 parts[6] = {y, m, d, secs / 3600, secs / 60 % 60, secs % 60};
    const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
    size_t p = 0;
    for (int i = 0; i < 6; ++i) {
        const int width = i == 0 ? 4 : 2;
        s64 v = parts[i];
        for (int k = width - 1; k >= 0; --k) {
            out[p + static_cast<size_t>(k)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        p += static_cast<size_t>(width);
        out[p++] = seps[i];
    }
    out[p] = '\0';
}
