// What the configuration and the environment ask of the running program, shown by runs of it:
// game.toml's widescreen tables and controller shortcut taken at start-up, PSX_LOAD_SLOT read
// strictly, the front end's texture-pack route with its machine lines, the determinism
// self-check's windows in a headless run, and the run's end tearing the window down in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

void write_game(const LauncherInstall &inst, const std::string &extra = "") {
    qmtest::write_title_game_toml(inst, k_title);
    if (!extra.empty()) std::ofstream(inst.dir() / "game.toml", std::ios::app) << "\n" << extra;
}

// The VRAM CRC the frame limit reports.
std::string vram_crc(const std::string &err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex("qm-test: frame \\d+ [^\n]* vram=([0-9A-F]{8})")) ? m[1].str() : "";
}

const std::map<std::string, std::string> k_offscreen = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"},
                                                        {"MESA_GL_VERSION_OVERRIDE", "3.0"}};

}  // namespace

TEST(LauncherReach, WidescreenTablesAtFourThreeLeaveThePictureAsItWas) {
    // Site tables, switches and automatic detection pushed at start-up; at the 4:3 aspect the
    // widescreen layer has no margin, so the title's VRAM after its opening is unchanged.
    LauncherInstall plain, wide;
    write_game(plain);
    write_game(wide,
               "[widescreen]\ngte_game_mode = true\nfull_2d = false\n"
               "[widescreen.cull]\nslti_sites = [\"0x80010000\"]\nbltz_sites = [\"0x80010004\"]\n"
               "auto_screen_x = true\nguard_pixels = 8\n");
    // Most of the opening movie: more than the default minute for a sanitizer build on a loaded
    // machine, as the other long launcher runs allow.
    const auto a = run_launcher(plain.exe(), {"--headless"}, {}, 240, {}, 170000);
    const auto b = run_launcher(wide.exe(), {"--headless"}, {}, 240, {}, 170000);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(vram_crc(a.err), "") << a.err;
    EXPECT_EQ(vram_crc(a.err), vram_crc(b.err));
}

TEST(LauncherReach, StartUpRefusalsOfSingleValues) {
    LauncherInstall inst;
    write_game(inst, "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = \"nosuchbutton\"\n");
    const auto r = run_launcher(inst.exe(), {"--headless"}, {{"PSX_LOAD_SLOT", "two"}}, 2);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quillmere: [controller] direct_shortcut 'rewind' / button 'nosuchbutton' not recognised; "
                         "ignored\n"),
              std::string::npos)
        << r.err;
    // Text that is no slot number loads nothing (it would otherwise read as slot 0).
    EXPECT_NE(r.err.find("quillmere: PSX_LOAD_SLOT=two ignored (not a slot number)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("PSX_LOAD_SLOT=0 staged"), std::string::npos) << r.out;
}

TEST(LauncherReach, TexturePackRouteReportsAMissingPackAndTheRendererLine) {
    LauncherInstall inst;
    write_game(inst);
    auto env = k_offscreen;
    env["PS1_KESTRIX_HD_TEXTURE_ROOT"] = (inst.dir() / "no-such-pack").string();
    env["PS1_KESTRIX_HD_REPLACEMENTS"] = "1";
    const auto r = run_launcher(inst.exe(), {}, env, 5);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("KESTRIX_TEXTURES failed: "), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("KESTRIX_RENDERER geometry=\\d perspective=\\d cpu_tracking=\\d "
                                                    "color=\\d lod=\\d+ aniso=\\d+ hd_active=0 replacements=0 dump=0 "
                                                    "replacement_count=0\n")))
        << r.out;
}

