// psx-headless-run on guest programs: the picture and the text a run leaves, for a program
// stopped after N frames, one that ends by itself and one that stops on a fatal condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


#include "content/duck/duck_texture_names.h"
#include "headless_tool.h"
#include "title_scene.h"
#include "title_texture_pack.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;
using qmtest::Picture;
using qmtest::read_png;
using qmtest::read_text;
using qmtest::run_headless;

// A PS-X EXE whose code is words, loaded and started at load.
std::vector<unsigned char> make_exe(const std::vector<unsigned> &words, unsigned load = 0x80010000u) {
    std::vector<unsigned char> exe(2048 + 2048, 0);
    const auto put = [&](size_t off, unsigned v) {
        for (int k = 0; k < 4; ++k) exe[off + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    std::copy_n("PS-X EXE", 8, exe.begin());
    put(0x10, load);  // pc
    put(0x18, load);  // load address
    put(0x1C, 2048);         // text bytes
    put(0x30, 0x801FFF00u);  // stack
    for (size_t i = 0; i < words.size(); ++i) put(2048 + 4 * i, words[i]);
    return exe;
}

// The same picture with the software renderer and with OpenGL at 4x (through EGL; CI requires
// a GL context, elsewhere the GL run is skipped when none can be made).
TEST(HeadlessRun, GpuProgramShowsItsPictureAndText) {
    const std::vector<std::vector<std::string>> renderers = {{}, {"--renderer", "gl", "--scale", "4"}};
    for (const auto &renderer : renderers) {
        SCOPED_TRACE(renderer.empty() ? "software" : "gl");
        qmtest::TempDir dir;
        const fs::path png = dir.path() / "out.png", tty = dir.path() / "out.txt";
        std::vector<std::string> args = {(build_dir() / "guest" / "gpu.exe").string(), "--frames", "3", "--png",
                                         png.string(), "--tty", tty.string()};
        args.insert(args.end(), renderer.begin(), renderer.end());
        const auto r = run_headless(args);
        if (!renderer.empty() && r.exit_code == 2 && r.output.find("no EGL context") != std::string::npos) {
            const char *req = std::getenv("TEST_REQUIRE_GL");
            if (req && req[0] == '1') ADD_FAILURE() << "no OpenGL context (TEST_REQUIRE_GL=1)";
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("stopped after 3 frames"), std::string::npos) << r.output;
        EXPECT_EQ(read_text(tty), "gpu ok\n");

        const Picture pic = read_png(png);
        ASSERT_EQ(pic.w, 320);
        ASSERT_EQ(pic.h, 240);
        struct Probe {
            int x, y;
            int r, g, b;
            int tolerance;  // gouraud pixels are interpolated and rounded to 5 bits
        };
        const Probe probes[] = {
            {0, 0, 16, 32, 96, 0},  // background fill
            {319, 239, 16, 32, 96, 0},
            {19, 20, 16, 32, 96, 0},  // just outside the triangle
            {100, 100, 16, 32, 96, 0},
            {20, 20, 248, 0, 0, 0},  // triangle corners and middle
            {146, 21, 0, 248, 0, 16},
            {21, 146, 0, 0, 248, 16},
            {63, 63, 85, 85, 85, 16},
            {200, 100, 248, 0, 0, 0},  // sprite quadrants
            {231, 100, 0, 248, 0, 0},
            {200, 131, 0, 0, 248, 0},
            {231, 131, 248, 248, 248, 0},
            {199, 100, 16, 32, 96, 0},  // beside the sprite
            {232, 131, 16, 32, 96, 0},
        };
        for (const Probe &p : probes) {
            const unsigned char *c = pic.at(p.x, p.y);
            SCOPED_TRACE(::testing::Message() << "pixel (" << p.x << ", " << p.y << ")");
            EXPECT_NEAR(c[0], p.r, p.tolerance);
            EXPECT_NEAR(c[1], p.g, p.tolerance);
            EXPECT_NEAR(c[2], p.b, p.tolerance);
        }
    }
}

TEST(HeadlessRun, EarlyEndAndFatalStopStillWriteBothFiles) {
    qmtest::TempDir dir;
    const fs::path fatal_exe = dir.path() / "fatal.exe";
    // Prints "x", then sends the unknown GP1 command 09h.
    qmtest::write_file(fatal_exe, make_exe({
                                      0x3C081F80u,  // lui t0, 0x1F80
                                      0x34090078u,  // ori t1, zero, 'x'
                                      0xA1092023u,  // sb t1, 0x2023(t0)
                                      0x3C090900u,  // lui t1, 0x0900
                                      0xAD091814u,  // sw t1, 0x1814(t0)
                                      0x03E00008u,  // jr ra
                                      0x00000000u,
                                  }));
    struct Case {
        fs::path exe;
        int exit_code;
        const char *said;  // in the tool's output
        std::string text;
    };
    const Case cases[] = {
        {build_dir() / "guest" / "crc.exe", 0, "program ended after", ""},
        {fatal_exe, 1, "GPU GP1 unknown command 0x09 (word 0x09000000)", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exe.string());
        const fs::path png = dir.path() / "out.png", tty = dir.path() / "out.txt";
        fs::remove(png);
        fs::remove(tty);
        const auto r = run_headless({c.exe.string(), "--frames", "100", "--png", png.string(), "--tty", tty.string()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(read_text(tty), c.text);
        // Neither program turns the display on: black at the size the reset geometry gives.
        const Picture pic = read_png(png);
        EXPECT_EQ(pic.w, 256);
        EXPECT_EQ(pic.h, 240);
        EXPECT_EQ(std::count(pic.rgb.begin(), pic.rgb.end(), 0), static_cast<long>(pic.rgb.size()));
    }
}

TEST(HeadlessRun, RefusesBadArgumentsAndFiles) {
    qmtest::TempDir dir;
    const fs::path not_exe = dir.path() / "x.exe", bad_script = dir.path() / "pad.txt";
    qmtest::write_file(not_exe, std::vector<unsigned char>(4096, 0x55));
    const std::string script = "10 cross\n5 up\n";  // frames must ascend
    qmtest::write_file(bad_script, std::vector<unsigned char>(script.begin(), script.end()));
    const std::string gpu = (build_dir() / "guest" / "gpu.exe").string(), bios = (build_dir() / "quillbios.bin").string();
    struct Call {
        std::vector<std::string> args;
        const char *said;
    };
    // A refused command line names what was wrong in one line, then gives the usage.
    const Call calls[] = {
        {{}, "psx-headless-run: nothing to run: give an EXE or --bios\nusage"},
        {{gpu, "--frames", "-1"}, "psx-headless-run: --frames -1: not a value it takes\nusage"},
        {{gpu, "--renderer", "vulkan"}, "psx-headless-run: --renderer vulkan: not a value it takes\nusage"},
        {{gpu, "--renderer", "gl", "--scale", "33"}, "psx-headless-run: --scale 33: not a value it takes\nusage"},
        {{gpu, "--frobnicate"}, "psx-headless-run: --frobnicate: unknown option, or one without its value\nusage"},
        {{gpu, "--frames"}, "psx-headless-run: --frames: unknown option, or one without its value\nusage"},
        {{gpu, gpu}, "psx-headless-run: a second program"},
        {{gpu, "--hd-textures", dir.path().string()}, "--renderer gl\nusage"},  // a texture pack needs OpenGL
        {{gpu, "--renderer", "gl", "--hd-replace"}, "need --hd-textures"},      // and a pack root
        {{not_exe.string()}, "x.exe"},
        {{gpu, "--disc", (dir.path() / "none.cue").string()}, "psx-headless-run: --disc needs --bios to boot it\n"},
        {{"--bios", gpu}, "is not a BIOS image this build can run"},
        {{"--bios", bios, "--disc", (dir.path() / "none.cue").string()}, "cannot open the disc image"},
        {{gpu, "--pad-script", bad_script.string()}, "line 2: frames must ascend"},
        {{gpu, "--pad-script", (dir.path() / "missing.txt").string()}, "cannot read the pad script"},
    };
    for (const Call &c : calls) {
        const auto r = run_headless(c.args);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
    // --help is an answer, not a refusal, wherever it stands.
    const auto help = run_headless({gpu, "--frobnicate", "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: psx-headless-run", 0), 0u) << help.output;
}

// A bare program on QuillBIOS: the BIOS boots to its shell, then the program runs with the
// kernel set up, prints through A0h:3Fh and reads the pad through B0h:12h-16h, and its return
// ends the run. The pad holds Cross and Up; nothing is plugged into port 2 (PAD_dr's half for
// it is 0xFFFF; port 1's is its two button bytes swapped, active low). A program loaded
// over the shell's own RAM runs as itself once it has started, and one over the kernel is
// refused.
TEST(HeadlessRun, BareProgramsOnQuillBios) {
    qmtest::TempDir dir;
    const fs::path tty = dir.path() / "out.txt", script = dir.path() / "pad.txt";
    const std::string text = "# held from the start\n0 cross+up\n";
    qmtest::write_file(script, std::vector<unsigned char>(text.begin(), text.end()));
    const std::string bios = (build_dir() / "quillbios.bin").string();
    const auto r = run_headless({"--bios", bios, (build_dir() / "guest" / "bios_pad.exe").string(), "--pad-script",
                                 script.string(), "--tty", tty.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("program ended after"), std::string::npos) << r.output;
    EXPECT_EQ(read_text(tty),
              "QuillBIOS shell: booting the program\n"
              "pad test: start\n"
              "pad test: port 1 status 00 id 41 buttons bfef\n"
              "pad test: port 2 status ff\n"
              "pad test: PAD_dr ffffefbf, stored ffffefbf\n"
              "pad test: done\n");

    // Prints "z" through the TTY port and returns.
    const std::vector<unsigned> print_z = {
        0x3C081F80u,  // lui t0, 0x1F80
        0x3409007Au,  // ori t1, zero, 'z'
        0xA1092023u,  // sb t1, 0x2023(t0)
        0x03E00008u,  // jr ra
        0x00000000u,
    };
    const fs::path at_shell = dir.path() / "shell.exe", at_kernel = dir.path() / "kernel.exe";
    qmtest::write_file(at_shell, make_exe(print_z, 0x80030000u));
    qmtest::write_file(at_kernel, make_exe(print_z, 0x80008000u));
    const auto s = run_headless({"--bios", bios, at_shell.string(), "--tty", tty.string()});
    ASSERT_EQ(s.exit_code, 0) << s.output;
    EXPECT_EQ(read_text(tty), "QuillBIOS shell: booting the program\nz");
    const auto k = run_headless({"--bios", bios, at_kernel.string()});
    EXPECT_EQ(k.exit_code, 2) << k.output;
    EXPECT_NE(k.output.find("must lie in RAM above the BIOS kernel"), std::string::npos) << k.output;
}

// The translator's program entered outside the game text window, run bare by the tool built with
// that program's game unit: its text becomes the game's text image and the unit's functions run
// natively. The tool with the title's unit runs it interpreted. Both print the same results.
TEST(HeadlessRun, ABareProgramRunsItsLinkedGameUnitNatively) {
    qmtest::TempDir dir;
    const std::string exe = (build_dir() / "guest" / "recomp_outside.exe").string();
    struct Run {
        const char *tool;
        bool native;
    };
    std::vector<std::string> printed;
    for (const Run run : {Run{"psx-headless-run-outside", true}, Run{"psx-headless-run", false}}) {
        SCOPED_TRACE(run.tool);
        const fs::path tty = dir.path() / (std::string(run.tool) + ".txt");
        const auto r = run_headless({exe, "--tty", tty.string()}, run.tool);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("program ended after"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("text image guard armed") != std::string::npos, run.native) << r.output;
        EXPECT_EQ(r.output.find("does not hold the linked game unit's code") != std::string::npos, !run.native)
            << r.output;
        unsigned long long native = 0, interpreted = 0;
        const size_t at = r.output.find("guest instructions ");
        if (run.native) {
            ASSERT_NE(at, std::string::npos) << r.output;
            ASSERT_EQ(std::sscanf(r.output.c_str() + at, "guest instructions %llu native, %llu interpreted", &native,
                                  &interpreted),
                      2);
            EXPECT_GT(native, 0u);
            EXPECT_GT(interpreted, 0u) << "the code outside the window and the function the translator refused";
        }
        printed.push_back(read_text(tty));
    }
    // mix, fib(12), thrice(77), the jump into the window, the multiplies and divides, ...
    EXPECT_EQ(printed[0].substr(8, 28), " 00000090 000000e9 0000003c ");
    EXPECT_EQ(std::count(printed[0].begin(), printed[0].end(), ' '), 11);
    EXPECT_EQ(printed[0], printed[1]) << "natively and interpreted";
}

}  // namespace

namespace {

// The stand-in title's frame 510 (150 frames into play, after its opening movie) drawn by the
// software rasteriser and by OpenGL: most pixels
// agree within the shaded classes (up to three 5-bit steps: Gouraud truncation and GL's
// dither); the rest are texel choices and slanted edges, a small share of the picture. The
// sanitizer build draws the GL frame at 1x (4x is too slow there); 1x and 4x pack alike.
TEST(HeadlessRun, TitleFrameWithOpenGlMatchesSoftware) {
#ifdef QM_SANITIZED
    const char *scale = "1";
#else
    const char *scale = "4";
#endif
    qmtest::TempDir dir;
    const fs::path sw = dir.path() / "sw.png", gl = dir.path() / "gl.png";
    const std::string bios = (build_dir() / "quillbios.bin").string();
    const std::string disc = (build_dir() / "title" / "emberwatch.cue").string();
    const auto a = run_headless({"--bios", bios, "--disc", disc, "--frames", "510", "--png", sw.string()});
    ASSERT_EQ(a.exit_code, 0) << a.output;
    const auto b = run_headless(
        {"--bios", bios, "--disc", disc, "--frames", "510", "--png", gl.string(), "--renderer", "gl", "--scale", scale});
    if (b.exit_code == 2 && b.output.find("no EGL context") != std::string::npos) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no OpenGL context (TEST_REQUIRE_GL=1)";
        GTEST_SKIP() << "no OpenGL context";
    }
    ASSERT_EQ(b.exit_code, 0) << b.output;
    const Picture ps = read_png(sw), pg = read_png(gl);
    ASSERT_EQ(ps.w, pg.w);
    ASSERT_EQ(ps.h, pg.h);
    int differing = 0, beyond = 0;
    std::vector<unsigned> colours;
    for (int y = 0; y < ps.h; ++y)
        for (int x = 0; x < ps.w; ++x) {
            int e = 0;
            for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(ps.at(x, y)[k] - pg.at(x, y)[k]) / 8);
            differing += e > 0;
            beyond += e > 3;
            colours.push_back(ps.rgb_at(x, y));
        }
    std::sort(colours.begin(), colours.end());
    const long distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
    std::printf("[title frame 510] %d of %d pixels differ, %d by more than three 5-bit steps\n", differing,
                ps.w * ps.h, beyond);
    EXPECT_GT(distinct, 16);  // a drawn scene, not a blank screen
    EXPECT_LE(beyond, ps.w * ps.h * 2 / 100);
}

}  // namespace

namespace {

// The stand-in title's frame 510 presented through the OpenGL present path into a 1280 x 960
// window (4:3, so the picture fills it): inside flat areas of the software picture, the
// presented window shows the same colours scaled four times.
TEST(HeadlessRun, PresentedTitleFrameMatchesSoftwareInFlatAreas) {
    qmtest::TempDir dir;
    const fs::path sw = dir.path() / "sw.png", shown = dir.path() / "shown.png";
    const std::string bios = (build_dir() / "quillbios.bin").string();
    const std::string disc = (build_dir() / "title" / "emberwatch.cue").string();
    const auto a = run_headless({"--bios", bios, "--disc", disc, "--frames", "510", "--png", sw.string()});
    ASSERT_EQ(a.exit_code, 0) << a.output;
    const auto b = run_headless({"--bios", bios, "--disc", disc, "--frames", "510", "--png", shown.string(),
                                 "--renderer", "gl", "--scale", "2", "--present", "1280x960"});
    if (b.exit_code == 2 && b.output.find("no EGL context") != std::string::npos) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no OpenGL context (TEST_REQUIRE_GL=1)";
        GTEST_SKIP() << "no OpenGL context";
    }
    ASSERT_EQ(b.exit_code, 0) << b.output;
    EXPECT_NE(b.output.find("KESTRIX_PRESENT path=0 source=320x240 drawable=1280x960 image_rect=0,0,1280,960"),
              std::string::npos)
        << b.output;
    const Picture ps = read_png(sw), pg = read_png(shown);
    ASSERT_EQ(ps.w, 320);
    ASSERT_EQ(ps.h, 240);
    ASSERT_EQ(pg.w, 1280);
    ASSERT_EQ(pg.h, 960);
    // Probe points: every 4th pixel whose 7 x 7 neighbourhood is one colour in software.
    const auto flat = [&](int x, int y) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (ps.rgb_at(x + dx, y + dy) != ps.rgb_at(x, y)) return false;
        return true;
    };
    int probes = 0, off = 0;
    for (int y = 3; y < ps.h - 3; y += 4)
        for (int x = 3; x < ps.w - 3; x += 4) {
            if (!flat(x, y)) continue;
            ++probes;
            int e = 0;
            for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(ps.at(x, y)[k] - pg.at(x * 4 + 2, y * 4 + 2)[k]));
            if (e > 2) {
                if (++off <= 5) ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << ps.rgb_at(x, y)
                                              << " shown as " << pg.rgb_at(x * 4 + 2, y * 4 + 2);
            }
        }
    std::printf("[presented frame 510] %d probes, %d off\n", probes, off);
    EXPECT_GT(probes, 200);
    EXPECT_EQ(off, 0);
}

}  // namespace

