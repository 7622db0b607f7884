// The [video] values of game.toml and settings.toml and the environment's switches reach the
// host's globals in a real start-up (headless, in a child), each over the one before: post
// anti-aliasing, bloom, the post-effect preset, the movie filter, the render and present
// threads and frame generation with its method.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/host_frontend.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;

// launcher_main headless for a few vblanks, then the globals as one line.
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
        return rc;
    });
}

std::string video_line(const std::string &out) {
    const size_t p = out.find("VIDEO ");
    if (p == std::string::npos) return "";
    return out.substr(p, out.find('\n', p) - p);
}

}  // namespace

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
        size_t at = 0;
        for (const std::string &line : c.in_order) {
            const size_t p = r.output.find(line, at);
            EXPECT_NE(p, std::string::npos) << "missing, or before the line above it: " << line << r.output;
            if (p != std::string::npos) at = p + line.size();
        }
    }
}
