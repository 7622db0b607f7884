// Outside values as a log line echoes them: control characters escaped so that nothing can end
// the line or start one of its own, long values cut at a whole character with "…".
#include <gtest/gtest.h>

#include <string>

#include "util/echo_text.h"

TEST(EchoText, ControlCharactersAreEscapedAndNothingElseChanges) {
    struct Case {
        std::string in, shown;
    } cases[] = {
        {"fxaa", "fxaa"},
        {"x\nKESTRIX_DISPLAY renderer=forged", "x\\nKESTRIX_DISPLAY renderer=forged"},
        {"a\tb\rc", "a\\tb\\rc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"caf\xC3\xA9 \xE2\x80\x94 \\n", "caf\xC3\xA9 \xE2\x80\x94 \\n"},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(echo_value(c.in).str(), c.shown) << c.in;
    EXPECT_STREQ(echo_value(static_cast<const char *>(nullptr)).c_str(), "(null)");
    for (const Case &c : cases) EXPECT_EQ(echo_value(c.in).str().find('\n'), std::string::npos);
}

TEST(EchoText, ALongValueIsCutAtAWholeCharacter) {
    const std::string ellipsis = "\xE2\x80\xA6";
    // 256 bytes pass whole; one more is cut to 256 and the ellipsis.
    EXPECT_EQ(echo_value(std::string(256, 'a')).str(), std::string(256, 'a'));
    EXPECT_EQ(echo_value(std::string(257, 'a')).str(), std::string(256, 'a') + ellipsis);
    // 120 KB on one line becomes 256 bytes of it.
    EXPECT_EQ(echo_value(std::string(120 * 1024, 'v')).str().size(), 256 + ellipsis.size());
    // An escape that would cross the limit is left out whole.
    EXPECT_EQ(echo_value(std::string(254, 'a') + "\n").str(), std::string(254, 'a') + "\\n");
    EXPECT_EQ(echo_value(std::string(255, 'a') + "\nz").str(), std::string(255, 'a') + ellipsis);
    EXPECT_EQ(echo_value(std::string(253, 'a') + "\x01z").str(), std::string(253, 'a') + ellipsis);
    // A UTF-8 character that would cross it too: never half of one.
    EXPECT_EQ(echo_value(std::string(255, 'a') + "\xC3\xA9z").str(), std::string(255, 'a') + ellipsis);
    EXPECT_EQ(echo_value(std::string(254, 'a') + "\xC3\xA9z").str(), std::string(254, 'a') + "\xC3\xA9" + ellipsis);
    // Paths have the system's limit instead: 600 bytes pass, 5000 do not.
    EXPECT_EQ(echo_path(std::string(600, 'p')).str(), std::string(600, 'p'));
    EXPECT_EQ(echo_path(std::string(5000, 'p')).str(), std::string(kEchoPathMax, 'p') + ellipsis);
}

// Written into a buffer of the caller's (as the echoes themselves are, on the stack): the same
// text, cut sooner when the buffer is smaller than the limit.
TEST(EchoText, IntoABufferAllocatesNothingAndFits) {
    char big[kEchoValueMax + 8];
    EXPECT_STREQ(echo_value_into(big, sizeof big, "a\nb"), "a\\nb");
    char small[10];  // 6 shown bytes, the ellipsis and the NUL
    EXPECT_STREQ(echo_value_into(small, sizeof small, "abcdefghij"), "abcdef\xE2\x80\xA6");
    EXPECT_STREQ(echo_value_into(small, sizeof small, "abcdef"), "abcdef");
    EXPECT_STREQ(echo_value_into(small, sizeof small, "abcde\n"), "abcde\xE2\x80\xA6");
}