namespace {

// The stand-in title at 16:9 with the build's own game.toml, whose widescreen values mark its
// 3D scene as gameplay: in native-wide mode the PNG is the 426-wide surface, the scene at its
// 4:3 size moved right by the 53-column margin and the margins drawn; in projection mode the
// scene is narrowed by 3/4 about the screen's centre in the 320-wide display. With widescreen
// off the PNG is the 4:3 display. The census of the wide run lists its drawing commands.
TEST(HeadlessRun, TitleWidescreenWidensTheSceneAsTheModeSays) {
    qmtest::TempDir dir;
    const fs::path census = dir.path() / "census.csv";
    const std::string bios = (build_dir() / "quillbios.bin").string();
    const std::string disc = (build_dir() / "title" / "emberwatch.cue").string();
    const std::string game = (build_dir() / "game.toml").string();
    const auto shot = [&](const char *mode, std::vector<std::string> extra = {}) {
        const fs::path png = dir.path() / (std::string(mode) + ".png");
        std::vector<std::string> args = {"--bios", bios, "--disc", disc, "--frames", "510", "--png", png.string(),
                                         "--widescreen", mode, "--aspect", "16:9", "--game", game};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run_headless(args);
        EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.output;
        return read_png(png);
    };
    const Picture pw = shot("native", {"--census", census.string()}), pp = shot("projection"), po = shot("off");
    EXPECT_EQ(po.w, 320);
    EXPECT_EQ(pp.w, 320);
    ASSERT_EQ(pw.w, 426);
    ASSERT_EQ(pw.h, 240);
    // Both margins carry more than a flat fill: the scene is drawn into them.
    for (const int x0 : {0, 373}) {
        std::vector<unsigned> colours;
        for (int y = 0; y < pw.h; ++y)
            for (int x = x0; x < x0 + 53; ++x) colours.push_back(pw.rgb_at(x, y));
        std::sort(colours.begin(), colours.end());
        EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 4) << "margin at " << x0;
    }
    const qmtest::SceneBox four_three = qmtest::title_yellow_pyramid(po, 320);
    const qmtest::SceneBox native = qmtest::title_yellow_pyramid(pw, 426);
    const qmtest::SceneBox projected = qmtest::title_yellow_pyramid(pp, 320);
    ASSERT_TRUE(four_three.found && native.found && projected.found);
    EXPECT_LE(qmtest::box_distance(native, qmtest::shifted(four_three, 53)), 1.0)
        << qmtest::describe(native) << " against 4:3 " << qmtest::describe(four_three);
    EXPECT_LE(qmtest::box_distance(projected, qmtest::narrowed(four_three, 0.75)), 1.0)
        << qmtest::describe(projected) << " against 4:3 " << qmtest::describe(four_three);

