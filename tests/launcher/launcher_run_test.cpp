// The real start-up, run as a player starts it from an install folder: the launcher lines,
// the refusals with their exact texts, the order of the start lines on the stand-in disc, and
// the bundled BIOS found without --bios.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::kTitleBootFrames;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

// The runs through the title's start (boot and 200 frames): a sanitizer build on a loaded
// machine needs more than the default minute for them, as the other long launcher runs allow.
constexpr unsigned kLongRunMs = 170000;

// A game.toml for the stand-in title with extra text appended (tables of its own).
std::string game_toml(const std::string &extra = "", const std::string &disc = k_title + "/emberwatch.cue") {
    return "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" + k_title + "/SLXQ_077.31\"\ndiscs = [\"" +
           disc + "\"]\ndisc_serials = [\"SLXQ-07731\"]\n\n[recompiler]\nseeds = \"" + k_title +
           "/seeds.txt\"\nout_stem = \"emberwatch\"\n" + extra;
}

size_t pos_of(const std::string &text, const std::string &needle) {
    const size_t p = text.find(needle);
    EXPECT_NE(p, std::string::npos) << "missing: " << needle;
    return p;
}

}  // namespace

TEST(LauncherLines, RuntimeInfoPrintsOnlyTheBuildLine) {
    LauncherInstall inst;
    const auto r = run_launcher(inst.exe(), {"--kestrix-runtime-info"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("PS1_KESTRIX_BUILD:[0-9a-f]{64}\n"))) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(LauncherLines, SettingsInfoListsTheIniSorted) {
    LauncherInstall inst;
    inst.write("kestrix-port.ini", "zeta=1\nalpha=two\n");
    auto r = run_launcher(inst.exe(), {"--kestrix-settings-info"}, {{"PS1_KESTRIX_FILL_SCREEN", ""}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("PS1_NATIVE_SETTINGS:1\nalpha=two\nzeta=1\neffective_fill="), std::string::npos) << r.out;

    LauncherInstall empty;
    r = run_launcher(empty.exe(), {"--kestrix-settings-info"});
    EXPECT_TRUE(std::regex_match(r.out, std::regex("PS1_KESTRIX_BUILD:[0-9a-f]{64}\nPS1_PGXP_HOOKS:1\n"
                                                   "PS1_NATIVE_SETTINGS:1\neffective_fill=[^\n]*\n")))
        << r.out;
}

TEST(LauncherLines, PluginAuditWithoutFolderFails) {
    LauncherInstall inst;
    const auto r = run_launcher(inst.exe(), {"--audit-mod-plugins"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("mod plugin audit: 0 manifest(s)"), std::string::npos) << r.out;
    const std::string tail = "mod plugin audit: FAIL\n";
    EXPECT_TRUE(r.out.size() >= tail.size() && r.out.substr(r.out.size() - tail.size()) == tail) << r.out;
}

TEST(LauncherLines, PluginAuditOverManifestTrees) {
    LauncherInstall inst;
    // The manifests declare the program's seven built-in plugins.
    std::string good = "format_version = 9\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n"
                       "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (const char *id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures",
                           "psx.widescreen"})
        good += std::string("[[plugin]]\nfeature = \"f\"\nid = \"") + id + "\"\n";
    inst.write("good/a/manifest.toml", good);
    inst.write("good/b/deeper/manifest.toml", good);
    inst.write("bad/x/manifest.toml", "format_version = [\n");
    const std::string good_root = (inst.dir() / "good").string();
    const std::string bad_root = (inst.dir() / "bad").string();

    auto r = run_launcher(inst.exe(), {"--audit-mod-plugins", good_root});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("mod plugin audit: 2 manifest(s), 7 declared id(s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mod plugin audit: PASS\n"), std::string::npos) << r.out;

    r = run_launcher(inst.exe(), {"--audit-mod-plugins", good_root, bad_root});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  manifest error: " + bad_root + "/x/manifest.toml: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mod plugin audit: FAIL\n"), std::string::npos) << r.out;
}

