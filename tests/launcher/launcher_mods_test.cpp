// Start-up with a mods folder beside the program: a selection that cannot be resolved ends the
// run with its reason, an unreadable mods folder is reported and left out, a good selection is
// committed and saved and the game runs, and an executable patch reaches the game's text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "util/hash.h"
#include "debug_client.h"
#include "host/host_test_seams.h"
#include "json_reader.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "savestate/netplay/netplay_profile.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::kTitleBootFrames;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

// The runs through the title's opening movie: a sanitizer build on a loaded machine needs more
// than the default minute for them, as the other long launcher runs allow.
constexpr unsigned kLongRunMs = 170000;

std::string manifest(const std::string &id, const std::string &tables) {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"SLXQ-07731\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
           "default_enabled = true\n" +
           tables;
}

TEST(LauncherMods, AFailingSelectionEndsTheRunAndAGoodOneIsCommitted) {
    {
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        qmtest::write_mod_package(inst, "needs", "1.0.0",
                                  manifest("needs", "") + "\n[[dependency]]\nid = \"absent\"\nversion = \"*\"\n");
        const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 10);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("quillmere: cannot launch with selected mods: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("EMBERWATCH: start"), std::string::npos);
    }
    {
        // A mods folder that cannot be read: the run goes on without mods.
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        fs::create_directories(inst.dir() / "mods" / "state.toml");
        const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 10);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("quillmere: mods unavailable: "), std::string::npos) << r.err;
    }
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::write_mod_package(inst, "tweak", "1.0.0",
                              manifest("tweak", "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\n"
                                                "address = 0x80200000\nexpected = \"00\"\nreplace = \"01\"\n"));
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 60 + kTitleBootFrames, {}, kLongRunMs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("quillmere: cannot launch"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("quillmere: mods unavailable"), std::string::npos) << r.err;
    // The player chose nothing (the feature is on by its default): no selection to write.
    EXPECT_FALSE(fs::exists(inst.dir() / "mods" / "state.toml"));
    EXPECT_NE(r.out.find("EMBERWATCH: running"), std::string::npos) << r.out;
}

// A package whose version has a number past the signed 64-bit range is no package: the run
// says its manifest is ignored and goes on without it (2^64 + 4 must not read as 4.0.0).
TEST(LauncherMods, AVersionPastTheNumberRangeIsIgnored) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const std::string version = "18446744073709551620.0.0";
    std::string text = manifest("wide", "");
    text.replace(text.find("1.0.0"), 5, version);
    qmtest::write_mod_package(inst, "wide", version, text);
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 10);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quillmere: mod manifest ignored: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("invalid semantic version"), std::string::npos) << r.err;
}

