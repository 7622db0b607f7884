// The [video] values of game.toml and settings.toml and the environment's switches reach the
// host's globals in a real start-up (headless, in a child), each over the one before: post
// anti-aliasing, bloom, the post-effect preset, the movie filter, the render and present
// threads and frame generation with its method. Also the numbers start-up reads from the
// environment for the picture and the parity trace: a number past what its value holds never
// becomes the small number its low bits make, and text that is no number changes nothing it
// should not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/types.h"
#include "host/frontend_interface.h"
#include "host/frontend_picture.h"
#include "host/frontend_video.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;

// What start-up handed the parity trace (the program is linked with a wrap that notes it).
struct ParityConfig {
    u32 tcb = 0, trigger = 0;
    u32 watches[6] = {};
    int count = -1;
};
ParityConfig s_parity;

// launcher_main headless for a few vblanks, then the globals as lines: "VIDEO ...",
// "PICTURE ...", "NUMBERS ..." and "PARITY ...".
qmtest::ChildResult run_and_read(const LauncherInstall &inst, std::map<std::string, std::string> env) {
    env["QM_TEST_FRAME_LIMIT"] = "2";
    static fs::path s_exe;
    s_exe = inst.exe();
    return qmtest::run_in_child(env, [&] {
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        if (chdir(inst.dir().c_str()) != 0) return 126;
        std::string exe = s_exe.string(), flag = "--headless";
        char *argv[] = {exe.data(), flag.data(), nullptr};
        const int rc = launcher_main(2, argv);
        std::printf("VIDEO post_aa=%d bloom=%.2f shader=[%s] fmv=%d rt=%d pt=%d fg=%d method=%d\n", g_video_post_aa,
                    g_video_bloom, g_video_post_shader, g_video_fmv_filter, g_render_thread, g_present_thread,
                    g_frame_generation, g_frame_generation_method);
        std::printf("PICTURE fov=%.3f scanline=%.3f threshold=%.3f\n", g_fov_scale,
                    static_cast<double>(g_video_scanline_strength), static_cast<double>(g_video_pgxp_depth_threshold));
        std::printf("NUMBERS vsync=%d lod=%d aniso=%d dithering=%d\n", g_video_vsync, g_video_texture_lod,
                    g_video_aniso, g_video_dithering);
        std::printf("PARITY tcb=%08X trigger=%08X watch=%d:", s_parity.tcb, s_parity.trigger, s_parity.count);
        for (int i = 0; i < s_parity.count; ++i) std::printf(" %08X", s_parity.watches[i]);
        std::printf("\n");
        return rc;
    });
}

// Each line printed, and after the one before it.
void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const std::string &line : lines) {
        const size_t p = out.find(line, at);
        EXPECT_NE(p, std::string::npos) << "missing, or before the line above it: " << line << out;
        if (p != std::string::npos) at = p + line.size();
    }
}

std::string video_line(const std::string &out) {
    const size_t p = out.find("VIDEO ");
    if (p == std::string::npos) return "";
    return out.substr(p, out.find('\n', p) - p);
}

}  // namespace

extern "C" void __real_parity_trace_config(u32 tcb, u32 trigger, u32 span, u32 flags, const u32 *watches, int count);
extern "C" void __wrap_parity_trace_config(u32 tcb, u32 trigger, u32 span, u32 flags, const u32 *watches, int count) {
    s_parity.tcb = tcb;
    s_parity.trigger = trigger;
    s_parity.count = count;
    for (int i = 0; i < count && i < 6; ++i) s_parity.watches[i] = watches[i];
    __real_parity_trace_config(tcb, trigger, span, flags, watches, count);
}