// --help lists every option and exits 0; a command line the program cannot use ends the run
// at once, before any configuration is read, with one line naming what was wrong.
TEST(LauncherLines, HelpAndRefusedCommandLines) {
    LauncherInstall inst;
    inst.write("game.toml", game_toml());
    auto r = run_launcher(inst.exe(), {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: quillmere", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    for (const char *option :
         {"--disc", "--bios", "--game", "--memcard-dir", "--renderer", "--window-title", "--headless",
          "--headless-opengl", "--hidden-window", "--launcher", "--no-launcher", "--debug-port", "--netplay-query",
          "--netplay", "--net-slot", "--net-input-player", "--net-bind", "--net-peer", "--net-delay", "--net-session-id",
          "--help", "--kestrix-runtime-info", "--kestrix-settings-info", "--audit-mod-plugins"})
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("(^|[ ,])") + option + "[ ,\n]"))) << option;

    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--headless", "--frobnicate"}, "quillmere: unknown option --frobnicate (quillmere --help lists the options)\n"},
        {{"--headless", "--renderer", "banana"},
         "quillmere: --renderer banana: not a renderer (software, opengl or vulkan)\n"},
        {{"emberwatch.cue", "--headless"},
         "quillmere: emberwatch.cue is a disc image, but the first bare argument is the BIOS image; give the disc with "
         "--disc emberwatch.cue\n"},
        // A number its setting cannot hold, never the small one its low bits make (slot 1 here).
        {{"--headless", "--net-slot", "4294967297"},
         "quillmere: --net-slot 4294967297: not a number from -2147483648 to 2147483647\n"},
        {{"--headless", "--net-delay", "-2147483649"},
         "quillmere: --net-delay -2147483649: not a number from -2147483648 to 2147483647\n"},
        {{"--headless", "--net-session-id", "4294967296"},
         "quillmere: --net-session-id 4294967296: not a number from 0 to 4294967295\n"},
    };
    for (const Case &c : cases) {
        r = run_launcher(inst.exe(), c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("loaded game config"), std::string::npos) << r.out;
    }
}

