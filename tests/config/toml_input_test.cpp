/*
 * Tests the TOML readers at their limits: nesting depth, values per line, UTF-8 validity, file
 * size and paths that are not regular files. The text tests build input in memory with small
 * generators and hold two entry points against each other: toml_text_problem, which returns a
 * reason as a string, and parse_toml_text, which must throw toml_input_error for the same text.
 * The file tests go through parse_toml_file in a temporary directory. Paths that could block a
 * read are opened in a child process, whose printed output the parent checks.
 */
#include "config/config_test_seams.h"
#include "config/toml_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "odd_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4::cfg;

namespace {

// The key adds no level of its own, so `levels` is exactly the depth counted against the limit:
// nested(64, '[', ']') passes and nested(65, '[', ']') is refused. An empty prefix lets a caller
// write its own header and key in front.
std::string nested(int levels, char open, char close, const std::string &prefix = "a = ") {
    return prefix + std::string(levels, open) + std::string(levels, close) + "\n";
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// "a.a.a ... = 1" with `parts` key parts: parts - 1 tables around the value.
std::string dotted_key(int parts) { return "a" + repeat(".a", parts - 1) + " = 1\n"; }

// "a = {k0 = 1, k1 = 1, ...}" on one line.
std::string inline_table(int values) {
    // z is the first value and the loop adds values - 1 more, so inline_table(300) holds z and k0
    // to k298. The names must differ, because TOML rejects a repeated key.
    std::string s = "a = {z = 1";
    for (int i = 0; i < values - 1; ++i) s += ", k" + std::to_string(i) + " = 1";
    return s + "}\n";
}

struct TextCase {
    const char *what;
    std::string text;
    const char *problem;  // substring of the refusal, or nullptr when the text may be parsed
};

TEST(TomlInput, RefusesWhatTheParserMustNotSee) {
    // Depth adds up over the enclosing tables and arrays. A header counts all its parts, while a
    // dotted key leaves out its last part, which names the value: 32 header parts, 31 tables from
    // the 32-part key and 2 arrays make 65, one too many. The next header starts from zero, so 64
    // parts followed by [b] and 62 arrays reach just 63. In [[a...]] the array is a level too,
    // which takes 64 parts to 65.
    const TextCase cases[] = {
        {"plain", "a = 1\n[t]\nb = 'x'\n", nullptr},
        {"64 levels of arrays", nested(64, '[', ']'), nullptr},
        {"65 levels of arrays", nested(65, '[', ']'), "nested deeper than 64 levels (line 1)"},
        {"20000 levels", nested(20000, '[', ']'), "nested deeper than 64"},
        {"20000 levels on line 3", "a = 1\nb = 2\n" + nested(20000, '[', ']'), "(line 3)"},
        {"64 levels of inline tables", "a = " + repeat("{b = ", 64) + "1" + repeat("}", 64) + "\n", nullptr},
        {"65 levels of inline tables", "a = " + repeat("{b = ", 65) + "1" + repeat("}", 65) + "\n",
         "nested deeper than 64"},
        {"inline tables in arrays", "a = " + repeat("[{b = ", 33) + "1" + repeat("}]", 33) + "\n",
         "nested deeper than 64"},
        {"dotted key of 64 tables", dotted_key(65), nullptr},
        {"dotted key of 65 tables", dotted_key(66), "nested deeper than 64"},
        {"dotted key of 20000 tables", dotted_key(20000), "nested deeper than 64"},
        {"quoted dots are no parts", "\"" + repeat("a.", 100) + "\" = 1\n'" + repeat("b.", 100) + "' = 2\n", nullptr},
        {"header of 64 parts", "[a" + repeat(".a", 63) + "]\nx = 1\n", nullptr},
        {"header of 65 parts", "[a" + repeat(".a", 64) + "]\n", "nested deeper than 64"},
        {"array of tables counts its array", "[[a" + repeat(".a", 63) + "]]\n", "nested deeper than 64"},
        {"header, dotted key and array add up", "[a" + repeat(".a", 31) + "]\nb" + repeat(".b", 31) + " = [[1]]\n",
         "nested deeper than 64"},
        {"a new header starts again", "[a" + repeat(".a", 63) + "]\n[b]\nc = " + nested(62, '[', ']', ""), nullptr},
        {"dotted keys in inline tables", "a = {" + repeat("b.", 40) + "c = {" + repeat("d.", 40) + "e = 1}}\n",
         "nested deeper than 64"},
        {"brackets in strings and comments",
         "a = '" + std::string(100, '[') + "'\nb = \"\\\"" + std::string(100, '{') + "\"\n# " +
             std::string(100, '[') + "\nc = '''\n" + std::string(100, '[') + "'''\n",
         nullptr},
        {"multi-line string ending in extra quotes", "a = \"\"\"x\"\"\"\"\"\nb = [[1]]\n", nullptr},
        {"inline table of 300 values", inline_table(300), nullptr},
        {"inline table of 2000 values", inline_table(2000), "more than 1024 values on one line (line 1)"},
        {"literal string with a bad byte", "a='\xff'", "not valid UTF-8"},
        {"overlong slash", "a = \"\xc0\xaf\"\n", "not valid UTF-8"},
        {"surrogate", "a = \"\xed\xa0\x80\"\n", "not valid UTF-8"},
        {"past U+10FFFF", "a = \"\xf4\x90\x80\x80\"\n", "not valid UTF-8"},
        {"cut-off sequence at the end", "a = 1 # \xe3\x81", "not valid UTF-8"},
        {"Latin-1 path", "[paths]\nbios = 'C:\\Jeux\\Bi\xe9nvenue.bin'\n", "line 2"},
        {"good UTF-8", "name = \"\xe3\x81\x82\xf0\x9f\x98\x80\"\n", nullptr},
    };
    for (const TextCase &c : cases) {
        const std::string why = toml_text_problem(c.text);
        // An empty reason means accepted. Parsing the text as well shows that the case is
        // well-formed TOML and not merely something the check let through.
        if (c.problem == nullptr) {
            EXPECT_EQ(why, "") << c.what;
            EXPECT_NO_THROW(parse_toml_text(c.text, "t.toml")) << c.what;
        } else {
            EXPECT_NE(why.find(c.problem), std::string::npos) << c.what << ": " << why;
            try {
                parse_toml_text(c.text, "t.toml");
                ADD_FAILURE() << c.what << ": parsed";
            } catch (const toml_input_error &e) {
                const std::string what = e.what();
                // rfind from position 0 is a starts-with test: the message opens with the name the
                // caller gave.
                EXPECT_EQ(what.rfind("t.toml: ", 0), 0u) << what;
                EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            }
        }
    }
}

// Thousands of values on one line are given line breaks before parsing (the parser's cost
// per value grows with the length of its line); the values read back exactly as written,
// separators inside strings, nested arrays and comments included.
TEST(TomlInput, LongOneLineArraysReadBackWhole) {
    // Elements rotate by i % 3: a string holding a comma and brackets, a nested array, an inline
    // table. The checks below look at one of each, since 1998 % 3 is 0, 1999 % 3 is 1 and 1997 % 3
    // is 2. TOML allows the comma left before the closing bracket.
    std::string line = "a = [";
    for (int i = 0; i < 2000; ++i) {
        line += i % 3 == 0 ? "\"s" + std::to_string(i) + ", [x]\", " : i % 3 == 1 ? "[" + std::to_string(i) + "], " : "{ k = 'v' }, ";
    }
    // The second line puts a long array inside an inline table: 1000 ones and a final 2 give the
    // 1001 elements counted below.
    line += "] # done\nb = { c = [" + repeat("1, ", 1000) + "2] }\n";
    const toml::value v = parse_toml_text(line, "t.toml");
    const auto &a = toml::find(v, "a").as_array();
    ASSERT_EQ(a.size(), 2000u);
    EXPECT_EQ(a[1998].as_string().str, "s1998, [x]");
    EXPECT_EQ(a[1999].as_array().at(0).as_integer(), 1999);
    EXPECT_EQ(toml::find<std::string>(a[1997], "k"), "v");
    const auto &c = toml::find(v, "b", "c").as_array();
    ASSERT_EQ(c.size(), 1001u);
    EXPECT_EQ(c.back().as_integer(), 2);
}

TEST(TomlInput, SyntaxErrorsStillComeFromTheParser) {
    // The depth and UTF-8 checks have no objection to this text, so the exception has the parser's
    // own type, not toml_input_error.
    EXPECT_THROW(parse_toml_text("a = = 1\n", "t.toml"), toml::syntax_error);
    // The parser quotes the offending line; a line of 100,000 bytes is cut in its message.
    try {
        parse_toml_text("a = '" + std::string(100000, 'x') + "' b\n", "t.toml");
        ADD_FAILURE() << "parsed";
    } catch (const toml::syntax_error &e) {
        const std::string what = e.what();
        EXPECT_LT(what.size(), 4096u);
        EXPECT_NE(what.find("t.toml"), std::string::npos) << what;
    }
}

TEST(TomlInput, ReaderChosenDepthAndRefusalKind) {
    const std::string deep = nested(100, '[', ']');
    // 100 levels are beyond the default of 64, so this passes just because the third argument
    // raises the limit to 128.
    EXPECT_NO_THROW(parse_toml_text(deep, "m.toml", 128));
    try {
        parse_toml_text("a = " + repeat("{b = ", 129) + "1" + repeat("}", 129) + "\n", "m.toml", 128);
        ADD_FAILURE() << "parsed";
    } catch (const toml_input_error &e) {
        EXPECT_EQ(e.kind(), toml_input_error::Kind::too_deep);
        EXPECT_NE(std::string(e.what()).find("deeper than 128"), std::string::npos) << e.what();
    }
    try {
        // A greater depth does not raise the limit of values on one line. The refusal has a kind
        // of its own, so a caller can tell the two apart without reading the message.
        parse_toml_text(inline_table(2000), "m.toml", 128);
        ADD_FAILURE() << "parsed";
    } catch (const toml_input_error &e) {
        EXPECT_EQ(e.kind(), toml_input_error::Kind::too_many_values);
    }
}

TEST(TomlInput, FileRefusals) {
    const qmtest::TempDir tmp;
    const fs::path dir = tmp.path();
    fs::create_directories(dir / "sub");
    const fs::path good = dir / "good.toml";
    std::ofstream(good) << "[video]\nscale = 2\n";
    EXPECT_EQ(toml::find<int>(parse_toml_file(good), "video", "scale"), 2);

    const fs::path big = dir / "big.toml";
    {
        // 17 chunks of 1 MiB in a properly closed string: valid TOML, so size is the sole ground
        // for refusal. Leaving the block closes the stream, which flushes the file before it is
        // parsed.
        std::ofstream f(big, std::ios::binary);
        f << "a = '";
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 17; ++i) f << chunk;
        f << "'\n";
    }
    const struct {
        fs::path path;
        const char *problem;
        toml_input_error::Kind kind;
    } cases[] = {
        {dir / "missing.toml", "file not found", toml_input_error::Kind::unreadable},
        {dir / "sub", "is a directory", toml_input_error::Kind::unreadable},
        {big, "larger than 16 MiB", toml_input_error::Kind::too_large},
    };
    for (const auto &c : cases) {
        try {
            parse_toml_file(c.path);
            ADD_FAILURE() << c.path << " parsed";
        } catch (const toml_input_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
}

// Whatever stands at the path that is not a file is refused at once as what it is: a FIFO is not
// waited on (not even one put there between a look at the path and the open), a link to
// /dev/zero is not read without end.
TEST(TomlInput, WhatIsNotAFileIsRefusedAtOnceAsWhatItIs) {
    const qmtest::TempDir tmp;
    int n = 0;
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        const fs::path p = tmp.path() / ("odd" + std::to_string(n++) + ".toml");
        odd.make(p);
        // The child prints the kind and the message. A read that returns without throwing prints
        // nothing and so fails the comparison, and the deadline turns a read that hangs into a
        // failed test.
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                try {
                    parse_toml_file(p);
                } catch (const toml_input_error &e) {
                    std::printf("%d %s\n", static_cast<int>(e.kind()), e.what());
                }
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, std::to_string(static_cast<int>(toml_input_error::Kind::unreadable)) + " " + p.string() +
                                ": " + odd.what + "\n");
    }
}

}  // namespace
