// The one reader of numbers that come from outside the program: the environment, the command
// line, debug requests, settings, preset and ini text, mod option values. Each of those sites
// has its own rule for the base, for text after the number, for the range and for what lies
// outside it; the rule is stated at the site through NumRule and the answer's status, and the
// reading itself (sign, prefix, digits, overflow) happens here, once. A number never wraps
// into another value on the way: a magnitude too large for the type is reported as above or
// below the range, with the nearest end as its value, and the site chooses to refuse it, hold
// it at that end, or take its fallback.
//
// Digits are read with std::from_chars: no locale, no errno, no allocation.
#pragma once
#include <cstddef>
#include <limits>
#include <string_view>
#include <type_traits>

#include "util/types.h"

// How the digits are written. A "0x" with no hexadecimal digit after it is read as C reads it in
// every base: the number 0, then the text "x...".
//
// A floating-point type takes decimal text only (digits, a point, an exponent) with dec, and the
// C library's syntax of a real (strtod's, strtof's, atof's) with any other base: decimal, or a
// hexadecimal float after "0x" ("0x1p1" is 2, "0x1.8" is 1.5).
enum class NumBase : u8 {
    dec,     // 0-9
    hex,     // 0-9, a-f, A-F, after an optional "0x" or "0X" (NumRule::hex_prefix)
    c_auto,  // C's automatic prefix: "0x" hexadecimal, a leading "0" octal, otherwise decimal
};

// What may follow the number.
enum class NumText : u8 {
    whole,    // nothing: text after the number makes the answer NumStatus::trailing
    leading,  // anything: the number is read from the front and the rest ignored
};

struct NumRule {
    NumBase base = NumBase::dec;
    NumText text = NumText::whole;
    // White space before the sign is passed over, as the C library's readers do.
    bool skip_space = false;
    // With NumBase::hex, an optional "0x" before the digits.
    bool hex_prefix = true;
    // Unsigned types: "-N" is N negated modulo 2^bits, the C library's reading that some
    // protocols record ("-4" into 32 bits is 0xFFFFFFFC). A magnitude past the type is still
    // above the range. Without it a negative number is below the range.
    bool wrap_negative = false;
    // Floating-point types: a number past the type's finite range reads as an infinity of its
    // sign (still reported above or below), as the C library's strtod, strtof and atof answer
    // it, where a site keeps that answer; with the C syntax (a base other than dec) so do the
    // words "inf" and "infinity" in any case. Without it the nearest end of the range, and
    // those words are no number. "nan" is never a number: no setting is ever NaN.
    bool infinite_past_type = false;
    // A "+" or "-" before the digits. Without it the number is digits only, and text that
    // begins with a sign holds none (NumStatus::invalid).
    bool sign = true;
};

enum class NumStatus : u8 {
    ok,        // a number within the range
    empty,     // no text at all (null, "", or only white space when it is skipped)
    invalid,   // no digits where the number begins ("abc", "-", ".")
    trailing,  // a number followed by other text, where the whole text must be the number
    below,     // a number under the range's low end (value: the low end)
    above,     // a number over the range's high end (value: the high end)
};

template <class T>
struct NumRead {
    // ok, below, above: the number held within the range. empty, invalid, trailing: 0 (or the
    // number read before the trailing text, within the range, for a site that wants it).
    T value{};
    NumStatus status = NumStatus::empty;
    // Characters taken by the number (white space, sign and prefix included); 0 when none was.
    size_t used = 0;

    bool ok() const { return status == NumStatus::ok; }
    // A number was read, in range or not.
    bool is_number() const {
        return status == NumStatus::ok || status == NumStatus::below || status == NumStatus::above;
    }
    bool out_of_range() const { return status == NumStatus::below || status == NumStatus::above; }
};

// What the reader found in the text before any type or range is applied.
struct NumScan {
    NumStatus status = NumStatus::empty;  // ok, empty, invalid or trailing
    bool negative = false;
    bool overflow = false;  // the magnitude does not fit 64 bits
    u64 magnitude = 0;
    double real = 0.0;      // floating-point reads: the value (infinite past double's range)
    size_t used = 0;
};

NumScan num_scan_integer(std::string_view text, const NumRule &rule);
NumScan num_scan_real(std::string_view text, const NumRule &rule);

// A short name of a status for a site's line ("empty", "not a number", "followed by other
// text", "below the range", "above the range"); "" for ok.
const char *num_status_text(NumStatus status);

