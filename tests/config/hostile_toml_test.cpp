// Every TOML reader meets hostile files the same way: through the shared reading step, with
// one clear message on that reader's own failure path and no crash (the parser overflows
// its stack on deep nesting and reads past its buffer on malformed UTF-8 in a literal
// string, so these inputs must never reach it).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/bios_config.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/projection_scale.h"
#include "config/user_settings.h"
#include "core/gte/gte_projection.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Reader {
    const char *file;
    // The one-line message the reader gives for the file, or "" when it reports failure
    // without a message (settings.toml: its parse_failed flag).
    std::function<std::string(const fs::path &)> message;
};

std::string thrown(const std::function<void()> &read) {
    try {
        read();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HostileToml, EveryReaderRefusesWithOneMessage) {
    const Reader readers[] = {
        {"game.toml", [](const fs::path &p) { return thrown([&] { load_game_config(p); }); }},
        {"bios.toml", [](const fs::path &p) { return thrown([&] { load_bios_config(p); }); }},
        {"game_options.toml", [](const fs::path &p) { return thrown([&] { load_game_options(p); }); }},
        {"settings.toml",
         [](const fs::path &p) {
             const UserSettings s = load_user_settings(p);
             return s.parse_failed ? std::string() : std::string("(read)");
         }},
        // The field-of-view reader prints its one line and goes on with 1.0.
        {"fov.toml",
         [](const fs::path &p) {
             const auto r = qmtest::run_in_child({}, [&] { return psx_projection_scale_load_config(p) == 1.0 ? 0 : 1; });
             return r.exit_code == 0 ? r.output : "(exit " + std::to_string(r.exit_code) + ")";
         }},
    };
    const struct {
        const char *what;
        std::string text;
        const char *reason;
    } inputs[] = {
        {"a bad byte in a literal string", "a='\xff'", "not valid UTF-8 (line 1, byte offset 3)"},
        {"a Latin-1 path in single quotes", "[video]\nscale = 2\n[bios]\npath = '/home/b\xe9n/scph.bin'\n",
         "not valid UTF-8 (line 4, byte offset 40)"},
        {"20,000 nested arrays", "a = " + std::string(20000, '[') + std::string(20000, ']') + "\n",
         "arrays or tables nested deeper than 64 levels (line 1)"},
        {"20,000 nested inline tables", "[video]\na = " + repeat("{b = ", 20000) + "1" + repeat("}", 20000) + "\n",
         "arrays or tables nested deeper than 64 levels (line 2)"},
        {"a key of 20,000 parts", "a" + repeat(".a", 20000) + " = 1\n", "arrays or tables nested deeper than 64 levels (line 1)"},
    };
    const qmtest::TempDir tmp;
    for (const Reader &reader : readers) {
        const fs::path path = tmp.path() / reader.file;
        for (const auto &in : inputs) {
            qmtest::write_file(path, std::vector<unsigned char>(in.text.begin(), in.text.end()));
            const std::string message = reader.message(path);
            const std::string context = std::string(reader.file) + ", " + in.what + ": " + message;
            if (std::string(reader.file) == "settings.toml") {
                EXPECT_EQ(message, "") << context;
                continue;
            }
            EXPECT_NE(message.find(path.string() + ": " + in.reason), std::string::npos) << context;
            const std::string line = message.substr(0, message.size() - (message.ends_with('\n') ? 1 : 0));
            EXPECT_EQ(line.find('\n'), std::string::npos) << context;
        }
    }
}

}  // namespace
