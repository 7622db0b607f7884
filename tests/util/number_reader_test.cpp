// The reader of outside numbers, one table per rule: each row is a text as a user could write
// it and what the rule must make of it. The ends of each type's range, one past each end, 2^31,
// 2^32, 2^63 and 2^64 are where a reader that narrows or wraps goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "util/number_reader.h"

namespace {

using S = NumStatus;

// One row of a table: a text and the three results num_read must give for it. Rows are filled by
// position, so the order of the fields is the order inside the braces.
template <class T>
struct Row {
    // May be null: a table uses nullptr to ask for the same answer as an empty text.
    const char *text;
    S status;
    // Checked for failures too: the nearer end of the range for above and below, what was read
    // before the stop for trailing, and zero in the rows for empty and invalid.
    T value;
    // Characters taken from the start of the text, with skipped space, sign and prefix counted:
    // "-0x10" gives 5. Digits past an overflow count as well, while empty and invalid rows expect
    // 0.
    size_t used;
};

// T has to be named at the call, because the nested braces carry no type to deduce it from. The
// default lower end is lowest() and not min(): for a floating type min() is the smallest positive
// normal value, which would put -0.25 out of range.
template <class T>
void check(const NumRule &rule, std::initializer_list<Row<T>> rows, T lo = std::numeric_limits<T>::lowest(),
           T hi = std::numeric_limits<T>::max()) {
    for (const Row<T> &row : rows) {
        // The three checks below sit on the same lines for each row, so without this trace a
        // failure would not tell which text caused it. The null test is needed because a
        // std::string cannot be built from a null pointer.
        SCOPED_TRACE(std::string("text \"") + (row.text ? row.text : "(null)") + "\"");
        const NumRead<T> r = num_read<T>(row.text, rule, lo, hi);
        EXPECT_EQ(r.status, row.status) << num_status_text(r.status);
        // This compares exactly for floating types too, so an expected real has to be the very
        // value the reader rounds to.
        EXPECT_EQ(r.value, row.value);
        EXPECT_EQ(r.used, row.used);
    }
}

TEST(NumberReader, UnsignedThirtyTwoBitDecimalWholeText) {
    // Invalid means no digit stood where the number had to start; trailing means a number was read
    // and text was left over. "0x" is therefore the digit 0 with an x after it, one character
    // used. The range is judged by value and not by the sign: "-0" fits an unsigned type, "-1"
    // does not.
    check<u32>(kNumDec, {
                            {"0", S::ok, 0, 1},
                            {"4294967295", S::ok, 0xFFFFFFFFu, 10},
                            {"4294967296", S::above, 0xFFFFFFFFu, 10},  // 2^32 never becomes 0
                            {"4294967297", S::above, 0xFFFFFFFFu, 10},  // nor 1
                            {"2147483648", S::ok, 0x80000000u, 10},
                            {"9223372036854775808", S::above, 0xFFFFFFFFu, 19},
                            {"18446744073709551616", S::above, 0xFFFFFFFFu, 20},  // 2^64
                            {"99999999999999999999999", S::above, 0xFFFFFFFFu, 23},
                            {"-1", S::below, 0, 2},
                            {"-0", S::ok, 0, 2},
                            {"+7", S::ok, 7, 2},
                            {"", S::empty, 0, 0},
                            {nullptr, S::empty, 0, 0},
                            {" 5", S::invalid, 0, 0},
                            {"abc", S::invalid, 0, 0},
                            {"-", S::invalid, 0, 0},
                            {"0x", S::trailing, 0, 1},
                            {"0x10", S::trailing, 0, 1},
                            {"12abc", S::trailing, 12, 2},
                            {"12 ", S::trailing, 12, 2},
                        });
}

TEST(NumberReader, SignedThirtyTwoBitDecimal) {
    // The negative side reaches one further than the positive, so 2147483648 is accepted only with
    // a minus. The low 64 bits of 2^64 are all zero, so a sum that wrapped in 64 bits would take
    // the row with -18446744073709551616 for an ordinary 0.
    check<s32>(kNumDec, {
                            {"2147483647", S::ok, INT32_MAX, 10},
                            {"2147483648", S::above, INT32_MAX, 10},
                            {"-2147483648", S::ok, INT32_MIN, 11},
                            {"-2147483649", S::below, INT32_MIN, 11},
                            {"4294967297", S::above, INT32_MAX, 10},
                            {"-18446744073709551616", S::below, INT32_MIN, 21},
                            {"-7", S::ok, -7, 2},
                        });
}

TEST(NumberReader, SixtyFourBitEnds) {
    // In the widest type an overflow has to be noticed before the last digit goes in:
    // 1844674407370955161 times 10 plus 5 just fits, and plus 6 would wrap to 0.
    check<u64>(kNumDec, {
                            {"18446744073709551615", S::ok, ~u64{0}, 20},
                            {"18446744073709551616", S::above, ~u64{0}, 20},
                            {"9223372036854775808", S::ok, u64{1} << 63, 19},
                        });
    // INT64_MIN has no positive counterpart in s64, so its magnitude of 2^63 cannot be formed as a
    // positive s64 and then negated.
    check<s64>(kNumDec, {
                            {"9223372036854775807", S::ok, INT64_MAX, 19},
                            {"9223372036854775808", S::above, INT64_MAX, 19},
                            {"-9223372036854775808", S::ok, INT64_MIN, 20},
                            {"-9223372036854775809", S::below, INT64_MIN, 20},
                        });
}

// Both 4294967297 and -4294967295 are 1 modulo 2^32, which lies inside 1 to 256. A reader that
// narrowed to int before testing the range would report them as ok.
TEST(NumberReader, ARangeOfTheSitesOwn) {
    // A setting of 1 to 256: both ends are taken, one past each end is reported with the end
    // it lies beyond, so a site can refuse it or hold it there.
    check<int>(kNumDec, {
                            {"1", S::ok, 1, 1},
                            {"256", S::ok, 256, 3},
                            {"0", S::below, 1, 1},
                            {"257", S::above, 256, 3},
                            {"4294967297", S::above, 256, 10},
                            {"-4294967295", S::below, 1, 11},
                        },
               1, 256);
}

TEST(NumberReader, HexadecimalWithAndWithoutPrefix) {
    // The prefix is optional, may be in either case and counts as used: "ff" takes 2 characters,
    // "0xFF" takes 4. It is a prefix only when a hexadecimal digit follows; in "0xg" the reading
    // falls back to the 0 and stops at the x.
    check<u32>(kNumHex, {
                            {"ff", S::ok, 0xFF, 2},
                            {"0xFF", S::ok, 0xFF, 4},
                            {"0XfF", S::ok, 0xFF, 4},
                            {"FFFFFFFF", S::ok, 0xFFFFFFFFu, 8},
                            {"100000000", S::above, 0xFFFFFFFFu, 9},
                            {"0x180010000", S::above, 0xFFFFFFFFu, 11},  // never its low word 0x00010000
                            {"0x", S::trailing, 0, 1},
                            {"0xg", S::trailing, 0, 1},
                            {"g", S::invalid, 0, 0},
                        });
    NumRule bare = kNumHex;
    bare.hex_prefix = false;
    // Turning the prefix off does not change the base: "10" is still 16, while "0x10" ends after
    // its first 0.
    check<u32>(bare, {{"0x10", S::trailing, 0, 1}, {"10", S::ok, 16, 2}});
}

TEST(NumberReader, CsAutomaticPrefix) {
    // The text picks the base: 0x for hexadecimal, a leading 0 for octal, otherwise decimal. So
    // "010" is 8, and "08" stops after the 0 because 8 is no octal digit. The sign stands before
    // the prefix: "-0x10" is -16, which is held at 0 with all 5 characters used.
    check<u32>(kNumAuto, {
                             {"0x10", S::ok, 16, 4},
                             {"010", S::ok, 8, 3},
                             {"10", S::ok, 10, 2},
                             {"0", S::ok, 0, 1},
                             {"08", S::trailing, 0, 1},
                             {"0x", S::trailing, 0, 1},
                             {"0x100000000", S::above, 0xFFFFFFFFu, 11},
                             {"-0x10", S::below, 0, 5},
                         });
}

TEST(NumberReader, LeadingNumberIgnoresTheRest) {
    // Text after the number no longer changes the status, and used tells a caller where that text
    // begins. The number must still come first, and a value out of range is still reported when
    // other text follows it.
    check<int>(kNumDecLeading, {
                                   {"12abc", S::ok, 12, 2},
                                   {"12", S::ok, 12, 2},
                                   {"x12", S::invalid, 0, 0},
                                   {"99999999999x", S::above, INT32_MAX, 11},
                               });
    // Reading ends at the comma after 10 characters, so the second number, which is past 32 bits,
    // has no effect on the result. The bare "0x" is trailing under kNumAuto but ok here, with the
    // same value and count.
    check<u32>(kNumAutoLeading, {{"0x80000000,0x100000000", S::ok, 0x80000000u, 10}, {"0x", S::ok, 0, 1}});
}

TEST(NumberReader, SpaceBeforeTheNumberWhenTheRuleSkipsIt) {
    NumRule r = kNumDec;
    r.skip_space = true;
    // Skipped space is counted, so "  42" uses 4, and a tab is space as well. Space alone is empty
    // with nothing used, not invalid. The rule covers only the front: a space after the number is
    // still trailing.
    check<int>(r, {{"  42", S::ok, 42, 4}, {"\t-3", S::ok, -3, 3}, {"   ", S::empty, 0, 0}, {"42 ", S::trailing, 42, 2}});
}

TEST(NumberReader, DigitsOnlyWhenTheRuleTakesNoSign) {
    NumRule r = kNumDec;
    r.sign = false;
    // A sign the rule does not take is simply no digit, so the text is invalid from its first
    // character. That holds even for "-0", whose value would fit.
    check<u32>(r, {{"42", S::ok, 42, 2}, {"+42", S::invalid, 0, 0}, {"-42", S::invalid, 0, 0}, {"-0", S::invalid, 0, 0}});
    NumRule h = kNumHex;
    h.sign = false;
    h.hex_prefix = false;
    check<u32>(h, {{"1f", S::ok, 0x1F, 2}, {"-1", S::invalid, 0, 0}});
    // The same flag governs the floating types.
    check<double>(r, {{"1.5", S::ok, 1.5, 3}, {"+1.5", S::invalid, 0.0, 0}});
}

TEST(NumberReader, NegativeWrapsModuloTheTypeOnlyWhenAsked) {
    NumRule r = kNumAuto;
    r.wrap_negative = true;
    // Only the magnitude is tested against the type, then the value is taken modulo 2^32: -4
    // becomes 4294967296 - 4, or 0xFFFFFFFC, and -4294967295 becomes 1. A magnitude that does not
    // fit is reported as above with the upper end, although the text is negative.
    check<u32>(r, {
                      {"-4", S::ok, 0xFFFFFFFCu, 2},
                      {"-0x1", S::ok, 0xFFFFFFFFu, 4},
                      {"-4294967295", S::ok, 1, 11},
                      {"-4294967296", S::above, 0xFFFFFFFFu, 11},  // a magnitude past 32 bits
                  });
}

TEST(NumberReader, FloatingPoint) {
    // Too large is out of range, but too small is ok and rounds to 0. The long row writes 1e-327
    // without an exponent, under half the smallest double, and all its 329 characters must be
    // used. A decimal rule takes no hexadecimal float, so "0x1p3" stops at the x.
    check<double>(kNumDec, {
                               {"1.5", S::ok, 1.5, 3},
                               {"-0.25", S::ok, -0.25, 5},
                               {".5", S::ok, 0.5, 2},
                               {"2e3", S::ok, 2000.0, 3},
                               {"1e400", S::above, std::numeric_limits<double>::max(), 5},
                               {"-1e400", S::below, std::numeric_limits<double>::lowest(), 6},
                               {"1e-400", S::ok, 0.0, 6},
                               {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                "0000000000000000000000000000000000000000000000000000000000000000000000000000000001",
                                S::ok, 0.0, 329},
                               {"inf", S::invalid, 0.0, 0},
                               {"nan", S::invalid, 0.0, 0},
                               {"0x1p3", S::trailing, 0.0, 1},
                               {"1.5x", S::trailing, 1.5, 3},
                               {"", S::empty, 0.0, 0},
                               {".", S::invalid, 0.0, 0},
                           });
    // 1e39 is past float itself, whose largest value is about 3.4e38, yet the answer is the site's
    // own end, 2.0.
    check<float>(kNumDec, {{"0.5", S::ok, 0.5f, 3}, {"1e39", S::above, 2.0f, 4}, {"-3", S::below, 0.0f, 2}}, 0.0f, 2.0f);
}

TEST(NumberReader, InfinityPastTheTypeWhenAsked) {
    // The C library's answer past a floating type's range: an infinity of the number's sign.
    // Within the type, the site's range still holds the number at its ends.
    NumRule r = kNumDecLeading;
    r.infinite_past_type = true;
    const float inf = std::numeric_limits<float>::infinity();
    // 3e38 still fits a float, so it is held at 2.0, while 1e39 does not and becomes an infinity
    // outside the site's range. Both are reported as above; only the value tells them apart.
    check<float>(r, {{"1e39", S::above, inf, 4}, {"-1e400", S::below, -inf, 6}, {"5", S::above, 2.0f, 1},
                     {"3e38", S::above, 2.0f, 4}, {"1.5x", S::ok, 1.5f, 3}},
                 0.0f, 2.0f);
    check<double>(r, {{"1e400", S::above, std::numeric_limits<double>::infinity(), 5}, {"1e300", S::ok, 1e300, 5}});
}

TEST(NumberReader, RealsAsTheCLibraryReadsThem) {
    // strtod's syntax: decimal, or a hexadecimal float after "0x" (hexadecimal digits, an
    // optional point, an optional binary exponent); a "0x" with no digit after it is 0 and text.
    const double dmax = std::numeric_limits<double>::max();
    // Traced by hand: "0X1.8" is 1 + 8/16 = 1.5, and "0x.8p1" is 0.5 times 2 = 1. A p without
    // digits is left in the text, so "0x1p" uses 3 characters. 2^1024 is just past the largest
    // double; 2^-1080 is under the smallest, 2^-1074, and reads as 0.
    check<double>(kNumCReal, {
                                 {"0x1p1", S::ok, 2.0, 5},
                                 {"0X1.8", S::ok, 1.5, 5},
                                 {" -0x10", S::ok, -16.0, 6},
                                 {"0x.8p1", S::ok, 1.0, 6},
                                 {"0x1P-2", S::ok, 0.25, 6},
                                 {"0x1p", S::ok, 1.0, 3},
                                 {"0x", S::ok, 0.0, 1},
                                 {"0xg", S::ok, 0.0, 1},
                                 {"2x", S::ok, 2.0, 1},
                                 {"1.5e1", S::ok, 15.0, 5},
                                 {"0x1p1024", S::above, dmax, 8},
                                 {"-0x1p1024", S::below, -dmax, 9},
                                 {"0x1p-1080", S::ok, 0.0, 9},
                                 {"1e400", S::above, dmax, 5},
                                 // Without the site keeping C's infinities the words are no number,
                                 // and a NaN is never one.
                                 {"inf", S::invalid, 0.0, 0},
                                 {"nan", S::invalid, 0.0, 0},
                                 {"-nan", S::invalid, 0.0, 0},
                                 {"", S::empty, 0.0, 0},
                                 {"x", S::invalid, 0.0, 0},
                             });
    check<float>(kNumCReal, {{"0x1p1", S::ok, 2.0f, 5}, {"0x1p3", S::above, 4.0f, 5}}, 0.0f, 4.0f);
    // Where the site keeps C's infinities: "inf" and "infinity" in any case, as a number past the
    // type does.
    NumRule r = kNumCReal;
    r.infinite_past_type = true;
    const double inf = std::numeric_limits<double>::infinity();
    // An infinity is reported as above or below, not as ok, even when it was written as a word.
    // The longest word that matches is taken: "INFINITE" is "INF" with 3 characters used and the
    // rest left over, while "in" matches nothing.
    check<double>(r, {
                         {"inf", S::above, inf, 3},
                         {"-Infinity", S::below, -inf, 9},
                         {"INFINITE", S::above, inf, 3},
                         {"in", S::invalid, 0.0, 0},
                         {"nan", S::invalid, 0.0, 0},
                         {"0x1p1024", S::above, inf, 8},
                         {"0x1p1", S::ok, 2.0, 5},
                     });
    check<float>(r, {{"1e39", S::above, std::numeric_limits<float>::infinity(), 4}, {"Inf", S::above,
                     std::numeric_limits<float>::infinity(), 3}});
    // A decimal rule keeps only the numbers past the type: the words stay no number there.
    NumRule d = kNumDecLeading;
    d.infinite_past_type = true;
    check<double>(d, {{"inf", S::invalid, 0.0, 0}, {"0x1p1", S::ok, 0.0, 1}});
}

TEST(NumberReader, FallbackAndSaturationHelpers) {
    // num_or gives the fallback for a number out of range as well as for no number. The fallback
    // -1 lies outside 0 to 255, so it cannot be mistaken for a value that was read.
    EXPECT_EQ(num_or<int>("300", kNumDec, -1, 0, 255), -1);
    EXPECT_EQ(num_or<int>("", kNumDec, -1, 0, 255), -1);
    EXPECT_EQ(num_or<int>("25", kNumDec, -1, 0, 255), 25);
    // num_saturate keeps the nearer end for a number out of range and falls back only when the
    // text is not a whole number: "3x" gives -1, not 3.
    EXPECT_EQ(num_saturate<int>("300", kNumDec, -1, 0, 255), 255);
    EXPECT_EQ(num_saturate<int>("-300", kNumDec, -1, 0, 255), 0);
    EXPECT_EQ(num_saturate<int>("3x", kNumDec, -1, 0, 255), -1);
    EXPECT_EQ(num_saturate<u32>(static_cast<const char *>(nullptr), kNumDec, 9u), 9u);
}

}  // namespace