    const std::string csv = read_text(census);
    EXPECT_EQ(csv.rfind("frame,src_addr,", 0), 0u);
    EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 100);
    EXPECT_NE(csv.find(",0x2"), std::string::npos);  // polygon opcodes among the rows

    // Without a game.toml nothing is gameplay, and the run says the picture stays 4:3.
    const auto bare = run_headless({"--bios", bios, "--frames", "1", "--widescreen", "projection", "--aspect", "16:9"});
    EXPECT_EQ(bare.exit_code, 0) << bare.output;
    EXPECT_NE(bare.output.find("psx-headless-run: --widescreen widens only what a game.toml's [widescreen] marks as "
                               "gameplay; without --game the picture stays 4:3"),
              std::string::npos)
        << bare.output;
    // A bad mode or aspect is a usage error.
    EXPECT_EQ(run_headless({"--bios", bios, "--widescreen", "wide"}).exit_code, 2);
    EXPECT_EQ(run_headless({"--bios", bios, "--aspect", "16x9"}).exit_code, 2);
}

}  // namespace

namespace {

// HD textures in the running title: a run with dumping on fills an empty pack's "dumps" with
// canonical 4-bit, 8-bit and 15-bit textures; the pack script turns them into recoloured
// replacements at twice the size; a run with replacements on shows them on the cube and the
// ground, and a run without the pack (or with every replacement damaged) shows the first run's
// picture again.
TEST(HeadlessRun, TitleTexturesDumpedAndReplaced) {
    const char *scale = "1";  // the presented window is 640 x 480 whatever the scale
    qmtest::TempDir dir;
    const fs::path pack = dir.path() / "pack";
    fs::create_directories(pack);
    std::ofstream(pack / "config.yaml") << "DumpC16Textures: true\n";
    const std::string bios = (build_dir() / "quillbios.bin").string();
    const std::string disc = (build_dir() / "title" / "emberwatch.cue").string();
    const auto run = [&](const fs::path &png, std::vector<std::string> hd) {
        std::vector<std::string> args = {"--bios", bios, "--disc", disc, "--frames", "510", "--png", png.string(),
                                         "--renderer", "gl", "--scale", scale, "--present", "640x480"};
        args.insert(args.end(), hd.begin(), hd.end());
        return run_headless(args);
    };
    const fs::path dumped = dir.path() / "dumped.png", replaced = dir.path() / "replaced.png",
                   plain = dir.path() / "plain.png";
    const auto a = run(dumped, {"--hd-textures", pack.string(), "--hd-dump"});
    if (a.exit_code == 2 && a.output.find("no EGL context") != std::string::npos) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no OpenGL context (TEST_REQUIRE_GL=1)";
        GTEST_SKIP() << "no OpenGL context";
    }
    ASSERT_EQ(a.exit_code, 0) << a.output;

