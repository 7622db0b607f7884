/*
 * Exercises game options from their definition in a TOML file to the values kept between runs.
 * Module tests usually write a values file, arm a set of options, ask psx_game_option_store what a
 * guest store should put in memory, change guest RAM, save, and compare the file or the JSON
 * report. The module holds its state between calls, so arming has to come before stores, reports
 * and saves, and the fixture disarms it after each test. Saved values are taken from guest RAM at
 * the moment of saving, not from what was loaded.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "alloc_failure.h"
#include "config/game_options.h"
#include "core/bus/bus.h"
#include "odd_files.h"
#include "platform/platform_test_seams.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

void write_text(const fs::path &p, const std::string &text) {
    qmtest::write_file(p, std::vector<unsigned char>(text.begin(), text.end()));
}

// Binary mode keeps the bytes as written for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A strict JSON syntax check that collects every string, decoded. Enough to tell whether
// the report survives a real parser.
class JsonCheck {
public:
    explicit JsonCheck(const std::string &text) : s_(text) {}
    // Parses one value and then requires that nothing but white space is left. The position is not
    // rewound, so an object can check its text only once.
    bool valid() {
        ok_ = true;
        value();
        ws();
        return ok_ && i_ == s_.size();
    }
    // Holds object keys and string values alike, in the order in which they end, with their
    // escapes resolved.
    std::vector<std::string> strings;

private:
    void ws() {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
    }
    // Consumes the character only when it comes next after white space, so callers can probe for
    // an optional bracket or comma without losing their place.
    bool eat(char c) {
        ws();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    // Moving to the end of the text stops the parsing loops, and the cleared flag keeps valid()
    // from mistaking that position for a complete parse.
    void fail() { ok_ = false, i_ = s_.size(); }
    // Recursive descent over objects, arrays, strings and whole numbers. The words true, false and
    // null, as well as fractions, are rejected, so a report that used them would fail this check.
    void value() {
        ws();
        if (i_ >= s_.size()) return fail();
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            if (eat('}')) return;
            // A comma commits the loop to another member, so a trailing comma before the closing
            // brace fails in string().
            do {
                ws();
                string();
                if (!eat(':')) return fail();
                value();
            } while (ok_ && eat(','));
            if (!eat('}')) fail();
        } else if (c == '[') {
            ++i_;
            if (eat(']')) return;
            do value();
            while (ok_ && eat(','));
            if (!eat(']')) fail();
        } else if (c == '"') {
            string();
        } else {
            const size_t start = i_;
            if (s_[i_] == '-') ++i_;
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
            if (i_ == start) fail();
        }
    }
    // Must be entered at the opening quote, as it skips no white space itself.
    void string() {
        if (i_ >= s_.size() || s_[i_] != '"') return fail();
        std::string out;
        for (++i_; i_ < s_.size(); ++i_) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                strings.push_back(out);
                return;
            }
            // JSON forbids raw control characters in strings, so a name holding byte 0x01 passes
            // only if the report escapes it.
            if (c < 0x20) return fail();
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (++i_ >= s_.size()) return fail();
            const char e = s_[i_];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                // The index is still on the u, so the fourth digit at i_ + 4 must lie inside the
                // text.
                if (i_ + 4 >= s_.size()) return fail();
                out += static_cast<char>(std::stoi(s_.substr(i_ + 1, 4), nullptr, 16));
                // This stops on the last hex digit; the loop's own increment then steps past it.
                i_ += 4;
                break;
            default: return fail();
            }
        }
        // The text ended before a closing quote.
        fail();
    }
    std::string s_;
    size_t i_ = 0;
    bool ok_ = true;
};

// Each load overwrites the same file in a fresh folder, so a test can try many texts in a row.
class GameOptionsToml : public testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "game_options.toml"; }
    GameOptions load(const std::string &text) {
        write_text(file(), text);
        return load_game_options(file());
    }
    std::string error_of(const std::string &text) {
        try {
            load(text);
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }
    qmtest::TempDir tmp_;
};

// Guest RAM through the real bus, and the values file in a fresh folder.
class GameOptionsModule : public testing::Test {
protected:
    // RAM is cleared after boot because saving looks at the options' bytes: with no values loaded,
    // leftover non-zero bytes would make the module write a file.
    void SetUp() override {
        qmtest::boot_machine(cpu_, qmtest::make_rom([](unsigned) { return 0u; }));
        ram_ = memory_get_ram_ptr();
        std::memset(ram_, 0, PSX_RAM_2MB);
    }
    // Arming with zero options drops this test's set, which would otherwise stay in the module for
    // the next test.
    void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }
    std::string values_path() const { return (tmp_.path() / "game.options").string(); }
    int arm(const GameOptions &opts) { return arm_game_options(opts, values_path()); }
    // Writes straight into host memory by physical address, without a guest store, so poke(0x1000,
    // ...) sets the byte of an option at 0x80001000.
    void poke(u32 phys, u8 v) { ram_[phys] = v; }
    std::string report() {
        // A null buffer of size 0 asks for the length alone. That length leaves out the
        // terminator, hence the extra byte for the second call and the resize that removes it.
        const int n = game_options_debug_json(nullptr, 0);
        std::string out(static_cast<size_t>(n) + 1, '\0');
        EXPECT_EQ(game_options_debug_json(out.data(), n + 1), n);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    static GameOption opt(const std::string &name, u32 addr, u32 size = 1) {
        GameOption o;
        o.name = name;
        o.addr = addr;
        o.size = size;
        return o;
    }
    static GameOption ranged(const std::string &name, u32 addr, s64 min, s64 max) {
        GameOption o = opt(name, addr);
        o.has_range = true;
        o.min = min;
        o.max = max;
        return o;
    }

    CPUState cpu_;
    u8 *ram_ = nullptr;
    qmtest::TempDir tmp_;
};

// A save is expected to begin with exactly these lines, followed by one name=value line for each
// armed option.
const char *const k_header = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

}  // namespace

TEST_F(GameOptionsToml, ReadsEntries) {
    // A missing file, an empty path and a file without options all mean an empty list, not an
    // error.
    EXPECT_TRUE(load_game_options(tmp_.path() / "none.toml").empty());
    EXPECT_TRUE(load_game_options(fs::path()).empty());
    EXPECT_TRUE(load("title = 'x'\n").empty());

    // Addresses are hexadecimal with or without 0x, and they keep the segment they were written
    // with.
    const GameOptions opts = load(
        "[[option]]\nname = 'volume'\naddr = '800A1234'\nsize = 2\ninit_store_pc = '0x80012000'\nmin = -3\nmax = 9\n"
        "[[option]]\nname = 'subtitles'\naddr = 'A0001000'\nsize = 1\nmin = 5\n");
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_EQ(opts[0].name, "volume");
    EXPECT_EQ(opts[0].addr, 0x800A1234u);
    EXPECT_EQ(opts[0].size, 2u);
    EXPECT_EQ(opts[0].init_store_pc, 0x80012000u);
    EXPECT_TRUE(opts[0].has_range);
    EXPECT_EQ(opts[0].min, -3);
    EXPECT_EQ(opts[0].max, 9);
    EXPECT_FALSE(opts[1].has_range);  // min without max is no range
    EXPECT_EQ(opts[1].init_store_pc, 0u);
}

TEST_F(GameOptionsToml, Errors) {
    // An empty message_start matches any text, so for those rows the test only demands that some
    // error is thrown.
    struct Case {
        const char *text;
        const char *message_start;
    };
    const Case cases[] = {
        {"[[option]]\nname = 'volume'\naddr = '80001000'\nsize = 4\n", "game_options [[option]] 'volume' size must be 1 or 2: 4"},
        {"[[option]]\nname = 'v'\naddr = 'zz'\nsize = 1\n", "config field 'game_options [[option]] 'v' addr'"},
        {"[[option]]\nname = 'v'\naddr = '0'\nsize = 1\ninit_store_pc = 'q'\n", "config field 'game_options 'v' init_store_pc'"},
        {"[[option]]\nname = 'v'\naddr = '0'\nsize = 1\nmax = 1\nmin = 2\n", "game_options 'v' max (1) < min (2)"},
        {"[[option]]\naddr = '0'\nsize = 1\n", ""},
        {"option = 3\n", ""},
        // An element that is no table: the library's own key-test refusal ("[error] " begins all of them).
        {"option = [1, 2]\n", "[error] toml::value::contains(key): bad_cast to table"},
        {"[[option]\n", ""},
    };
    for (const Case &c : cases) {
        const std::string e = error_of(c.text);
        EXPECT_NE(e, "(no error)") << c.text;
        EXPECT_EQ(e.rfind(c.message_start, 0), 0u) << e;
    }
    // error_of always writes game_options.toml, so the directory case calls the loader itself.
    fs::create_directory(tmp_.path() / "dir.toml");
    EXPECT_THROW(load_game_options(tmp_.path() / "dir.toml"), std::runtime_error);
}

TEST_F(GameOptionsModule, SavesOnlyOnceSomethingIsSet) {
    arm({opt("a", 0x80001000u), opt("b", 0x80001002u, 2)});
    game_options_save_now();
    EXPECT_FALSE(fs::exists(values_path()));  // fresh game, all zero: no file

    // The value is stored low byte first: 0x34 and then 0x12 make 0x1234, which is 4660. Option a
    // is still zero, yet it is saved too once any option is set.
    poke(0x1002, 0x34);
    poke(0x1003, 0x12);
    game_options_save_now();
    EXPECT_EQ(read_text(values_path()), std::string(k_header) + "a=0\nb=4660\n");
    EXPECT_EQ(qmtest::temporary_files_of(values_path()), std::vector<std::string>{});

    // Next run: the file had an accepted value, so even all-zero values are written back.
    arm({opt("a", 0x80001000u), opt("b", 0x80001002u, 2)});
    // The file loaded b as 4660, but cleared RAM is what gets saved, so the result is 0.
    std::memset(ram_, 0, 0x2000);
    game_options_save_now();
    EXPECT_EQ(read_text(values_path()), std::string(k_header) + "a=0\nb=0\n");

    // A failed publication (the file system refuses the rename) leaves the previous file whole.
    poke(0x1000, 7);
    // Only the rename is replaced; opening, writing, syncing and closing stay real, so the new
    // content is written in full before the step that fails.
    static const PlatformFileOps failing = {[](const char *p, int f, int m) { return ::open(p, f, m); }, ::write,
                                            ::fsync, ::close, [](const char *, const char *) {
                                                errno = EIO;
                                                return -1;
                                            }};
    platform_file_ops_set(&failing);
    game_options_save_now();
    // The failing table must come out again, as the setting is not tied to this test and would
    // affect later saves.
    platform_file_ops_set(nullptr);
    EXPECT_EQ(read_text(values_path()), std::string(k_header) + "a=0\nb=0\n");
}

TEST_F(GameOptionsModule, ArmsAtMostThirtyTwo) {
    GameOptions opts;
    // Each option holds its index plus one, so the last one armed appears as o31=32 and the 33rd
    // must leave no trace.
    for (u32 i = 0; i < 33; ++i) opts.push_back(opt("o" + std::to_string(i), 0x80002000u + i));
    for (u32 i = 0; i < 33; ++i) poke(0x2000 + i, static_cast<u8>(i + 1));
    EXPECT_EQ(arm(opts), 32);  // the number start-up reports
    game_options_save_now();
    const std::string text = read_text(values_path());
    EXPECT_NE(text.find("\no31=32\n"), std::string::npos);
    EXPECT_EQ(text.find("o32="), std::string::npos);
    EXPECT_NE(report().find("\"count\":32,"), std::string::npos);
}

TEST_F(GameOptionsModule, ReadsValuesFile) {
    // The definitions pair with the odd spellings in the file below: base prefixes, a value over
    // its maximum, a blank before the equals sign, a negative number and one too large for 32
    // bits.
    const GameOptions opts = {opt("hex", 0x80003000u, 2), opt("oct", 0x80003002u), ranged("ranged", 0x80003003u, 0, 5),
                              opt("spaced", 0x80003004u), opt("neg", 0x80003005u), opt("big", 0x80003006u)};
    write_text(values_path(),
               "# comment=1\n\nhex=0x10\noct=010\nranged=6\nspaced =3\nneg=-1\nbig=99999999999\nunknown=4\nnoequals\n");
    arm(opts);
    const std::string r = report();
    // The four matches are hex, oct, neg and big, and the one rejection is ranged. The names
    // "spaced " and "unknown" and the line without an equals sign count as neither.
    EXPECT_NE(r.find("\"have_file\":1,\"fopen\":1,\"matched\":4,\"rejected\":1,\"version_rejected\":0"), std::string::npos)
        << r;
    // The second argument is the value the guest is storing. It comes back unchanged when no saved
    // value applies, so a result of 1 below means that nothing was replaced.
    EXPECT_EQ(psx_game_option_store(0x80003000u, 1), 16u);
    // The leading zero makes 010 octal, which is 8, and the physical address finds the option
    // defined through KSEG0.
    EXPECT_EQ(psx_game_option_store(0x00003002u, 1), 8u);
    EXPECT_EQ(psx_game_option_store(0x80003003u, 1), 1u);  // 6 is above max: the guest keeps its own
    EXPECT_EQ(psx_game_option_store(0x80003004u, 1), 1u);  // "spaced " is not "spaced"
    // The saved -1 comes back as a full 32-bit word although the option is one byte wide.
    EXPECT_EQ(psx_game_option_store(0x80003005u, 1), 0xFFFFFFFFu);
    EXPECT_EQ(psx_game_option_store(0x80003006u, 1), static_cast<u32>(INT32_MAX));  // saturated
    EXPECT_EQ(psx_game_option_store(0x80003100u, 9), 9u);                          // no option there
}

// A values file that is not a file is named as what it is and no values are read: not waited
// on (a FIFO), not read without end (a link to /dev/zero); nor is it replaced when the values
// are saved. Each run of the module runs in a child with a deadline.
TEST_F(GameOptionsModule, AValuesFileThatIsNotAFileIsNamedAndKept) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        odd.make(values_path());
        // symlink_status looks at the entry itself, so replacing a link by a regular file would
        // show up as a changed type.
        const fs::file_type made = fs::symlink_status(values_path()).type();
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                arm({opt("a", 0x80001000u)});
                // The report is cut before the rejected count, leaving just the fields that show
                // whether a file was read.
                std::printf("%s\n", report().substr(0, report().find(",\"rejected\"")).c_str());
                // A non-zero byte gives the save a reason to write, so the entry surviving is a
                // real result.
                poke(0x1000, 5);
                game_options_save_now();
                return 0;
            },
            std::chrono::seconds(20));
        // The child's whole output is compared, so the save that follows the report must not print
        // anything.
        EXPECT_EQ(r.output, "quillmere: game options values file '" + values_path() + "' " + odd.what +
                                "; no values were read from it\n{\"count\":1,\"have_file\":0,\"fopen\":0,\"matched\":0\n");
        EXPECT_EQ(fs::symlink_status(values_path()).type(), made);
        // The next kind is created under the same path, so this one has to be gone first.
        fs::remove_all(values_path());
    }
}

// A newer release's file: nothing of it is used, it is said once, and the exit leaves it as it
// is even with options set.
TEST_F(GameOptionsModule, NewerFormatIsIgnoredWholeAndKept) {
    // The version line stands between two settings to show that neither the one before it nor the
    // one after it takes effect.
    write_text(values_path(), "a=3\nformat_version=2\nb=4\n");
    testing::internal::CaptureStderr();
    arm({opt("a", 0x80001000u), opt("b", 0x80001001u)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: " + values_path() +
                  " was written by a newer release (format 2; this release reads 1); it is kept as it is and not "
                  "changed this run\n");
    // Both calls hand back the guest's own 1, even though a=3 had been read before the version
    // line.
    EXPECT_EQ(psx_game_option_store(0x80001000u, 1), 1u);
    EXPECT_EQ(psx_game_option_store(0x80001001u, 1), 1u);
    const std::string r = report();
    EXPECT_NE(r.find("\"have_file\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"matched\":0,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"version_rejected\":1,"), std::string::npos) << r;
    // Reading stopped at the version line: what came before it stays as read (and unused).
    EXPECT_NE(r.find("\"addr\":\"0x80001000\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,\"loaded\":3,"
                     "\"valid\":1,"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"addr\":\"0x80001001\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,"
                     "\"valid\":0,"),
              std::string::npos)
        << r;
    // With a byte set a save would normally write, so the unchanged file shows that the newer
    // format blocks it.
    poke(0x1000, 9);
    game_options_save_now();
    EXPECT_EQ(read_text(values_path()), "a=3\nformat_version=2\nb=4\n");

    // The file this build writes, and an older one, are read as before and saved over.
    write_text(values_path(), "format_version=0\na=3\n");
    arm({opt("a", 0x80001000u)});
    EXPECT_EQ(psx_game_option_store(0x80001000u, 1), 3u);
    // RAM still holds the 9 poked earlier, so the file gets a=9 and not the loaded 3, and its
    // format line moves from 0 to 1.
    game_options_save_now();
    EXPECT_EQ(read_text(values_path()), std::string(k_header) + "a=9\n");
}

TEST_F(GameOptionsModule, AliasesAndLongNames) {
    // Names are cut to 31 characters when armed, so the 40-character option answers to the shorter
    // key in the file.
    const std::string long_name(40, 'n');
    const std::string cut(31, 'n');
    write_text(values_path(), "first=11\nsecond=22\n" + cut + "=33\n");
    // The first two options name the same physical byte, 0x4000, through KSEG0 and KSEG1.
    arm({opt("first", 0x80004000u), opt("second", 0xA0004000u), opt(long_name, 0x80004010u)});
    EXPECT_EQ(psx_game_option_store(0x00004000u, 0), 11u);  // KSEG0 option answers, KSEG1 never
    EXPECT_EQ(psx_game_option_store(0xA0004000u, 0), 11u);
    EXPECT_EQ(psx_game_option_store(0x80004010u, 0), 33u);
    // Saving uses the cut name as well, so what is written can be matched again on the next run.
    poke(0x4010, 5);
    game_options_save_now();
    EXPECT_NE(read_text(values_path()).find("\n" + cut + "=5\n"), std::string::npos);
}

TEST_F(GameOptionsModule, ReportIsJson) {
    // A quote, a backslash and a control byte each need escaping for the report to remain valid
    // JSON.
    const std::string name = "say \"hi\" \\ \x01";
    const std::string path = (tmp_.path() / "we\"ird\\dir.options").string();
    const u32 addr = 0x80005000u;
    const u8 size = 2;
    const char *names[] = {name.c_str()};
    // Configured directly, so the path and name reach the module exactly as spelled here. With
    // null for the two arrays after the names, the report shows the full signed 32-bit range.
    game_options_configure(path.c_str(), &addr, &size, names, nullptr, nullptr, 1);
    poke(0x5000, 0x01);
    poke(0x5001, 0x02);
    const std::string r = report();
    JsonCheck check(r);
    ASSERT_TRUE(check.valid()) << r;
    EXPECT_NE(std::find(check.strings.begin(), check.strings.end(), name), check.strings.end()) << r;
    // The report gives the path with its backslashes turned into forward slashes, whereas a
    // backslash in an option name is kept.
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_NE(std::find(check.strings.begin(), check.strings.end(), slashed), check.strings.end()) << r;
    // The current value is read from RAM as 0x0201, which is 513, while loaded and valid stay 0
    // because no file supplied a value.
    EXPECT_NE(r.find("\"addr\":\"0x80005000\",\"size\":2,\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,"
                     "\"valid\":0,\"cur\":513}"),
              std::string::npos)
        << r;

    // A short buffer gets a terminated prefix and the full length back.
    char small[16];
    // Sixteen bytes hold 15 characters and the terminator, but the return value is still the
    // length of the complete report.
    EXPECT_EQ(game_options_debug_json(small, sizeof small), static_cast<int>(r.size()));
    EXPECT_EQ(std::string(small), r.substr(0, 15));
}

TEST_F(GameOptionsModule, RefusesTooLongPath) {
    const std::string path = tmp_.path().string() + "/" + std::string(1100, 'p');
    const u32 addr = 0x80001000u;
    const u8 size = 1;
    const char *names[] = {"a"};
    testing::internal::CaptureStderr();
    // The option itself is valid; the path alone causes the refusal, which leaves zero options
    // armed and prints a single line.
    game_options_configure(path.c_str(), &addr, &size, names, nullptr, nullptr, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(report().find("\"count\":0,"), std::string::npos);
    poke(0x1000, 1);
    game_options_save_now();  // not armed: nothing is written under a cut name
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// Arming reads the values file into a fixed buffer, a line in pieces of at most 255 characters,
// so memory running out cannot stop it part way (start-up would report the options ignored
// while the module is armed): it allocates nothing and arms with the file's values.
TEST_F(GameOptionsModule, ArmingAllocatesNothing) {
    // A comment long enough that "b=9" begins its third 255-character piece: it is part of the
    // comment, not a setting.
    write_text(values_path(), std::string(k_header) + "a=3\n# " + std::string(508, 'x') + "b=9\nb=4\n");
    const u32 addrs[] = {0x80001000u, 0x80001001u};
    const u8 sizes[] = {1, 1};
    const char *names[] = {"a", "b"};
    // Built beforehand so that only the configure call runs while allocations are made to fail.
    const std::string path = values_path();
    qmtest::alloc_fail_in_turn([&] { game_options_configure(path.c_str(), addrs, sizes, names, nullptr, nullptr, 2); },
                               [&](bool failed, bool threw) {
                                   EXPECT_FALSE(threw);
                                   EXPECT_FALSE(failed);
                               });
    EXPECT_EQ(psx_game_option_store(0x80001000u, 1), 3u);
    EXPECT_EQ(psx_game_option_store(0x80001001u, 1), 4u);
    // The comment line is "# " plus 508 letters, 510 characters or two pieces of 255, so b=9 opens
    // the third. Since b=4 follows later, the matched count of 2 is what shows that b=9 was not
    // taken as a setting.
    EXPECT_NE(report().find("\"matched\":2,\"rejected\":0,"), std::string::npos) << report();
}
