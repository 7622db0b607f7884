// The shared value rules of the mod package layer, as tables of accepted and refused texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "mods/package/value_rules.h"
#include "odd_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

TEST(ModValueRules, Ids) {
    // 90 letters and 6 more characters make 96, the longest id accepted; one more letter is
    // refused below. The tail also covers digits, dash, dot and underscore.
    const std::string id96 = std::string(90, 'a') + "0-._z9";
    for (const std::string &ok : {std::string("a"), id96, std::string("a..b"), std::string("-_"), std::string("0123"),
                                  std::string("-a"), std::string("a_")}) {
        EXPECT_TRUE(valid_mod_id(ok)) << ok;
    }
    // A dot is refused at either end but may repeat in the middle, while a dash or underscore may
    // stand at an end. Upper case, spaces and slashes are refused.
    for (const std::string &bad : {std::string(""), id96 + "a", std::string(".a"), std::string("a."), std::string("A"),
                                   std::string("a b"), std::string("a/b")}) {
        EXPECT_FALSE(valid_mod_id(bad)) << bad;
    }
}

TEST(ModValueRules, SemanticVersions) {
    struct Row {
        const char *text;
        bool valid;
        const char *prerelease;
    };
    // Leading zeros pass, and a bare trailing dash gives an empty prerelease. A plus is taken only
    // after a dash: "1.2.3-rc+5" has the prerelease "rc+5", while "1.2.3+5" is refused. The text
    // after the first dash is reported even for an invalid version, as "1-2.3.4" shows.
    const Row rows[] = {
        {"1.2.3", true, ""},        {"0.0.0", true, ""},           {"01.2.3", true, ""},
        {"1.2.3-", true, ""},       {"1.2.3-rc.1-x", true, "rc.1-x"}, {"1.2.3-rc+5", true, "rc+5"},
        {"1.2", false, ""},         {"1.2.3.4", false, ""},        {"1.2.3.", false, ""},
        {"1..3", false, ""},        {"v1.2.3", false, ""},         {" 1.2.3", false, ""},
        {"1.2.3+5", false, ""},     {"12345678901234567890.0.0", false, ""}, {"1-2.3.4", false, "2.3.4"},
        {"", false, ""},
        // Each number must fit a signed 64-bit integer, also where ten times it wraps in 64 bits
        // to a small value (2^64 + 4 and 2^64 would read 4 and 0).
        {"9223372036854775807.9223372036854775807.9223372036854775807", true, ""},
        {"9223372036854775808.0.0", false, ""},       {"18446744073709551620.0.0", false, ""},
        {"0.18446744073709551616.0", false, ""},      {"0.0.18446744073709551619", false, ""},
        {"018446744073709551620.0.0", false, ""},
    };
    for (const Row &row : rows) {
        const ParsedSemver v = parse_semver(row.text);
        EXPECT_EQ(v.valid, row.valid) << row.text;
        EXPECT_EQ(v.prerelease, row.prerelease) << row.text;
    }
    const ParsedSemver v = parse_semver("01.20.3-beta");
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 20);
    EXPECT_EQ(v.patch, 3);
    // What may also name a version folder.
    EXPECT_TRUE(valid_package_version("1.0.0-rc.1+x"));
    // The text after the dash becomes part of a folder name, so a slash, a backslash or a control
    // byte in it is refused. "1.0" fails because it has two numbers instead of three.
    for (const char *bad : {"1.0.0-x/../../t", "1.0.0-a\\b", "1.0.0-\x01", "1.0.0-\x7f", "1.0"}) {
        EXPECT_FALSE(valid_package_version(bad)) << bad;
    }
}

