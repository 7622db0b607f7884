#include "config/toml_input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace QuillmereV4::cfg;

namespace {

std::string nested(int levels, char open, char close, const std::string &prefix = "a = ") {
    return prefix + std::string(levels, open) + std::string(levels, close) + "\n";
}

struct TextCase {
    const char *what;
    std::string text;
    const char *problem;  // substring of the refusal, or nullptr when the text may be parsed
};

TEST(TomlInput, RefusesWhatTheParserMustNotSee) {
    const TextCase cases[] = {
        {"plain", "a = 1\n[t]\nb = 'x'\n", nullptr},
        {"64 levels of arrays", nested(64, '[', ']'), nullptr},
        {"65 levels of arrays", nested(65, '[', ']'), "nested deeper than 64"},
        {"20000 levels", nested(20000, '[', ']'), "nested deeper than 64"},
        {"inline tables", "a = " + std::string(70, '{') + std::string(70, '}'), "nested deeper than 64"},
        {"brackets in strings and comments",
         "a = '" + std::string(100, '[') + "'\nb = \"\\\"" + std::string(100, '{') + "\"\n# " +
             std::string(100, '[') + "\nc = '''\n" + std::string(100, '[') + "'''\n",
         nullptr},
        {"multi-line string ending in extra quotes", "a = \"\"\"x\"\"\"\"\"\nb = [[1]]\n", nullptr},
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
        if (c.problem == nullptr) {
            EXPECT_EQ(why, "") << c.what;
            EXPECT_NO_THROW(parse_toml_text(c.text, "t.toml")) << c.what;
        } else {
            EXPECT_NE(why.find(c.problem), std::string::npos) << c.what << ": " << why;
            try {
                parse_toml_text(c.text, "t.toml");
                ADD_FAILURE() << c.what << ": parsed";
            } catch (const toml_input_error &e) {
                EXPECT_EQ(std::string(e.what()).rfind("t.toml: ", 0), 0u) << e.what();
            }
        }
    }
}

TEST(TomlInput, SyntaxErrorsStillComeFromTheParser) {
    EXPECT_THROW(parse_toml_text("a = = 1\n", "t.toml"), toml::syntax_error);
}

TEST(TomlInput, ReaderChosenDepthAndRefusalKind) {
    const std::string deep = nested(100, '[', ']');
    EXPECT_NO_THROW(parse_toml_text(deep, "m.toml", 128));
    try {
        parse_toml_text(nested(129, '{', '}', "a = "), "m.toml", 128);
        ADD_FAILURE() << "parsed";
    } catch (const toml_input_error &e) {
        EXPECT_EQ(e.kind(), toml_input_error::Kind::too_deep);
        EXPECT_NE(std::string(e.what()).find("deeper than 128"), std::string::npos) << e.what();
    }
}

TEST(TomlInput, FileRefusals) {
    const fs::path dir = fs::temp_directory_path() / ("qm_toml_input_" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    const fs::path good = dir / "good.toml";
    std::ofstream(good) << "[video]\nscale = 2\n";
    EXPECT_EQ(toml::find<int>(parse_toml_file(good), "video", "scale"), 2);

    const fs::path big = dir / "big.toml";
    {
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
        {dir / "sub", "not a regular file", toml_input_error::Kind::unreadable},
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
    fs::remove_all(dir);
}

}  // namespace