TEST(LauncherVideoPush, GameSettingsAndEnvironmentReachTheHost) {
    struct Case {
        const char *name;
        std::string game_video, settings, want;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines = {};  // printed by the run
        std::vector<std::string> in_order = {};  // printed on stdout in this order
    };
    const std::string shader = (fs::path(k_title) / "fx" / "crt.pfx").string();
    const std::string long_shader = "/" + std::string(1100, 'p') + ".pfx";
    const Case cases[] = {
        {"defaults", "", "", "VIDEO post_aa=0 bloom=0.00 shader=[] fmv=0 rt=0 pt=0 fg=0 method=0", {}},
        {"game.toml alone",
         "antialiasing_mode = \"fxaa_hq\"\nbloom = 0.5\npost_shader = \"" + shader +
             "\"\nfmv_filter = \"sharp\"\nrender_thread = true\nframe_generation = true\n"
             "frame_generation_method = \"reprojection\"\n",
         "",
         "VIDEO post_aa=2 bloom=0.50 shader=[" + shader + "] fmv=2 rt=1 pt=0 fg=1 method=1",
         {}},
        {"settings.toml over game.toml",
         "fmv_filter = \"sharp\"\nrender_thread = true\nframe_generation_method = \"reprojection\"\n",
         "[video]\nfmv_filter = \"bicubic\"\nrender_thread = false\npresent_thread = true\nframe_generation = true\n",
         "VIDEO post_aa=0 bloom=0.00 shader=[] fmv=3 rt=0 pt=1 fg=1 method=1",
         {}},
        {"environment over both",
         "antialiasing_mode = \"fxaa\"\nframe_generation_method = \"reprojection\"\n",
         "[video]\nframe_generation = true\n",
         "VIDEO post_aa=2 bloom=0.00 shader=[] fmv=0 rt=1 pt=0 fg=0 method=0",
         {{"PSX_AA_MODE", "fxaa_hq"}, {"PSX_FRAME_GEN_METHOD", "redraw"}, {"PSX_RENDER_THREAD", "1"},
          {"PSX_FRAME_GEN", "0"}}},
        // Read in the order the variables are listed: resolution, supersampling, smoothing,
        // dynamic resolution.
        {"environment words it does not know change nothing",
         "antialiasing_mode = \"fxaa\"\nframe_generation_method = \"reprojection\"\n",
         "",
         "VIDEO post_aa=1 bloom=0.00 shader=[] fmv=0 rt=0 pt=0 fg=0 method=1",
         {{"PSX_AA_MODE", "smaa"}, {"PSX_FRAME_GEN_METHOD", "warp"}, {"PSX_INTERNAL_RESOLUTION", "bogus"},
          {"PSX_SUPERSAMPLE", "bogus"}, {"PSX_DYNRES_MIN", "bogus"}},
         {"quillmere: PSX_FRAME_GEN_METHOD=warp ignored (redraw|reprojection)\n"},
         {"quillmere: PSX_INTERNAL_RESOLUTION=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, "
          "or lines)\n",
          "quillmere: PSX_SUPERSAMPLE=bogus not understood (1.0..4.0)\n",
          "quillmere: PSX_AA_MODE=smaa not understood (off, fxaa, fxaa_hq)\n",
          "quillmere: PSX_DYNRES_MIN=bogus not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
          "lines)\n"}},
        // A preset path longer than the host keeps is refused, never cut to another file's name.
        {"a preset path too long is refused whole", "post_shader = \"" + long_shader + "\"\n", "",
         "VIDEO post_aa=0 bloom=0.00 shader=[] fmv=0 rt=0 pt=0 fg=0 method=0",
         {},
         {"not loaded: path of 1105 characters is longer than 1023\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        if (!c.game_video.empty()) {
            std::FILE *f = std::fopen((inst.dir() / "game.toml").c_str(), "a");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "\n[video]\n%s", c.game_video.c_str());
            std::fclose(f);
        }
        if (!c.settings.empty()) inst.write("settings.toml", c.settings);
        const auto r = run_and_read(inst, c.env);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(video_line(r.output), c.want) << r.output;
        for (const std::string &line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << line;
        expect_in_order(r.output, c.in_order);
    }
}

// PSX_PARITY_TCB, PSX_PARITY_TRIGGER and PSX_PARITY_WATCH are read as strtoul reads a number
// into 32 bits (automatic base, "-N" negated modulo 2^32): one past 32 bits is 0xFFFFFFFF, an
// address no thread or code has, never the real address its low bits name.
TEST(LauncherVideoPush, ParityTraceAddressesNeverWrapIntoRealOnes) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
    } const cases[] = {
        {{{"PSX_PARITY_TCB", "0xA000E000"}, {"PSX_PARITY_TRIGGER", "-4"}, {"PSX_PARITY_WATCH", "0x80000010,,010"}},
         "PARITY tcb=A000E000 trigger=FFFFFFFC watch=2: 80000010 00000008"},
        {{{"PSX_PARITY_TCB", "0x1A000E35C"}, {"PSX_PARITY_TRIGGER", "0x1800CD3F8"},
          {"PSX_PARITY_WATCH", "0x180000100,4294967297,x"}},
         "PARITY tcb=FFFFFFFF trigger=FFFFFFFF watch=2: FFFFFFFF FFFFFFFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::map<std::string, std::string> env = c.env;
        env["PSX_PARITY_TRACE"] = "1";
        const auto r = run_and_read(inst, env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.line + "\n"), std::string::npos) << r.output;
    }
}