TEST(ModValueRules, CompareAndSatisfy) {
    struct Order {
        const char *a;
        const char *b;
        int sign;
    };
    // Numbers compare as numbers (10 is above 9), but prereleases compare byte by byte, so "rc.10"
    // is below "rc.9" because '1' is below '9'. A release is above its own prerelease, and an
    // empty prerelease counts as none. When either side is not a version, the whole texts compare
    // as bytes: '2' is below 'a'.
    const Order orders[] = {
        {"1.10.0", "1.9.0", 1},    {"1.0.0", "1.0.0-rc", 1},       {"1.0.0-beta", "1.0.0-alpha", 1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1}, {"2.0.0", "abc", -1},   {"1.2.3", "1.2.3-", 0},
        {"01.2.3", "1.2.3", 0},    {"abc", "abd", -1},             {"ab", "abc", -1},
    };
    for (const Order &o : orders) {
        const int c = compare_semver(o.a, o.b);
        // Reduces the result to -1, 0 or 1, so compare_semver is held to the sign and not to a
        // certain magnitude.
        EXPECT_EQ((c > 0) - (c < 0), o.sign) << o.a << " vs " << o.b;
    }
    struct Req {
        const char *version;
        const char *requirement;
        bool satisfied;
    };
    // A caret asks for the same major and at least the given version, also for major 0: 0.9.0
    // satisfies "^0.1.0", but 2.0.0 does not satisfy "^1.2.0". An empty text or "*" accepts the
    // version, and a bare version must match. A single "=" does not work as an operator. In the
    // byte comparison of 3.9.0 with the oversized major, '3' is above '1', so ">=" holds.
    const Req reqs[] = {
        {"1.2.3", "", true},        {"1.2.3", "*", true},        {"1.2.3", ">=1.2.3", true},
        {"1.2.3", "<=1.2.3", true}, {"1.2.3", "^1.0.0", true},   {"1.2.3", "1.2.3", true},
        {"1.2.3", ">1.2.3", false}, {"1.2.3", "<1.2.3", false},  {"1.2.3", "^2.0.0", false},
        {"1.2.3", "=1.2.3", false}, {"1.2.3", "^x", false},      {"1.2.3-rc", "<1.2.3", true},
        {"2.0.0", "^1.2.0", false}, {"0.9.0", "^0.1.0", true},
        // A major past the range is no version: "^" refuses, the others compare bytes.
        {"4.1.0", "^18446744073709551620.0.0", false}, {"18446744073709551620.0.0", "^4.0.0", false},
        {"3.9.0", ">=18446744073709551620.0.0", true},
        // ">= 1.2.3" compares with " 1.2.3", not a version, so bytes decide: '1' > ' '.
        {"1.2.3", ">= 1.2.3", true}, {"1.2.3", "< 9.0.0", false},
    };
    for (const Req &r : reqs) {
        EXPECT_EQ(version_satisfies(r.version, r.requirement), r.satisfied) << r.version << " " << r.requirement;
    }
}

TEST(ModValueRules, CanonicalIntegers) {
    const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    for (const std::int64_t v : {lo, hi, std::int64_t{0}, std::int64_t{-7}, std::int64_t{42}}) {
        // The text std::to_string writes must read back to the same number, at both ends of the
        // range as well.
        ASSERT_TRUE(parse_canonical_int64(std::to_string(v), n)) << v;
        EXPECT_EQ(n, v);
    }
    // The first two are one past either end of the range. Others, such as "+5", "05" and "-0",
    // would be second spellings of a number that already has its one accepted text.
    for (const char *bad : {"9223372036854775808", "-9223372036854775809", "+5", "05", "-0", " 5", "5 ", "", "5x",
                            "0x10", "--1"}) {
        EXPECT_FALSE(parse_canonical_int64(bad, n)) << bad;
    }
}

TEST(ModValueRules, UrlsHashesAndChannels) {
    // Only the lower-case scheme prefix is required here; nothing has to follow it.
    EXPECT_TRUE(valid_web_url("http://"));
    EXPECT_TRUE(valid_web_url("https://x"));
    EXPECT_FALSE(valid_web_url("HTTP://x"));
    EXPECT_FALSE(valid_web_url("ftp://x"));
    EXPECT_TRUE(valid_sha256_text(std::string(64, 'f')));
    EXPECT_FALSE(valid_sha256_text(std::string(63, 'f')));
    EXPECT_FALSE(valid_sha256_text(std::string(65, 'f')));
    // One character plus 63 gives the right length of 64, so the upper-case digit alone causes the
    // refusal.
    EXPECT_FALSE(valid_sha256_text("F" + std::string(63, 'f')));
    // Known SHA-256 results, written in the lower-case hex that valid_sha256_text asks for.
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A value outside the enum falls back to the name "stable".
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::Developer), "developer");
    // Starts from a value other than the one asked for, so the check after the refused name shows
    // that a failed lookup leaves c alone. Names are case-sensitive.
    ModChannel c = ModChannel::Developer;
    EXPECT_FALSE(mod_channel_from_name("Stable", c));
    EXPECT_EQ(c, ModChannel::Developer);
    EXPECT_TRUE(mod_channel_from_name("experimental", c));
    EXPECT_EQ(c, ModChannel::Experimental);
}

