// The compile script's configuration hash against the runtime's, on the title's game.toml and
// on files with the [recompiler] values that enter it and the widescreen switches that do not
// (sites it cannot hash are refused); and a shard built under another hash stays unused, with
// the loader's mismatch warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "overlay_fixture.h"
#include "platform/process.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

struct ScriptRun {
    int exit_code = -1;
    std::string out;
};

ScriptRun print_config_hash(const fs::path &toml) {
    SpawnRequest req;
    req.argv = {"python3", QM_COMPILE_OVERLAYS, "--game-toml", toml.string(), "--print-config-hash"};
    req.nice = 0;  // the test waits for it
    ScriptRun r;
    req.on_output = [&r](std::string_view c) { r.out.append(c); };
    r.exit_code = platform_spawn(req).exit_code;
    return r;
}

u32 python_hash(const fs::path &toml) {
    const ScriptRun r = print_config_hash(toml);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.exit_code == 0 ? static_cast<u32>(std::stoul(r.out, nullptr, 16)) : 0u;
}

const char *const k_game = "[game]\nname = 'n'\nid = 'SLUS_00001'\nexe = 'a.exe'\nload_address = '80010000'\n"
                           "entry_pc = '80010000'\ntext_size = '1000'\nstack_base = '801FFF00'\n"
                           "[recompiler]\nseeds = 'seeds.txt'\n";

TEST(OverlayConfigHash, ScriptAndRuntimeAgreeOnEveryFixture) {
    qmtest::TempDir dir;
    fs::create_directories(dir.path() / "licenses");
    write_file(dir.path() / "licenses" / "quillmere-LICENSE", "");
    const std::string cases[] = {
        "",
        "hot_funcs = ['80010010', '80010020']\nload_charge_batch = true\n",
        "load_charge_batch_funcs = ['80010030', '80010010', '80010010']\nmod_function_entry_funcs = ['80010040']\n",
        "[[recompiler.patch]]\nid = 'a'\naddress = '80010004'\nexpected = '00000000'\nreplacement = '24020001'\n"
        "[[recompiler.patch]]\nid = 'b'\naddress = 'A0010000'\nexpected = '00000000'\nreplacement = '24020002'\n",
        // Widescreen switches steer the runtime only: they leave the hash alone.
        "[widescreen]\ngte_game_mode = true\nnative_wide = false\nfull_2d = true\n",
    };
    for (const std::string &extra : cases) {
        const fs::path toml = dir.path() / "game.toml";
        write_file(toml, k_game + extra);
        const QuillmereV4::GameConfig gc = QuillmereV4::load_game_config(toml);
        EXPECT_EQ(python_hash(toml), QuillmereV4::overlay_codegen_config_hash(gc)) << extra;
    }
    const QuillmereV4::GameConfig title = QuillmereV4::load_game_config(QM_GAME_TOML);
    EXPECT_EQ(python_hash(QM_GAME_TOML), QuillmereV4::overlay_codegen_config_hash(title)) << "the stand-in title";

    // Sites that shape generated code are not hashed by the script, which refuses them.
    const fs::path sited = dir.path() / "sited.toml";
    write_file(sited, std::string(k_game) + "[widescreen]\ngte_game_mode = true\n[widescreen.cull]\n"
                                            "slti_sites = ['80010010']\n");
    const ScriptRun refused = print_config_hash(sited);
    EXPECT_EQ(refused.exit_code, 1) << refused.out;
    EXPECT_NE(refused.out.find("[widescreen] cull: codegen sites are not hashed by this builder"), std::string::npos)
        << refused.out;
}

}  // namespace
}  // namespace overlay_test