// The picture's real-valued variables are read as the C library reads a real, decimal or
// hexadecimal: PSX_GTE_FOV_SCALE must be a finite one in (0, 8] followed by nothing but blanks,
// else its line and the scale stays; the depth threshold is its leading floating value, 0
// without one, infinite for "inf" as for a number past a float. No NaN is ever taken.
// PSX_SCANLINE_STRENGTH, read the same way, is taken in 0..1, and text without a number keeps
// the configured one.
TEST(LauncherVideoPush, PictureRealsAreReadAsTheCLibraryReadsThem) {
    struct Case {
        std::map<std::string, std::string> env;
        const char *line;
        const char *said;  // a line the run prints, or null
    } const cases[] = {
        {{{"PSX_GTE_FOV_SCALE", " 2.5 "}, {"PSX_SCANLINE_STRENGTH", "0.5"}, {"PSX_PGXP_DEPTH_THRESHOLD", "12.5x"}},
         "PICTURE fov=2.500 scanline=0.500 threshold=12.500",
         nullptr},
        {{{"PSX_GTE_FOV_SCALE", "0x1p1"}, {"PSX_SCANLINE_STRENGTH", "abc"}, {"PSX_PGXP_DEPTH_THRESHOLD", "0x10"}},
         "PICTURE fov=2.000 scanline=0.250 threshold=16.000",
         nullptr},
        {{{"PSX_GTE_FOV_SCALE", "1e400"}, {"PSX_SCANLINE_STRENGTH", "1.5"}, {"PSX_PGXP_DEPTH_THRESHOLD", "1e39"}},
         "PICTURE fov=1.000 scanline=0.250 threshold=inf",
         "quillmere: PSX_GTE_FOV_SCALE=\"1e400\" ignored (must be a number > 0 and <= 8)\n"},
        {{{"PSX_GTE_FOV_SCALE", "inf"}, {"PSX_PGXP_DEPTH_THRESHOLD", "INFINITY"}},
         "PICTURE fov=1.000 scanline=0.250 threshold=inf",
         "quillmere: PSX_GTE_FOV_SCALE=\"inf\" ignored (must be a number > 0 and <= 8)\n"},
        {{{"PSX_GTE_FOV_SCALE", "nan"}, {"PSX_SCANLINE_STRENGTH", "0x1p-1"}, {"PSX_PGXP_DEPTH_THRESHOLD", "nan"}},
         "PICTURE fov=1.000 scanline=0.500 threshold=0.000",
         "quillmere: PSX_GTE_FOV_SCALE=\"nan\" ignored (must be a number > 0 and <= 8)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        inst.write("settings.toml", "[video]\nscanline_strength = 0.25\n");
        const auto r = run_and_read(inst, c.env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(std::string(c.line) + "\n"), std::string::npos) << r.output;
        if (c.said) {
            EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        }
    }
}

// PSX_VSYNC names a vsync mode (0 off, 1 on, -1 adaptive, 2 variable refresh) over the
// configured one; another number, however large, is refused with its line and the configured
// mode stays, never handed to the driver as a swap interval.
TEST(LauncherVideoPush, VsyncFromTheEnvironmentIsAModeOrRefused) {
    const struct {
        const char *value;
        int vsync;
        bool refused;
    } cases[] = {{"-1", -1, false}, {"5", 2, true}, {"4294967297", 2, true}, {"-2", 2, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        inst.write("settings.toml", "[video]\nvsync = \"vrr\"\n");
        const auto r = run_and_read(inst, {{"PSX_VSYNC", c.value}});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("NUMBERS vsync=" + std::to_string(c.vsync) + " "), std::string::npos) << r.output;
        const std::string line = std::string("quillmere: PSX_VSYNC=\"") + c.value + "\" ignored (must be -1, 0, 1 or 2)\n";
        EXPECT_EQ(r.output.find(line) != std::string::npos, c.refused) << r.output;
    }
}

// A variable that is set but empty is read like any other value: the resolution and
// supersampling requests are not understood and say so, and a number variable's number is 0
// (the configured values are not kept).
TEST(LauncherVideoPush, EmptyPictureVariablesAreReadNotSkipped) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    {
        std::FILE *f = std::fopen((inst.dir() / "game.toml").c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "\n[video]\ntexture_lod = \"mipmap\"\nanisotropic_filtering = 4\npgxp_depth_threshold = 100.0\n");
        std::fclose(f);
    }
    inst.write("settings.toml", "[video]\nvsync = \"on\"\n");
    const auto r = run_and_read(inst, {{"PSX_INTERNAL_RESOLUTION", ""},
                                       {"PSX_SUPERSAMPLE", ""},
                                       {"PSX_DYNRES_MIN", ""},
                                       {"PSX_VSYNC", ""},
                                       {"PSX_TEXTURE_LOD", ""},
                                       {"PSX_ANISO", ""},
                                       {"PSX_PGXP_DEPTH_THRESHOLD", ""}});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    expect_in_order(r.output,
                    {"quillmere: PSX_INTERNAL_RESOLUTION= not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                     "display, or lines)\n",
                     "quillmere: PSX_SUPERSAMPLE= not understood (1.0..4.0)\n",
                     "quillmere: PSX_DYNRES_MIN= not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                     "lines)\n"});
    EXPECT_NE(r.output.find("threshold=0.000\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("NUMBERS vsync=0 lod=0 aniso=0 dithering=1\n"), std::string::npos) << r.output;
}