    std::vector<std::string> formats;
    size_t dumps = 0;
    for (const auto &entry : fs::directory_iterator(pack / "dumps")) {
        const std::string name = entry.path().filename().string(), stem = entry.path().stem().string();
        ASSERT_EQ(entry.path().extension(), ".png") << name;
        DuckTextureKey key;
        ASSERT_EQ(duck_texture_parse_name(name.c_str(), &key), 1) << name;
        char canonical[256];
        ASSERT_EQ(duck_texture_format_name(&key, canonical, sizeof canonical), 1);
        EXPECT_EQ(stem, canonical);
        formats.push_back(stem.substr(0, stem.find('-', 10)));
        ++dumps;
    }
    std::sort(formats.begin(), formats.end());
    formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
    EXPECT_EQ(formats, (std::vector<std::string>{"texupload-C16", "texupload-P4", "texupload-P8"}));

    std::string printed;
    ASSERT_TRUE(qmtest::run_program({"python3", (fs::path(QM_TOOLS_DIR) / "hd_dumps_to_replacements.py").string(),
                                     pack.string()},
                                    &printed));
    EXPECT_EQ(printed, std::to_string(dumps) + " replacements made\n");

    const auto b = run(replaced, {"--hd-textures", pack.string(), "--hd-replace"});
    ASSERT_EQ(b.exit_code, 0) << b.output;
    const size_t at = b.output.find("applied_draws=");
    ASSERT_NE(at, std::string::npos) << b.output;
    EXPECT_GT(std::strtoull(b.output.c_str() + at + 14, nullptr, 10), 0u) << b.output;