TEST(LauncherRefusals, HeadlessRefusalsHaveExactTexts) {
    LauncherInstall inst;
    // game.toml without a disc that can be found: no picker, the refusal.
    inst.write("game.toml", game_toml("", (inst.dir() / "missing.cue").string()));
    auto r = run_launcher(inst.exe(), {"--headless"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: no disc image selected; exiting.\n"), std::string::npos) << r.err;

    // A missing --disc: the not-found box text, then the refusal, and no picker hint.
    const std::string missing = (inst.dir() / "nope.cue").string();
    r = run_launcher(inst.exe(), {"--headless", "--disc", missing});
    EXPECT_EQ(r.status, 1);
    const size_t nf = pos_of(r.err, "Disc Image Not Found: ");
    EXPECT_LT(nf, pos_of(r.err, "quillmere: no disc image selected; exiting."));
    EXPECT_EQ(r.err.find("cannot prompt"), std::string::npos) << r.err;

    // A regular file where --memcard-dir goes.
    inst.write("cards", "x");
    r = run_launcher(inst.exe(), {"--headless", "--memcard-dir", "cards"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: cannot create --memcard-dir " + (inst.dir() / "cards").string() + ": "),
              std::string::npos)
        << r.err;

    // An absolute --memcard-dir stays where it was asked for.
    qmtest::TempDir elsewhere;
    LauncherInstall plain;
    r = run_launcher(plain.exe(), {"--headless", "--memcard-dir", (elsewhere.path() / "c").string(), "--netplay"});
    EXPECT_NE(r.out.find("quillmere: CLI writable-state directory = " + (elsewhere.path() / "c").string()),
              std::string::npos)
        << r.out;
    // Netplay: without a disc it is refused; with one and an address it cannot start here.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint"), std::string::npos)
        << r.err;
    // --netplay alone listens on the default address, so it reaches the start, which fails here.
    r = run_launcher(plain.exe(), {"--headless", "--disc", k_title + "/emberwatch.cue", "--netplay"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=0 bind=0.0.0.0:7777 peer=)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("empty bind"), std::string::npos) << r.err;
    r = run_launcher(plain.exe(), {"--headless", "--disc", k_title + "/emberwatch.cue", "--net-bind", "127.0.0.1:7000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=0 bind=127.0.0.1:7000 peer=)\n"),
              std::string::npos)
        << r.err;
    // Without mod negotiation a netplay run commits the own-view plan: here nothing, a vanilla session.
    EXPECT_NE(r.out.find("quillmere: mods cleared for netplay (vanilla session)\n"), std::string::npos) << r.out;
}

// The netplay settings: defaults, then PSX_NET* from the environment, then the command line.
TEST(LauncherNetplay, SettingsComeFromTheEnvironmentBeforeTheCommandLine) {
    LauncherInstall inst;
    const std::string disc = k_title + "/emberwatch.cue";
    // PSX_NETPLAY=0 leaves netplay off: the title boots.
    auto r = run_launcher(inst.exe(), {"--headless", "--disc", disc}, {{"PSX_NETPLAY", "0"}}, 10);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere runtime: executing from PC=0xBFC00000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("netplay"), std::string::npos) << r.err;

    // PSX_NETPLAY=1 asks for a session on the address and peer the environment names.
    const std::map<std::string, std::string> env = {{"PSX_NETPLAY", "1"},
                                                    {"PSX_NET_BIND", "127.0.0.1:7100"},
                                                    {"PSX_NET_PEER", "10.0.0.2:7100"},
                                                    {"PSX_NET_SLOT", "1"},
                                                    {"PSX_NET_SESSION_ID", "42"}};
    r = run_launcher(inst.exe(), {"--headless", "--disc", disc}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=1 bind=127.0.0.1:7100 peer=10.0.0.2:7100)\n"),
              std::string::npos)
        << r.err;
    // The command line goes over the environment: an empty --net-bind is refused with the
    // session id the environment gave.
    r = run_launcher(inst.exe(), {"--headless", "--disc", disc, "--net-bind", ""}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: netplay refused \xE2\x80\x94 empty bind (bind='' peer='10.0.0.2:7100' session=42)\n"),
              std::string::npos)
        << r.err;
}

// A netplay run keeps VRAM on the software rasteriser, the image every peer computes alike,
// whatever renderer is asked for: OpenGL draws beside it and only presents (dual raster, at the
// configured scale); the software renderer runs at 1x and leaves the settings' scale for offline
// play; Vulkan, absent from this build, has already become OpenGL. The run then ends at the
// netplay start, which this build cannot make.
TEST(LauncherNetplay, TheRendererKeepsVramOnTheSoftwareRasteriser) {
    const std::string dual =
        "quillmere: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n";
    const std::string no_vulkan = "quillmere: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); "
                                  "using OpenGL instead.\n";
    const char *require = std::getenv("TEST_REQUIRE_GL");
    struct Case {
        std::string renderer;
        int scale;
    };
    const Case cases[] = {{"software", 1}, {"software", 2}, {"opengl", 1}, {"opengl", 2}, {"vulkan", 1}, {"vulkan", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderer + " x" + std::to_string(c.scale));
        LauncherInstall inst;
        if (c.scale != 1) inst.write("settings.toml", "[video]\nsupersampling = " + std::to_string(c.scale) + "\n");
        const auto r = run_launcher(
            inst.exe(), {"--disc", k_title + "/emberwatch.cue", "--net-bind", "127.0.0.1:7000", "--renderer", c.renderer},
            {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("quillmere: netplay start failed (-1)"), std::string::npos) << r.err;
        const auto has = [&](const std::string &line) { return r.out.find(line) != std::string::npos; };
        const bool gl = c.renderer != "software";
        EXPECT_EQ(has(no_vulkan), c.renderer == "vulkan") << r.out;
        EXPECT_FALSE(has("(was vulkan)")) << r.out;
        EXPECT_EQ(has(dual), gl) << r.out;
        EXPECT_TRUE(has(std::string("quillmere: renderer backend requested: ") +
                        (gl ? "opengl (netplay dual-raster)\n" : "software (netplay sim)\n")))
            << r.out;
        EXPECT_EQ(has("quillmere: netplay GL present supersampling 2x (SW authority stays 1x)\n"), gl && c.scale == 2)
            << r.out;
        EXPECT_EQ(has("quillmere: netplay sim supersampling clamped to 1x (settings 2x kept for offline)\n"),
                  !gl && c.scale == 2)
            << r.out;
        // What the window's renderer then runs at: the software one at 1x, OpenGL over the
        // software authority at the settings' scale.
        if (!gl) {
            EXPECT_TRUE(has("KESTRIX_DISPLAY renderer=0 requested_scale=1\n")) << r.out;
        } else if (has("quillmere: GL context creation failed (") && !(require && require[0] == '1')) {
            std::printf("no OpenGL 3.3 core context on SDL's offscreen driver here: the renderer's lines unchecked\n");
        } else {
            EXPECT_TRUE(has("quillmere: GL GPU pipeline ready (dual-raster, internal scale " + std::to_string(c.scale) +
                            "x, SW@1x authority, no FBO readback)\n"))
                << r.out;
        }
    }
}

// A track file whose sheet the drive cannot read (a MODE2/2336 track): the identity check reads
// the file itself and passes, the drive refuses the sheet, and the box names both paths.
TEST(LauncherRefusals, ADiscTheDriveCannotMountNamesWhatWasMounted) {
    LauncherInstall inst;
    fs::copy_file(k_title + "/emberwatch.iso", inst.dir() / "x.bin");
    inst.write("x.cue", "FILE \"x.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n");
    const auto r = run_launcher(inst.exe(), {"--headless", "--disc", (inst.dir() / "x.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Disc Could Not Be Mounted: The disc image was found and verified, but the CD-ROM drive could "
                         "not mount it, so the game would boot with an empty drive.\n\nSelected:\n" +
                         (inst.dir() / "x.bin").string() + "\nMounted as:\n" + (inst.dir() / "x.cue").string() +
                         "\n\nMounting \"x.cue\" instead of \"x.bin\" so the disc's 2 tracks (including CD audio) "
                         "are available.\n\nIf this is a .cue, check that every FILE line it names exists next to it; "
                         "selecting the .bin directly also works.\n"),
              std::string::npos)
        << r.err;
}

TEST(LauncherRefusals, UnknownBiosWithoutTheBuiltInIsRefused) {
    LauncherInstall inst;
    inst.write("game.toml", game_toml("[runtime]\nopenbios = false\n"));
    std::string rom(524288, '\0');
    rom[100] = 7;
    inst.write("other.bin", rom);
    const auto r = run_launcher(inst.exe(), {"--headless", "--bios", (inst.dir() / "other.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("BIOS Mismatch: That BIOS \\(524288 bytes, CRC32 [0-9A-F]{8}\\) is "
                                                    "not an image this build was compiled from\\.")))
        << r.err;
    EXPECT_NE(r.err.find("quillmere: no BIOS selected; exiting.\n"), std::string::npos);
}

TEST(LauncherRefusals, WrongSerialWarnsAndBrokenSettingsAreMovedAside) {
    LauncherInstall inst;
    fs::copy_file(k_title + "/emberwatch.iso", inst.dir() / "emberwatch.iso");
    inst.write("game.toml", "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" + k_title +
                                "/SLXQ_077.31\"\ndiscs = [\"" + (inst.dir() / "emberwatch.iso").string() +
                                "\"]\ndisc_serials = [\"SLUS-99999\"]\n\n[recompiler]\nseeds = \"" + k_title +
                                "/seeds.txt\"\nout_stem = \"emberwatch\"\n");
    inst.write("settings.toml", "[video\nbroken");
    inst.write("settings.toml.bad", "old");
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Disc Image Warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SLUS-99999"), std::string::npos);
    EXPECT_NE(r.err.find("Settings file ignored: "), std::string::npos);
    EXPECT_NE(r.err.find("The broken file was preserved as:\n" + (inst.dir() / "settings.toml.bad").string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(inst.dir() / "settings.toml"));
    std::ifstream bad(inst.dir() / "settings.toml.bad");
    std::string text((std::istreambuf_iterator<char>(bad)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[video\nbroken");
}

// A CUE sheet that cannot be read is replaced by the BIN beside it, which loses the sheet's CD
// audio track: said in one line (however often the path is resolved), and the game runs.
TEST(LauncherRefusals, AnUnreadableCueIsReplacedByItsBinInOneLine) {
    LauncherInstall inst;
    inst.write("game.toml", game_toml());
    fs::create_symlink(k_title + "/emberwatch.bin", inst.dir() / "emberwatch.bin");
    fs::create_symlink(inst.dir() / "nowhere", inst.dir() / "emberwatch.cue");
    const auto r = run_launcher(inst.exe(), {"--headless", "--disc", "emberwatch.cue"}, {}, 5);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line = "quillmere: The cue sheet \"emberwatch.cue\" does not resolve to a usable BINARY "
                             "payload; falling back to \"emberwatch.bin\". CD audio tracks described by the cue will "
                             "not be available.\n";
    const size_t first = r.err.find(line);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << r.err;
}

TEST(LauncherRun, StartLinesComeInOrderOnTheStandInDisc) {
    LauncherInstall inst;
    // No local copy of the executable: its header values are given and the guard's reference
    // comes from the disc.
    std::string toml = game_toml("[runtime]\ndisc_speed = \"2x\"\n\n[[runtime.warm_cd_routes]]\narm_lba = 16\n"
                                      "lbas = [20, 21]\n\n[timing]\nguest_cycle_scale = 2\n"
                                      "guest_cycle_scale_gate = [{ addr = 0x80001000, size = 4, value = 0 }]\n");
    toml.replace(toml.find("exe = \""), 0,
                 "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x5000\"\n"
                 "stack_base = \"0x801FFFF0\"\n");
    toml.replace(toml.find(k_title + "/SLXQ_077.31"), k_title.size(), inst.dir().string());
    inst.write("game.toml", toml);
    fs::create_directory(inst.dir() / "translations");  // the translator reports its (empty) tables
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 200 + kTitleBootFrames, {}, kLongRunMs);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> order = {
        "PS1_KESTRIX_BUILD:",
        "PS1_PGXP_HOOKS:1\n",
        "PS1_NATIVE_SETTINGS:1\n",
        "quillmere: idle_skip disabled\n",
        "quillmere: overlay_region_floor = 0x",
        "quillmere: loaded game config " + (inst.dir() / "game.toml").string() + " (Emberwatch, SLXQ-07731)\n",
        "quillmere runtime: loading BIOS from " + (inst.dir() / "bios" / "quillbios.bin").string(),
        "quillmere: warm CD route armed at LBA 16 (2 entries, 32 sectors/frame)\n",
        // The guard's end follows the title's text size.
        "quillmere: text image guard armed (0x80010000..0x80",
        ", disc SLXQ_077.31)\n",
        "quillmere: disc speed divisor=2 (applied post-BIOS, instant budget",
        "quillmere: bios_backend=",
        "quillmere runtime: executing from PC=0xBFC00000\n",
        "quillmere: thread scheduler = ",
        "EMBERWATCH: running",
        "quillmere runtime: execution completed, PC=0x",
    };
    size_t at = 0;
    for (const std::string &line : order) {
        const size_t p = r.out.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
        at = p + line.size();
    }
    EXPECT_NE(r.err.find("[timing] guest_cycle_scale 2, RAM gate (instructions charge 1/2"), std::string::npos)
        << r.err;
    // The game.toml push loads the translation tables before it sets the cycle scale.
    EXPECT_LT(r.err.find("[xlate] loaded "), r.err.find("[timing] guest_cycle_scale 2")) << r.err;
    EXPECT_TRUE(fs::exists(inst.dir() / "psx_cps_exit_trace.json"));
}

// Game options whose values file the module refuses (its path is 1,024 characters or more):
// the refusal is said once, on stderr, and start-up does not then say they are armed. With a
// usable path the armed line names the options armed and the file.
TEST(LauncherRun, GameOptionsAreReportedArmedOnlyWhenArmed) {
    LauncherInstall inst;
    inst.write("game.toml", game_toml());
    inst.write("game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\n");
    auto r = run_launcher(inst.exe(), {"--headless"}, {}, 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: game options persistence armed (1 field(s)) -> " +
                         (inst.dir() / "SLXQ-07731.options").string() + "\n"),
              std::string::npos)
        << r.out;

    fs::path deep = inst.dir() / "state";
    while (deep.string().size() < 1100) deep /= std::string(200, 'd');
    r = run_launcher(inst.exe(), {"--headless", "--memcard-dir", deep.string()}, {}, 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quillmere: game options not kept: values-file path longer than 1023 characters\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("game options persistence armed"), std::string::npos) << r.out;
}

TEST(LauncherRun, BundledBiosRunsTheDemoWithoutGameToml) {
    LauncherInstall inst;
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 0, {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("QuillBIOS demo: done\nquillmere runtime: execution completed, PC=0x00000000"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(inst.dir() / "bios.cfg"));
    EXPECT_FALSE(fs::exists(inst.dir() / "disc.cfg"));

    LauncherInstall bare(false);
    const auto m = run_launcher(bare.exe(), {"--headless"});
    EXPECT_EQ(m.status, 1);
    EXPECT_NE(m.err.find("Bundled BIOS Missing: "), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("quillmere: no BIOS selected; exiting.\n"), std::string::npos);
}

TEST(LauncherRun, SettingsNameTheDiscAndModsOwnTheAspect) {
    LauncherInstall inst;
    fs::create_directories(inst.dir() / "discs");
    fs::copy_file(k_title + "/emberwatch.iso", inst.dir() / "discs" / "emberwatch.iso");
    inst.write("settings.toml", "[video]\naspect_ratio = \"16:9\"\n\n[disc]\npath = \"discs/emberwatch.iso\"\n");
    // Started from elsewhere: the settings' relative disc path is taken beside the program.
    qmtest::TempDir elsewhere;
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 200 + kTitleBootFrames, elsewhere.path(), kLongRunMs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("EMBERWATCH: running"), std::string::npos);
    EXPECT_EQ(r.out.find("loaded game config"), std::string::npos);
    EXPECT_FALSE(fs::exists(inst.dir() / "disc.cfg"));
}

// The picture set-up's lines, in order, for settings.toml and environment choices; a line
// that must not appear is given with a leading '!'.
TEST(LauncherRun, PictureSetUpLinesFollowSettingsAndEnvironment) {
    struct Case {
        const char *name;
        std::string settings;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"geometry from the environment",
         "",
         {{"PSX_GEOMETRY_CORRECTION", "1"}},
         {"quillmere: renderer backend requested: software (headless)\n",
          "KESTRIX_PRECISION geometry=1 perspective=0 cpu_tracking=0 culling=0\n",
          "quillmere: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
          "visible)\n",
          "!quillmere: supersampling ", "!quillmere: internal resolution ", "!quillmere: screen-colour model",
          "quillmere runtime: executing from PC=0xBFC00000\n"}},
        {"internal resolution with supersampling and a screen model",
         "[video]\ncrt_filter = \"composite\"\n",
         {{"PSX_INTERNAL_RESOLUTION", "720p"},
          {"PSX_SUPERSAMPLE", "1.5"},
          {"PSX_PERSPECTIVE_TEXTURING", "1"},
          {"PSX_TEXTURE_FILTER", "1"}},
         {"quillmere: supersample 1.5x on the internal-resolution target\n",
          "KESTRIX_PRECISION geometry=0 perspective=1 cpu_tracking=0 culling=0\n",
          "quillmere: geometry correction off, perspective texturing on\n",
          // 720 lines x 1.5 over 240 reference lines asks for 5x; the software rasteriser stops at 4x.
          "quillmere: internal resolution 720p (reference 240 lines): 5x requested, 4x granted\n",
          "quillmere: supersampling 4x (antialiasing on, texture filter bilinear)\n",
          "quillmere: screen-colour model composite\n", "quillmere runtime: executing from PC=0xBFC00000\n"}},
        {"settings supersampling beyond the renderer and culling from the environment",
         "[video]\nsupersampling = 8\ngeometry_correction = true\n",
         {{"PSX_PGXP_CULLING", "1"}},
         {"quillmere: supersampling 8x clamped to 4x (software maximum)\n",
          "KESTRIX_PRECISION geometry=1 perspective=0 cpu_tracking=0 culling=1\n",
          "quillmere: geometry correction on, perspective texturing off, precise culling\n",
          "quillmere: supersampling 4x (antialiasing on, texture filter nearest)\n", "!quillmere: supersample ",
          "quillmere runtime: executing from PC=0xBFC00000\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        inst.write("game.toml", game_toml());
        if (!c.settings.empty()) inst.write("settings.toml", c.settings);
        const auto r = run_launcher(inst.exe(), {"--headless"}, c.env, 5);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("KESTRIX_PRECISION"), r.out.rfind("KESTRIX_PRECISION")) << r.out;
        size_t at = 0;
        for (const std::string &line : c.lines) {
            if (line[0] == '!') {
                EXPECT_EQ(r.out.find(line.substr(1)), std::string::npos) << r.out;
                continue;
            }
            const size_t p = r.out.find(line, at);
            ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
            at = p + line.size();
        }
    }
}

// A two-disc roster whose settings select disc 2, started with --disc naming a copy of a disc
// under another name (a file the roster does not list): the drive is handed the roster with the
// settings' disc 2 selected, and the save states of the session are disc 2's, as after a swap
// to disc 2 (not the unscoped names that another disc's copy would share). The same holds with
// disc 1 in a folder whose path runs past 1,023 bytes (a roster that left that path out held one
// disc, so nothing was selected and the states were unscoped).
TEST(LauncherRun, TheSettingsDiscNumberHoldsWithADiscOnTheCommandLine) {
    for (const bool deep_disc1 : {false, true}) {
        SCOPED_TRACE(deep_disc1 ? "disc 1 in a deep folder" : "disc 1 in the title's folder");
        LauncherInstall inst;
        std::string disc1 = k_title + "/emberwatch.cue";
        if (deep_disc1) {
            fs::path deep = inst.dir();
            for (int i = 0; i < 6; ++i) deep /= std::string(200, static_cast<char>('a' + i));
            fs::create_directories(deep);
            for (const char *bin : {"emberwatch.bin", "emberwatch_02.bin"})
                fs::create_symlink(k_title + "/" + bin, deep / bin);
            fs::copy_file(k_title + "/emberwatch.cue", deep / "emberwatch.cue");
            disc1 = (deep / "emberwatch.cue").string();
            ASSERT_GT(disc1.size(), 1023u);
        }
        for (const char *bin : {"emberwatch.bin", "emberwatch_02.bin"})
            fs::create_symlink(k_title + "/" + bin, inst.dir() / bin);
        fs::copy_file(k_title + "/emberwatch.cue", inst.dir() / "copy.cue");
        fs::copy_file(k_title + "/emberwatch.cue", inst.dir() / "emberwatch_d2.cue");
        inst.write("game.toml", game_toml("", disc1 + "\", \"" + (inst.dir() / "emberwatch_d2.cue").string()));
        inst.write("settings.toml", "[disc]\nselected = 2\n");
        qmtest::ServedProgram prog =
            qmtest::start_served({inst.exe().string(), "--headless", "--disc", "copy.cue"}, inst.dir().string());
        ASSERT_GT(prog.port, 0) << prog.out;
        const std::string discs = qmtest::debug_request(prog.port, "{\"id\":1,\"cmd\":\"disc_select\"}\n").text;
        EXPECT_NE(discs.find("\"count\":2,\"selected\":2,"), std::string::npos) << discs;
        EXPECT_NE(discs.find("\"discs\":[\"" + disc1 + "\","), std::string::npos) << discs;
        EXPECT_NE(discs.find("\"has_disc\":true"), std::string::npos) << discs;
        const std::string asked =
            qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}\n").text;
        ASSERT_NE(asked.find("\"ok\":true"), std::string::npos) << asked;
        std::string status;
        for (int i = 0; i < 600; ++i) {
            status = qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"savestate_status\"}\n").text;
            if (status.find("\"generation\":0,") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(status.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << status;
        std::vector<std::string> states;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(inst.dir()))
            if (e.path().extension() == ".pst") states.push_back(e.path().filename().string());
        ASSERT_EQ(states.size(), 1u);
        EXPECT_NE(states[0].find("_disc2_slot"), std::string::npos) << states[0];
        EXPECT_NE(qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"quit\"}\n").text.find("\"ok\":true"),
                  std::string::npos);
        EXPECT_EQ(prog.wait(30000), 0);
    }
}

// PSX_GUEST_CYCLE_SCALE: any number above 0 sets the scale, and the setter caps it at 64, also a
// number too large for 32 bits; 0 and text leave the configured 1 (no line).
TEST(LauncherLines, TheCycleScaleVariableReachesTheSettersCap) {
    struct {
        const char *env;
        const char *line;  // null: no timing line
    } cases[] = {
        {"3", "[timing] guest_cycle_scale 3 "},
        {"100", "[timing] guest_cycle_scale 64 "},
        {"4294967296", "[timing] guest_cycle_scale 64 "},
        {"8589934593", "[timing] guest_cycle_scale 64 "},
        {"0", nullptr},
        {"fast", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        LauncherInstall inst;
        inst.write("game.toml", game_toml());
        const auto r = run_launcher(inst.exe(), {"--headless", "--disc", "nothere.cue"}, {{"PSX_GUEST_CYCLE_SCALE", c.env}});
        EXPECT_EQ(r.status, 1);
        if (c.line) EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find("[timing] guest_cycle_scale"), std::string::npos) << r.err;
    }
}

// The overlay region floor's line names where the floor came from: the game's text end,
// game.toml's [runtime] value, or the environment over both (the run then ends for want of a
// disc, after the line).
TEST(LauncherLines, TheOverlayFloorLineNamesItsSource) {
    struct {
        const char *runtime;  // game.toml [runtime] table, or empty
        const char *env;      // PSX_OVERLAY_REGION_FLOOR, or null
        const char *line;
    } cases[] = {
        {"", nullptr, "quillmere: overlay_region_floor = 0x"},
        {"[runtime]\noverlay_region_floor = 0x30000\n", nullptr,
         "quillmere: overlay_region_floor = 0x30000 (game.toml [runtime] overlay_region_floor), text_image_lo = "},
        {"[runtime]\noverlay_region_floor = 0x30000\n", "0x40000",
         "quillmere: overlay_region_floor = 0x40000 (PSX_OVERLAY_REGION_FLOOR), text_image_lo = "},
        // A number past 32 bits is the last address (0xFFFFFFFF, physical 0x1FFFFFFF), never the
        // low bits that would make it a floor of 0x10000.
        {"[runtime]\noverlay_region_floor = 0x30000\n", "0x180010000",
         "quillmere: overlay_region_floor = 0x1FFFFFFF (PSX_OVERLAY_REGION_FLOOR), text_image_lo = "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.runtime) + (c.env ? c.env : ""));
        LauncherInstall inst;
        inst.write("game.toml", game_toml(c.runtime));
        std::map<std::string, std::string> env;
        if (c.env) env["PSX_OVERLAY_REGION_FLOOR"] = c.env;
        const auto r = run_launcher(inst.exe(), {"--headless", "--disc", "nothere.cue"}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        if (!c.runtime[0]) {
            EXPECT_NE(r.out.find(" (game text end), text_image_lo = "), std::string::npos) << r.out;
        }
    }
}