// A player names a hash-named pack with QUILLMERE_HD_TEXTURE_ROOT: the running program opens it
// and replaces textures with it, unless the launcher's switch says otherwise; a pack the outside
// launcher names comes first.
TEST(LauncherReach, APackNamedByQuillmereHdTextureRootIsOpened) {
    LauncherInstall inst;
    write_game(inst);
    const fs::path pack = inst.dir() / "pack";
    fs::create_directories(pack);
    for (const char *name : {"0000abcd-0.png", "12345678-9abc.png"}) std::ofstream(pack / name) << "";
    const std::string opened = "quillmere: texture pack '" + pack.string() + "': 2 replacements, 0 ambiguous, ";
    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        bool opens;
        const char *line;
    };
    const Case cases[] = {
        {"alone", {}, true, "hd_active=1 replacements=1 dump=0 replacement_count=2\n"},
        {"switched off", {{"PS1_KESTRIX_HD_REPLACEMENTS", "0"}}, true,
         "hd_active=0 replacements=0 dump=0 replacement_count=2\n"},
        {"under the launcher's pack",
         {{"PS1_KESTRIX_HD_TEXTURE_ROOT", (inst.dir() / "no-such-pack").string()}, {"PS1_KESTRIX_HD_REPLACEMENTS", "1"}},
         false, "hd_active=0 replacements=0 dump=0 replacement_count=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto env = k_offscreen;
        env["QUILLMERE_HD_TEXTURE_ROOT"] = pack.string();
        for (const auto &[k, v] : c.env) env[k] = v;
        const auto r = run_launcher(inst.exe(), {}, env, 5);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(opened) != std::string::npos, c.opens) << r.out;
        EXPECT_EQ(r.err.find("KESTRIX_TEXTURES failed: ") != std::string::npos, !c.opens) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

TEST(LauncherReach, RunEndShutsTheFrontEndDownInOrder) {
    LauncherInstall inst;
    write_game(inst);
    const auto r = run_launcher(inst.exe(), {"--window-title", "Test"}, k_offscreen, 5);
    ASSERT_EQ(r.status, 0) << r.err;
    // The test program notes each front-end call of the end on stdout as it returns.
    const size_t completed = r.out.find("quillmere runtime: execution completed");
    const size_t destroyed = r.out.find("qm-test: run end: SDL_DestroyWindow\n", completed);
    const size_t quit = r.out.find("qm-test: run end: SDL_Quit\n", completed);
    ASSERT_NE(completed, std::string::npos) << r.out;
    ASSERT_NE(destroyed, std::string::npos) << r.out;
    ASSERT_NE(quit, std::string::npos) << r.out;
    EXPECT_LT(completed, destroyed);
    EXPECT_LT(destroyed, quit);
}

TEST(LauncherReach, HeadlessSelfcheckPassesItsWindows) {
    LauncherInstall inst;
    write_game(inst);
    const std::map<std::string, std::string> env = {{"PSX_RB_SELFCHECK", "1"},
                                                    {"PSX_RB_SELFCHECK_INTERVAL", "200"},
                                                    {"PSX_RB_SELFCHECK_SPAN", "16"}};
    // The first window opens at frame 900. A sanitizer build on a loaded machine plays the 1000
    // frames at a few a second; in a normal build the allowance stays inside the test's time limit.
    const auto r = run_launcher(inst.exe(), {"--headless"}, env, 1000, {}, 300000);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
    const std::string all = r.out + r.err;
    const std::regex verdict(R"(quillmere: selfcheck win#(\d+) (PASS|FAIL))");
    size_t windows = 0, passed = 0;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), verdict); it != std::sregex_iterator(); ++it) {
        ++windows;
        passed += (*it)[2] == "PASS";
    }
    EXPECT_GE(windows, 1u) << all.substr(0, 4000);
    EXPECT_EQ(passed, windows) << all.substr(0, 4000);
    // Each snapshot reload names the machine's counters as they stand: nine hundred frames in,
    // interrupts have been checked, the guest has stored, the code generation has started and
    // vblank interrupts have been taken.
    const std::regex load(R"(selfcheck win#\d+ load ambient pre [^\n]* tot_chk=(\d+) fast_m=\d+ code_gen=(\d+) )"
                          R"(stores=(\d+) irqctx=(\d+) [^\n]* txt_div=\d+ kb_clean=\d+ kb_mism=\d+\n)");
    size_t loads = 0;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), load); it != std::sregex_iterator(); ++it) {
        ++loads;
        for (int i = 1; i <= 4; ++i) EXPECT_NE((*it)[i], "0") << it->str();
    }
    EXPECT_GE(loads, windows) << all.substr(0, 4000);
}