    const auto c = run(plain, {});
    ASSERT_EQ(c.exit_code, 0) << c.output;
    // The 640 x 480 screenshot of the 3D scene: compressed to at most a third of what the
    // stored-block form took (the raw rows, each with its filter byte, in 15 stored blocks,
    // and the chunk framing: 922,218 bytes).
    EXPECT_LE(fs::file_size(plain) * 3, 922218u);

    // The same pack with every replacement damaged (cut short): each is refused in one line
    // naming it, and the game shows its own textures.
    const fs::path broken = dir.path() / "broken", broken_png = dir.path() / "broken.png";
    fs::create_directories(broken / "replacements");
    size_t damaged = 0;
    for (const auto &entry : fs::directory_iterator(pack / "replacements")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(std::min<size_t>(bytes.size(), 100));
        std::ofstream(broken / "replacements" / entry.path().filename(), std::ios::binary) << bytes;
        ++damaged;
    }
    ASSERT_GT(damaged, 0u);
    const auto e = run(broken_png, {"--hd-textures", broken.string(), "--hd-replace"});
    ASSERT_EQ(e.exit_code, 0) << e.output;
    EXPECT_NE(e.output.find("quillmere: texture replacement " + (broken / "replacements").string()), std::string::npos)
        << e.output;
    EXPECT_NE(e.output.find(" refused: malformed PNG/JPEG texture image payload\n"), std::string::npos) << e.output;