// Hex text of a string's bytes.
std::string hex(const std::string &text) {
    std::string out;
    char b[3];
    for (const unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

TEST(LauncherMods, AnExecutablePatchChangesTheTitlesText) {
    std::ifstream in(k_title + "/SLXQ_077.31", std::ios::binary);
    const std::string exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = exe.find("EMBERWATCH: running");
    ASSERT_NE(at, std::string::npos);
    const unsigned load = static_cast<unsigned char>(exe[0x18]) | static_cast<unsigned char>(exe[0x19]) << 8 |
                          static_cast<unsigned char>(exe[0x1A]) << 16 |
                          static_cast<unsigned>(static_cast<unsigned char>(exe[0x1B])) << 24;
    const unsigned address = load + static_cast<unsigned>(at - 0x800) + 12;  // "running"

    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::write_mod_package(inst, "shout", "1.0.0",
                              manifest("shout", "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " +
                                                    std::to_string(address) + "\nexpected = \"" + hex("running") +
                                                    "\"\nreplace = \"" + hex("RUNNING") + "\"\n"));
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 60 + kTitleBootFrames, {}, kLongRunMs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: applied mod plan "), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("EMBERWATCH: RUNNING"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("EMBERWATCH: running"), std::string::npos);
}

std::string sha256_hex(const std::string &bytes) {
    unsigned char digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string out;
    for (const unsigned char c : digest) out += hex(std::string(1, static_cast<char>(c)));
    return out;
}

std::string file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A legacy package whose derived disc is the title's data track with "running" changed in its
// executable: start-up builds it with xdelta3, mounts it in place of the stock disc with the
// sheet's CD audio track beside it, and the game prints the changed line and finds its music.
TEST(LauncherMods, ADerivedDiscIsBuiltAndMounted) {
    QM_REQUIRE_TOOL(fs::is_regular_file("/usr/bin/xdelta3"), "xdelta3");
    const std::string stock = file_bytes(k_title + "/emberwatch.bin");
    std::string target = stock;
    const size_t at = target.find("EMBERWATCH: running");
    ASSERT_NE(at, std::string::npos);
    target.replace(at + 12, 7, "RUNNING");
    qmtest::TempDir work;
    {
        std::ofstream(work.path() / "target.bin", std::ios::binary) << target;
    }
    const fs::path patch = work.path() / "disc.vcdiff";
    ASSERT_TRUE(qmtest::run_program({"/usr/bin/xdelta3", "-e", "-s", k_title + "/emberwatch.bin",
                                     (work.path() / "target.bin").string(), patch.string()}));
    const std::string delta = file_bytes(patch);

    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::write_mod_package(
        inst, "shout", "1.0.0",
        "format_version = 9\nid = \"shout\"\nversion = \"1.0.0\"\nname = \"shout\"\n\n[[target]]\n"
        "game_id = \"SLXQ-07731\"\ndisc_sha256 = \"" + sha256_hex(stock) +
            "\"\n\n[[derived_disc]]\nkind = \"vcdiff\"\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
            sha256_hex(delta) + "\"\noutput_size = " + std::to_string(target.size()) + "\noutput_sha256 = \"" +
            sha256_hex(target) + "\"\n",
        {{"disc.vcdiff", delta}});
    inst.write("mods/state.toml", "format_version = 2\n[[package]]\nid = \"shout\"\nenabled = true\n");
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 60 + kTitleBootFrames, {}, kLongRunMs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: building derived disc for shout...\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("; mounting private mod cache " + (inst.dir() / "mods" / "cache").string()), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("EMBERWATCH: RUNNING"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no CD audio track"), std::string::npos) << r.out;
}

// The bundled CD-speed package form: the built-in plugin reads its "instant" switch and, with no
// budget given, asks for 32 sectors a frame.
TEST(LauncherMods, TheBuiltInCdSpeedPluginMakesReadsInstant) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const std::string id = "psx.enhancement.cd-speed";
    qmtest::write_mod_package(
        inst, id, "1.0.0",
        "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"CD speed\"\n\n[[target]]\n"
        "game_id = \"SLXQ-07731\"\n\n[[feature]]\nid = \"cd-speed\"\nname = \"CD speed\"\ndefault_enabled = true\n\n"
        "[[option]]\nfeature = \"cd-speed\"\nid = \"instant\"\nlabel = \"Instant\"\ntype = \"boolean\"\ndefault = \"true\"\n\n"
        "[[plugin]]\nfeature = \"cd-speed\"\nid = \"psx.cd-speed\"\n");
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 30 + kTitleBootFrames, {}, kLongRunMs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: disc speed divisor=0 (applied post-BIOS, instant budget 32/frame)"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("EMBERWATCH: running"), std::string::npos) << r.out;
}

// A built-in plugin's package: one feature on by default that names the plugin, with extra
// tables of its own.
std::string builtin_package(const std::string &id, const std::string &feature, const std::string &plugin,
                            const std::string &tables = "") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"SLXQ-07731\"\n\n[[feature]]\nid = \"" + feature + "\"\nname = \"" +
           feature + "\"\ndefault_enabled = true\n\n" + tables + "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" +
           plugin + "\"\n";
}

// The bundled CD-speed package with an integer "multiplier" option of the given bounds and
// default (TOML keys), written into the install.
void write_cd_speed_package(const LauncherInstall &inst, const std::string &bounds) {
    const std::string id = "psx.enhancement.cd-speed";
    qmtest::write_mod_package(inst, id, "1.0.0",
                              builtin_package(id, "cd-speed", "psx.cd-speed",
                                              "[[option]]\nfeature = \"cd-speed\"\nid = \"multiplier\"\nlabel = "
                                              "\"Multiplier\"\ntype = \"integer\"\n" +
                                                  bounds + "\n\n"));
}

// A CD-speed multiplier too large for the drive's divisor reaches the setter, which refuses it
// with its own line: the package's author is told, and the configured disc speed stays.
TEST(LauncherMods, ACdSpeedMultiplierBeyondTheSettersRangeIsRefusedAloud) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    write_cd_speed_package(inst, "min = 1\nmax = 9999999999\ndefault = 5000000000");
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quillmere: mod rejected disc speed (divisor 4294967295, instant budget 0)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("quillmere: disc speed divisor="), std::string::npos) << r.out;
}