namespace num_detail {

// A number outside the range: the value put in its place, and the side it fell on (a text
// already followed by other text keeps saying so).
template <class T>
NumRead<T> outside(NumRead<T> r, T value, NumStatus side) {
    r.value = value;
    if (r.status == NumStatus::ok) r.status = side;
    return r;
}

template <class T>
NumRead<T> held(NumRead<T> r, T lo, T hi) {
    if (r.value < lo) return outside(r, lo, NumStatus::below);
    if (r.value > hi) return outside(r, hi, NumStatus::above);
    return r;
}

template <class T>
NumRead<T> integer(const NumScan &s, const NumRule &rule, T lo, T hi) {
    NumRead<T> r;
    r.status = s.status;
    r.used = s.used;
    if (s.status != NumStatus::ok && s.status != NumStatus::trailing) return r;
    constexpr u64 kMax = static_cast<u64>(std::numeric_limits<T>::max());
    if constexpr (std::is_signed_v<T>) {
        if (!s.negative) {
            if (s.overflow || s.magnitude > kMax) return outside(r, hi, NumStatus::above);
            r.value = static_cast<T>(s.magnitude);
        } else {
            if (s.overflow || s.magnitude > kMax + 1) return outside(r, lo, NumStatus::below);
            r.value = static_cast<T>(0 - s.magnitude);  // modular, and exact for kMax + 1
        }
    } else {
        if (s.overflow || s.magnitude > kMax) return outside(r, hi, NumStatus::above);
        if (s.negative && s.magnitude != 0) {
            if (!rule.wrap_negative) return outside(r, lo, NumStatus::below);
            r.value = static_cast<T>(static_cast<T>(0) - static_cast<T>(s.magnitude));
        } else {
            r.value = static_cast<T>(s.magnitude);
        }
    }
    return held(r, lo, hi);
}

template <class T>
NumRead<T> real(const NumScan &s, const NumRule &rule, T lo, T hi) {
    NumRead<T> r;
    r.status = s.status;
    r.used = s.used;
    if (s.status != NumStatus::ok && s.status != NumStatus::trailing) return r;
    constexpr double kFinite = static_cast<double>(std::numeric_limits<T>::max());
    if (s.real < static_cast<double>(lo))
        return outside(r, rule.infinite_past_type && s.real < -kFinite ? -std::numeric_limits<T>::infinity() : lo,
                       NumStatus::below);
    if (s.real > static_cast<double>(hi))
        return outside(r, rule.infinite_past_type && s.real > kFinite ? std::numeric_limits<T>::infinity() : hi,
                       NumStatus::above);
    r.value = static_cast<T>(s.real);
    return r;
}

}  // namespace num_detail

// Reads text as a T within [lo, hi] by rule. A floating-point T reads the text its rule's base
// names (see NumBase); "inf" and "nan" are no number unless the rule keeps infinities.
template <class T>
NumRead<T> num_read(std::string_view text, const NumRule &rule = {},
                    T lo = std::numeric_limits<T>::lowest(), T hi = std::numeric_limits<T>::max()) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "a number type");
    if constexpr (std::is_floating_point_v<T>) {
        return num_detail::real<T>(num_scan_real(text, rule), rule, lo, hi);
    } else {
        return num_detail::integer<T>(num_scan_integer(text, rule), rule, lo, hi);
    }
}

// The same from a C string; null reads as empty.
template <class T>
NumRead<T> num_read(const char *text, const NumRule &rule = {},
                    T lo = std::numeric_limits<T>::lowest(), T hi = std::numeric_limits<T>::max()) {
    return num_read<T>(text ? std::string_view(text) : std::string_view(), rule, lo, hi);
}

// The number when it is one within [lo, hi]; `fallback` for anything else (empty, not a number,
// trailing text where the rule wants the whole, outside the range). The text is a string view or
// a C string (null reads as empty), as for num_read.
template <class T, class Text>
T num_or(const Text &text, const NumRule &rule, T fallback, T lo = std::numeric_limits<T>::lowest(),
         T hi = std::numeric_limits<T>::max()) {
    const NumRead<T> r = num_read<T>(text, rule, lo, hi);
    return r.ok() ? r.value : fallback;
}

// The number held at the nearest end of [lo, hi]; `fallback` when the text holds no number
// (empty, not a number, trailing text where the rule wants the whole).
template <class T, class Text>
T num_saturate(const Text &text, const NumRule &rule, T fallback, T lo = std::numeric_limits<T>::lowest(),
               T hi = std::numeric_limits<T>::max()) {
    const NumRead<T> r = num_read<T>(text, rule, lo, hi);
    return r.is_number() ? r.value : fallback;
}

// Rules that many sites share.
inline constexpr NumRule kNumDec{};
inline constexpr NumRule kNumHex{NumBase::hex};
inline constexpr NumRule kNumAuto{NumBase::c_auto};
inline constexpr NumRule kNumDecLeading{NumBase::dec, NumText::leading};
inline constexpr NumRule kNumAutoLeading{NumBase::c_auto, NumText::leading};
// Bare hexadecimal digits, as files, names and keys write them: no sign, no "0x", no blanks.
inline constexpr NumRule kNumBareHex{.base = NumBase::hex, .hex_prefix = false, .sign = false};
inline constexpr NumRule kNumBareHexLeading{
    .base = NumBase::hex, .text = NumText::leading, .hex_prefix = false, .sign = false};
// The C library's readings: white space passed over, then a leading number, the rest ignored.
// kNumCDec is atoi's, atol's and strtol's in base 10, kNumCAuto strtol's in base 0, and
// kNumCUnsigned strtoul's in base 0, where "-N" is N negated in the unsigned type.
inline constexpr NumRule kNumCDec{.base = NumBase::dec, .text = NumText::leading, .skip_space = true};
inline constexpr NumRule kNumCAuto{.base = NumBase::c_auto, .text = NumText::leading, .skip_space = true};
inline constexpr NumRule kNumCUnsigned{
    .base = NumBase::c_auto, .text = NumText::leading, .skip_space = true, .wrap_negative = true};
// A real as strtod, strtof and atof read it: white space passed over, a leading decimal or
// hexadecimal float, the rest ignored. A site that keeps C's infinities adds infinite_past_type.
inline constexpr NumRule kNumCReal = kNumCAuto;