    // The same with a hash-named pack of the title's uploads.
    const fs::path hashed = dir.path() / "title-texture-replacements", hashed_png = dir.path() / "hashed.png";
    ASSERT_GT(qmtest::write_title_texture_pack(hashed, build_dir() / "title" / "art"), 4);
    const auto d = run(hashed_png, {"--hd-textures", hashed.string(), "--hd-replace"});
    ASSERT_EQ(d.exit_code, 0) << d.output;
    const size_t applied = d.output.find("applied_draws=");
    ASSERT_NE(applied, std::string::npos) << d.output;
    EXPECT_GT(std::strtoull(d.output.c_str() + applied + 14, nullptr, 10), 0u) << d.output;

    const Picture pa = read_png(dumped), pb = read_png(replaced), pc = read_png(plain), pd = read_png(hashed_png),
                  pe = read_png(broken_png);
    ASSERT_EQ(pa.w, 640);
    ASSERT_EQ(pa.h, 480);
    EXPECT_EQ(pa.rgb, pc.rgb);
    EXPECT_EQ(pa.rgb, pe.rgb);
    // The cube's sides and top and the ground: inverted colours (within the shading's rounding);
    // the flat-shaded pyramid keeps its own.
    struct Probe {
        int x, y;
        bool textured;
    } const probes[] = {{250, 200, true}, {320, 250, true}, {320, 130, true},
                        {100, 350, true}, {600, 300, true}, {70, 230, false}};
    for (const Picture *shown : {&pb, &pd}) {
        SCOPED_TRACE(shown == &pb ? "dumped replacements" : "hash-named pack");
        for (const Probe &p : probes) {
            for (int k = 0; k < 3; ++k) {
                const int before = pa.at(p.x, p.y)[k], after = shown->at(p.x, p.y)[k];
                if (p.textured)
                    EXPECT_NEAR(after, 255 - before, 16) << p.x << "," << p.y << " channel " << k;
                else
                    EXPECT_EQ(after, before) << p.x << "," << p.y << " channel " << k;
            }
        }
    }
}

}  // namespace