// Bezel artwork is drawn by the OpenGL presenter: the plugin's selection asks for it over the
// configured software renderer (headless, the request is said and software draws).
TEST(LauncherMods, TheBuiltInBezelPluginAsksForOpenGl) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    inst.write("settings.toml", "[video]\nrenderer = \"software\"\n");
    auto r = run_launcher(inst.exe(), {"--headless"}, {}, 5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: renderer backend requested: software\n"), std::string::npos) << r.out;

    qmtest::write_mod_package(inst, "psx.enhancement.bezel", "1.0.0",
                              builtin_package("psx.enhancement.bezel", "bezel", "psx.bezel",
                                              "[[resource]]\nfeature = \"bezel\"\nid = \"artwork\"\nlabel = \"Artwork\"\n"
                                              "default = \"frame.png\"\n\n"),
                              {{"frame.png", "png"}});
    r = run_launcher(inst.exe(), {"--headless"}, {}, 5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: mod selected bezel artwork "), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("frame.png\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quillmere: renderer backend requested: software (headless)\n"), std::string::npos) << r.out;
}

// One served run of the title to past its first loads: whether accelerated loads are on, and of
// the loading edges the host frame recorded (game started, the drive loading), how many ran
// accelerated.
struct LoadsSeen {
    bool enabled = false;
    int loading = 0, accelerated = 0;
    std::string out;
};
qmtest::Json ask(int port, const std::string &line) {
    std::string text;
    for (const char c : qmtest::debug_request(port, line).text)
        if (c != '\n') text.push_back(c);
    qmtest::Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(text, &j, &error)) << text.substr(0, 300) << ": " << error;
    return j;
}
LoadsSeen watch_loads(const LauncherInstall &inst) {
    LoadsSeen seen;
    qmtest::ServedProgram prog =
        qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string(), {{"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_GT(prog.port, 0) << prog.out;
    if (prog.port <= 0) return seen;
    // The title reads its textures and sound from the disc within its first 150 vblanks.
    for (int i = 0; i < 600 && ask(prog.port, "{\"id\":1,\"cmd\":\"frame\"}\n")["frame"].u64() <= 150; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen.enabled = ask(prog.port, "{\"id\":2,\"cmd\":\"turbo_loads\"}\n")["enabled"].u64() == 1;
    const qmtest::Json edges = ask(prog.port, "{\"id\":3,\"cmd\":\"load_transitions\",\"count\":512}\n")["edges"];
    for (const qmtest::Json &e : edges.items) {
        if (e["load"].u64() != 1) continue;
        ++seen.loading;
        if (e["turbo"].u64() == 1) ++seen.accelerated;
    }
    prog.read_more(200);
    seen.out = prog.out;
    prog.kill_now();
    return seen;
}

// The built-in fast-loading plugin's package turns accelerated loads on: the host frame runs
// the title's disc loads ahead of its video cadence, which it does not without the package.
TEST(LauncherMods, TheBuiltInFastLoadingPluginAcceleratesLoads) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const LoadsSeen plain = watch_loads(inst);
    EXPECT_FALSE(plain.enabled);
    EXPECT_GT(plain.loading, 0);
    EXPECT_EQ(plain.accelerated, 0);
    EXPECT_EQ(plain.out.find("load acceleration"), std::string::npos) << plain.out;

    const std::string id = "psx.enhancement.fast-loading";
    qmtest::write_mod_package(inst, id, "1.0.0", builtin_package(id, "fast-loading", "psx.fast-loading"));
    const LoadsSeen fast = watch_loads(inst);
    EXPECT_NE(fast.out.find("quillmere: mod selected 4x load acceleration (0 release frames)\n"), std::string::npos)
        << fast.out;
    EXPECT_TRUE(fast.enabled);
    EXPECT_GT(fast.accelerated, 0);
}

// A CD-speed package asking for a divisor beyond 4x: start-up announces it and the drive reads
// the game's loads at it (the BIOS boot keeps normal speed).
TEST(LauncherMods, TheBuiltInCdSpeedPluginsMultiplierIsTheDrivesDivisor) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    write_cd_speed_package(inst, "min = 1\nmax = 16\ndefault = 8");
    qmtest::ServedProgram prog =
        qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string(), {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_GT(prog.port, 0) << prog.out;
    for (int i = 0; i < 600 && ask(prog.port, "{\"id\":1,\"cmd\":\"frame\"}\n")["frame"].u64() <= 150; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const qmtest::Json bursts = ask(prog.port, "{\"id\":2,\"cmd\":\"cdrom_bursts\",\"count\":128}\n")["bursts"];
    prog.read_more(200);
    prog.kill_now();
    EXPECT_NE(prog.out.find("quillmere: disc speed divisor=8 (applied post-BIOS, instant budget 32/frame)\n"),
              std::string::npos)
        << prog.out;
    int at_eight = 0;
    for (const qmtest::Json &b : bursts.items) {
        EXPECT_TRUE(b["divisor"].u64() == 1 || b["divisor"].u64() == 8) << b["divisor"].u64();
        if (b["divisor"].u64() == 8) ++at_eight;
    }
    EXPECT_GT(at_eight, 0);
}

}  // namespace

// A title whose netplay profile needs the OpenGL renderer's retained texture banks and allows
// only 4:3: a netplay run fixes that aspect once the plugins are active; on another renderer
// it is then refused; asked for OpenGL headless, the software present it gets has no banks.
TEST(LauncherMods, ATitlesNetplayProfileRefusesARendererItCannotUse) {
    const std::string refusal =
        "quillmere: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer\n";
    static fs::path s_exe;
    static std::string s_renderer;
    for (const char *renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        s_exe = inst.exe();
        s_renderer = renderer;
        const auto r = qmtest::run_in_child(
            {{"PSX_NETPLAY", "1"}, {"PSX_NET_BIND", "127.0.0.1:7100"}, {"PSX_NET_PEER", "10.0.0.2:7100"}}, [] {
                static PSXModNetplayProfile profile{};
                profile.name = "test.np";
                profile.version = "1";
                profile.aspect_mask = 1u;
                profile.requires_texture_banks = 1;
                if (!psx_mod_register_activation_plugin("test.np", [] {}) || !psx_mod_register_netplay_profile(&profile))
                    return 125;
                QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
                if (chdir(s_exe.parent_path().c_str()) != 0) return 126;
                std::string exe = s_exe.string(), headless = "--headless", flag = "--renderer", kind = s_renderer;
                char *argv[] = {exe.data(), headless.data(), flag.data(), kind.data(), nullptr};
                return launcher_main(4, argv);
            });
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("quillmere: mod selected fixed display aspect 4:3\n"), std::string::npos) << r.output;
        const bool opengl = s_renderer == "opengl";
        EXPECT_EQ(r.output.find(refusal) == std::string::npos, opengl) << r.output;
        EXPECT_EQ(r.output.find("quillmere: this title's netplay profile requires OpenGL retained texture banks; the "
                                "backend is unavailable\n") != std::string::npos,
                  opengl)
            << r.output;
    }
}
