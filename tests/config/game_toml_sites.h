// A minimal valid game.toml to which tests append small snippets, and an encoder for
// the MIPS instruction words those snippets name.
#pragma once
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "config/game_config.h"
#include "support.h"

namespace qmtest {

constexpr u32 mips_i(u32 op, u32 rs, u32 rt, s32 imm) {
    return op << 26 | (rs & 31u) << 21 | (rt & 31u) << 16 | (static_cast<u32>(imm) & 0xFFFFu);
}
constexpr u32 mips_r(u32 rs, u32 rt, u32 rd, u32 shift, u32 funct) {
    return (rs & 31u) << 21 | (rt & 31u) << 16 | (rd & 31u) << 11 | (shift & 31u) << 6 | (funct & 63u);
}
// A quoted hex string as game.toml writes guest addresses and words.
inline std::string hx(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "'%08X'", v);
    return buf;
}

class GameTomlFile : public testing::Test {
protected:
    GameTomlFile() { write_file(root() / "licenses" / "quillmere-LICENSE", {}); }

    // [game] with every header value given, so no image is read.
    static std::string game_block(const std::string &exe = "a.exe") {
        return "[game]\nname = 'n'\nexe = '" + exe +
               "'\nload_address = '80010000'\nentry_pc = '80010000'\ntext_size = '1000'\nstack_base = '801FFF00'\n";
    }
    // The smallest file that loads; [recompiler] comes last, so a snippet of bare keys
    // lands in it.
    static std::string minimal() { return game_block() + "[recompiler]\nseeds = 'seeds.txt'\n"; }

    const std::filesystem::path &root() const { return tmp_.path(); }
    std::filesystem::path toml_path() const { return root() / "game.toml"; }
    std::string where() const { return toml_path().string(); }

    QuillmereV4::GameConfig load_text(const std::string &text) {
        write_file(toml_path(), std::vector<unsigned char>(text.begin(), text.end()));
        return QuillmereV4::load_game_config(toml_path());
    }
    QuillmereV4::GameConfig load(const std::string &snippet) { return load_text(minimal() + snippet); }
    std::string error_of_text(const std::string &text) {
        try {
            load_text(text);
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }
    std::string error_of(const std::string &snippet) { return error_of_text(minimal() + snippet); }
    // A "{}" opening an expected message stands for the file's path.
    std::string expected(const std::string &message) const {
        return message.rfind("{}", 0) == 0 ? where() + message.substr(2) : message;
    }

    TempDir tmp_;
};

// One snippet and the message its load must fail with.
struct ErrorCase {
    std::string snippet;
    std::string message;
};

}  // namespace qmtest
