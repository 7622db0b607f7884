#include "util/number_reader.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit_in(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0' < base;
    if (base != 16) return false;
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// White space (when the rule skips it) and a sign (when it takes one): where the number proper
// begins.
size_t front(std::string_view t, const NumRule &rule, bool *negative) {
    size_t i = 0;
    if (rule.skip_space)
        while (i < t.size() && is_space(t[i])) ++i;
    *negative = false;
    if (rule.sign && i < t.size() && (t[i] == '+' || t[i] == '-')) {
        *negative = t[i] == '-';
        ++i;
    }
    return i;
}

bool only_space(std::string_view t, const NumRule &rule) {
    if (!rule.skip_space) return t.empty();
    for (char c : t)
        if (!is_space(c)) return false;
    return true;
}

// The power of the base (ten, or two for a hexadecimal float) of a number's first significant
// digit, near enough to tell a number too large for a double from one too small (both lie
// hundreds of powers away).
long long magnitude_exponent(std::string_view t, bool hex) {
    const int base = hex ? 16 : 10;
    const long long step = hex ? 4 : 1;  // powers of the exponent's base per digit
    size_t i = 0;
    long long e = 0;
    bool seen = false;
    while (i < t.size() && is_digit_in(t[i], base)) {
        if (t[i] != '0' || seen) {
            seen = true;
            e += step;
        }
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (!seen && i < t.size() && t[i] == '0') {
            e -= step;
            ++i;
        }
        while (i < t.size() && is_digit_in(t[i], base)) ++i;
    }
    const char mark = hex ? 'p' : 'e';
    if (i < t.size() && (t[i] == mark || t[i] == mark - 'a' + 'A')) {
        ++i;
        const bool minus = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        long long x = 0;
        const std::from_chars_result r = std::from_chars(t.data() + i, t.data() + t.size(), x, 10);
        if (r.ec == std::errc::result_out_of_range) x = 1LL << 40;
        e += minus ? -x : x;
    }
    return e;
}

// "inf" or "infinity" in any case at the front of t, as the C library's readers take them:
// the characters taken, 0 when neither is there.
size_t infinity_word(std::string_view t) {
    const auto is = [&](std::string_view word) {
        if (t.size() < word.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if ((t[k] | 0x20) != word[k]) return false;
        return true;
    };
    if (is("infinity")) return 8;
    return is("inf") ? 3 : 0;
}

NumScan finish(NumScan s, std::string_view t, const NumRule &rule) {
    if (s.status == NumStatus::ok && rule.text == NumText::whole && s.used < t.size())
        s.status = NumStatus::trailing;
    return s;
}

}  // namespace

NumScan num_scan_integer(std::string_view t, const NumRule &rule) {
    NumScan s;
    if (only_space(t, rule)) return s;  // empty
    size_t i = front(t, rule, &s.negative);
    int base = 10;
    if (rule.base == NumBase::hex) {
        base = 16;
        // "0x" with no hex digit after it reads as the number 0 followed by "x", as C reads it.
        if (rule.hex_prefix && i + 2 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') &&
            is_digit_in(t[i + 2], 16))
            i += 2;
    } else if (rule.base == NumBase::c_auto) {
        if (i + 2 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') && is_digit_in(t[i + 2], 16)) {
            base = 16;
            i += 2;
        } else if (i < t.size() && t[i] == '0') {
            base = 8;
        }
    }
    if (i >= t.size() || !is_digit_in(t[i], base)) {
        s.status = NumStatus::invalid;
        s.negative = false;
        return s;
    }
    const char *first = t.data() + i;
    const char *last = t.data() + t.size();
    unsigned long long v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v, base);
    s.overflow = r.ec == std::errc::result_out_of_range;
    s.magnitude = s.overflow ? ~u64{0} : static_cast<u64>(v);
    s.used = static_cast<size_t>(r.ptr - t.data());
    s.status = NumStatus::ok;
    return finish(s, t, rule);
}

NumScan num_scan_real(std::string_view t, const NumRule &rule) {
    NumScan s;
    if (only_space(t, rule)) return s;
    const size_t i = front(t, rule, &s.negative);
    const bool c_syntax = rule.base != NumBase::dec;
    const auto digit = [&](size_t k, int base) { return k < t.size() && is_digit_in(t[k], base); };
    if (c_syntax && rule.infinite_past_type) {
        if (const size_t n = infinity_word(t.substr(i)); n != 0) {
            s.real = s.negative ? -HUGE_VAL : HUGE_VAL;
            s.used = i + n;
            s.status = NumStatus::ok;
            return finish(s, t, rule);
        }
    }
    // C's hexadecimal float: "0x", then hexadecimal digits with an optional point and an
    // optional binary exponent. A "0x" without a digit after it is the number 0 and the text
    // "x...", as C reads it.
    size_t at = i;
    bool hex = false;
    if (c_syntax && i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') &&
        (digit(i + 2, 16) || (i + 2 < t.size() && t[i + 2] == '.' && digit(i + 3, 16)))) {
        hex = true;
        at = i + 2;
    }
    // Otherwise decimal text only: digits, or a point followed by a digit. This leaves out the
    // "inf" and "nan" that from_chars' general format would otherwise take: a NaN is never a
    // setting.
    if (!hex && !digit(i, 10) && !(i < t.size() && t[i] == '.' && digit(i + 1, 10))) {
        s.status = NumStatus::invalid;
        s.negative = false;
        return s;
    }
    const char *first = t.data() + at;
    const char *last = t.data() + t.size();
    double v = 0.0;
    const std::from_chars_result r =
        std::from_chars(first, last, v, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) {
        s.status = NumStatus::invalid;
        s.negative = false;
        return s;
    }
    s.used = static_cast<size_t>(r.ptr - t.data());
    if (r.ec == std::errc::result_out_of_range) {
        // Past double's range one way or the other, and from_chars leaves v alone: too large
        // reads as infinite (above every finite range), too small as 0.
        v = magnitude_exponent(std::string_view(first, static_cast<size_t>(r.ptr - first)), hex) > 0 ? HUGE_VAL : 0.0;
    }
    s.real = s.negative ? -v : v;
    s.status = NumStatus::ok;
    return finish(s, t, rule);
}

const char *num_status_text(NumStatus status) {
    switch (status) {
        case NumStatus::ok: return "";
        case NumStatus::empty: return "empty";
        case NumStatus::invalid: return "not a number";
        case NumStatus::trailing: return "followed by other text";
        case NumStatus::below: return "below the range";
        case NumStatus::above: return "above the range";
    }
    return "";
}