namespace {

// The stand-in title in native-wide 16:9 on OpenGL at 2x, presented into a 1920 x 1080
// window: the native-wide present fills the window, and its side strips (the 53-column
// margins, 240 window columns each) show the 3D scene, not a flat fill. The sanitizer build
// presents at 1x into 960 x 540 (the full size is too slow there).
TEST(HeadlessRun, TitleNativeWideOnOpenGlPresentsTheWideSurface) {
#ifdef QM_SANITIZED
    const int W = 960, H = 540;
    const char *scale = "1";
#else
    const int W = 1920, H = 1080;
    const char *scale = "2";
#endif
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    qmtest::TempDir dir;
    const fs::path shown = dir.path() / "shown.png", game = build_dir() / "game.toml";
    const std::string bios = (build_dir() / "quillbios.bin").string();
    const std::string disc = (build_dir() / "title" / "emberwatch.cue").string();
    const auto r = run_headless({"--bios", bios, "--disc", disc, "--frames", "510", "--png", shown.string(),
                                 "--renderer", "gl", "--scale", scale, "--widescreen", "native", "--aspect", "16:9",
                                 "--present", size, "--game", game.string()});
    if (r.exit_code == 2 && r.output.find("no EGL context") != std::string::npos) {
        const char *req = std::getenv("TEST_REQUIRE_GL");
        if (req && req[0] == '1') FAIL() << "no OpenGL context (TEST_REQUIRE_GL=1)";
        GTEST_SKIP() << "no OpenGL context";
    }
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("KESTRIX_PRESENT path=1 source=426x240 drawable=" + size + " image_rect=0,0," +
                            std::to_string(W) + "," + std::to_string(H)),
              std::string::npos)
        << r.output;
    const Picture p = read_png(shown);
    ASSERT_EQ(p.w, W);
    ASSERT_EQ(p.h, H);
    const int strip = W * 53 / 426;
    for (const int x0 : {0, W - strip}) {
        std::vector<unsigned> colours;
        for (int y = 0; y < p.h; ++y)
            for (int x = x0; x < x0 + strip; ++x) colours.push_back(p.rgb_at(x, y));
        std::sort(colours.begin(), colours.end());
        EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 4) << "strip at " << x0;
    }
}

}  // namespace