TEST(ModValueRules, SafeArchiveNames) {
    // A ".." is accepted while the path stays inside its starting folder: "a/../b" goes to depth
    // 1, 0, then 1. The longest name accepted has 512 characters.
    for (const std::string &ok : {std::string("a/../b"), std::string("./a"), std::string("a//b"), std::string("ab:c"),
                                  std::string("dir/file.bin"), std::string("a\\b"), std::string(512, 'a')}) {
        EXPECT_TRUE(safe_archive_name(ok)) << ok;
    }
    // One letter before a colon is refused like a drive, which is why "ab:c" passes above and
    // "a:b" does not. A backslash separates as a slash does, so the name with two ".." parts goes
    // to depth 1, 0, then -1 and leaves the folder. A name that ends in a slash, "." or ".." names
    // no file.
    for (const std::string &bad :
         {std::string("../x"), std::string("/x"), std::string("\\x"), std::string("C:x"), std::string("a:b"), std::string("z:"),
          std::string("a/.."), std::string("a/b/.."), std::string("."), std::string("a/"), std::string("a/."),
          std::string("a\\..\\..\\x"), std::string(""), std::string(513, 'a'), std::string("..")}) {
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    }
}

TEST(ModValueRules, ReadFile) {
    qmtest::TempDir dir;
    auto sparse = [&](const char *name, off_t size) {
        const fs::path p = dir.path() / name;
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // Sets the size without writing data, so files at the size limit cost almost no disk space
        // or time.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return p;
    };
    // Three marker bytes: a size of 3 after a refused read shows that out was not cleared or
    // resized.
    std::vector<std::uint8_t> out{1, 2, 3};
    std::string error;

    EXPECT_FALSE(read_file(sparse("big", static_cast<off_t>(kModMaxFileBytes) + 1), out, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_EQ(out.size(), 3u);  // untouched

    // A folder is refused with the same message as a missing path.
    for (const fs::path &p : {dir.path() / "missing", dir.path()}) {
        EXPECT_FALSE(read_file(p, out, &error));
        EXPECT_EQ(error, "cannot open " + p.string());
        EXPECT_EQ(out.size(), 3u);
    }
    // The error pointer is optional, also on a failing read.
    EXPECT_FALSE(read_file(dir.path() / "missing", out, nullptr));

    // A successful read replaces what out held, so an empty file leaves it empty.
    EXPECT_TRUE(read_file(sparse("empty", 0), out, &error));
    EXPECT_TRUE(out.empty());

    std::ofstream(dir.path() / "text", std::ios::binary) << "abc";
    // A link to a regular file is followed and read.
    fs::create_symlink(dir.path() / "text", dir.path() / "link");
    EXPECT_TRUE(read_file(dir.path() / "link", out, &error));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");

    // The largest file accepted is read whole (zeros: the file is sparse).
    EXPECT_TRUE(read_file(sparse("max", static_cast<off_t>(kModMaxFileBytes)), out, &error)) << error;
    EXPECT_EQ(out.size(), kModMaxFileBytes);
}

// What is not a file cannot be opened (never waited on, never read without end), also when it is
// swapped in after a look at the path; out stays as it was. Each read runs in a child with a
// deadline.
TEST(ModValueRules, ReadFileOpensOnlyFiles) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        qmtest::TempDir dir;
        const fs::path p = dir.path() / "payload.bin";
        odd.make(p);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                std::vector<std::uint8_t> out{1, 2, 3};
                std::string error;
                const bool ok = read_file(p, out, &error);
                // The outcome goes back to the parent as text. The expected "0 3 cannot open"
                // means refused, three marker bytes still in out, then the message.
                std::printf("%d %zu %s\n", ok, out.size(), error.c_str());
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "0 3 cannot open " + p.string() + "\n");
    }
    qmtest::TempDir dir;
    std::ofstream(dir.path() / "real.bin", std::ios::binary) << "abc";
    const qmtest::FlippingPath flipping(dir.path() / "swap.bin", dir.path() / "real.bin");
    const qmtest::ChildResult r = qmtest::run_in_child(
        {},
        [&] {
            int read = 0;
            for (int i = 0; i < 5000; ++i) {
                std::vector<std::uint8_t> out;
                // Either answer is right for a single read, since it depends on what stands at the
                // path at that moment; the successes are only counted.
                read += read_file(dir.path() / "swap.bin", out, nullptr) ? 1 : 0;
            }
            // Reached only when none of the 5000 reads hung. Exit code 0 also needs at least one
            // success, so a read_file that refused everything would end with 2 and fail the test.
            std::printf("answered every time\n");
            return read > 0 ? 0 : 2;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(r.output, "answered every time\n");
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
