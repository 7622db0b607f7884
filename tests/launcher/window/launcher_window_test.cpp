// The game in a window: under an X server, the window's pixels as the server shows them
// against the GPU's display read-out of the same frame, mapped through the letterboxed
// destination, with the software renderer and with the OpenGL one (whose picture is read back
// into VRAM first). Its own program, so that no other test's window covers it while it reads
// back.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "diag/launch_services.h"
#include "gl/coherence/vram_coherence.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "host/host_frontend.h"
#include "host/host_present.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher/launcher_test_seams.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "platform/owner_lock.h"
#include "savestate/netplay/netplay_profile.h"
#include "debug_client.h"
#include "launcher_runner.h"
#include "title_texture_pack.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;

// Without smoothing: the window samples the picture nearest, so probe pixels are exact.
void write_game(const LauncherInstall &inst) {
    qmtest::write_title_game_toml(inst, k_title);
    std::ofstream(inst.dir() / "game.toml", std::ios::app) << "\n[video]\nantialiasing = false\n";
}

}  // namespace

namespace {

int probe_window();
int read_toast_corner();

// Plays the disc in a window for frames vblanks (the title shows its first picture after
// about 200) in a child, then compares the window as the X
// server shows it with the display read-out mapped through the destination rectangle. The
// child prints "GEOMETRY w h", "PROBES matched total" and "OUTSIDE nonblack". renderer is the
// --renderer value.
qmtest::ChildResult play_and_probe(const LauncherInstall &inst, std::map<std::string, std::string> env, int frames,
                                   const char *renderer = "software", std::vector<std::string> extra = {}) {
    env["QM_TEST_FRAME_LIMIT"] = std::to_string(frames);
    env["SDL_VIDEODRIVER"] = "x11";
    env["SDL_AUDIODRIVER"] = "dummy";
    static fs::path s_exe;
    s_exe = inst.exe();
    return qmtest::run_in_child(env, [&] {
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        if (chdir(inst.dir().c_str()) != 0) return 126;
        std::vector<std::string> words = {s_exe.string(), "--renderer", renderer};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // The run's end destroys the window: the probe runs as the ordered shutdown's last step,
        // while the window still shows the last frame.
        static int s_probe = 2;
        QuillmereV4::launcher_set_shutdown_step(7, [] {
            s_probe = probe_window();
            debug_server_shutdown();
        });
        if (launcher_main(static_cast<int>(words.size()), argv.data()) != 0) return 2;
        return s_probe;
    });
}

// The window as the X server shows it against the display read-out (see play_and_probe).
int probe_window() {
    if (!sdl_window) return 2;
    // The OpenGL renderer's picture reaches the display read-out through its readback.
    if (g_gl_active) gl_renderer_sync_cpu();
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(sdl_window, &wm) || wm.subsystem != SDL_SYSWM_X11) return 3;
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return 4;
    XSync(dpy, False);
    XWindowAttributes at{};
    XGetWindowAttributes(dpy, wm.info.x11.window, &at);
    std::printf("GEOMETRY %d %d\n", at.width, at.height);
    XImage *img = XGetImage(dpy, wm.info.x11.window, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
    if (!img) return 5;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const PresentRect dst = present_output_destination(at.width, at.height, 1, d.height);
    int matched = 0, total = 0, nonblack_readout = 0;
    for (int py = 0; py < 4; ++py) {
        for (int px = 0; px < 4; ++px) {
            const int c = d.width * (2 * px + 1) / 8, r = d.height * (2 * py + 1) / 8;
            const u32 want = gpu_display_pixel_argb(&d, static_cast<u32>(c), static_cast<u32>(r)) & 0xFFFFFFu;
            const int wx = dst.x + static_cast<int>((c + 0.5) * dst.w / d.width);
            const int wy = dst.y + static_cast<int>((r + 0.5) * dst.h / d.height);
            const u32 got = static_cast<u32>(XGetPixel(img, wx, wy)) & 0xFFFFFFu;
            ++total;
            if (got == want) ++matched;
            else std::printf("probe %d,%d -> %d,%d want %06X got %06X\n", c, r, wx, wy, want, got);
            if (want != 0) ++nonblack_readout;
        }
    }
    int full_nonblack = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            if (gpu_display_pixel_argb(&d, static_cast<u32>(x), static_cast<u32>(y)) & 0xFFFFFFu) ++full_nonblack;
    std::printf("DISPLAY %d %d %d %d disabled %d nonblack %d\n", d.display_x, d.display_y, d.width, d.height,
                d.disabled, full_nonblack);
    int outside = 0;
    for (int y = 0; y < at.height; y += 7)
        for (int x = 0; x < at.width; x += 7) {
            const bool in = x >= dst.x && x < dst.x + dst.w && y >= dst.y && y < dst.y + dst.h;
            if (!in && (XGetPixel(img, x, y) & 0xFFFFFFu) != 0) ++outside;
        }
    std::printf("PROBES %d %d\nREADOUT_NONBLACK %d\nOUTSIDE %d\n", matched, total, nonblack_readout, outside);
    // The window's name as the X server holds it, and the colours at a few points of the
    // 640 x 480 picture (mapped through the destination), for the texture-pack test.
    char *name = nullptr;
    if (XFetchName(dpy, wm.info.x11.window, &name) && name) {
        std::printf("TITLE [%s]\n", name);
        XFree(name);
    }
    for (const auto &[px, py] : {std::pair{250, 200}, {320, 250}, {320, 130}, {70, 230}}) {
        const int wx = dst.x + px * dst.w / 640, wy = dst.y + py * dst.h / 480;
        std::printf("PIXEL %d %d %06lX\n", px, py, XGetPixel(img, wx, wy) & 0xFFFFFFul);
        const u32 want = gpu_display_pixel_argb(&d, static_cast<u32>(px * d.width / 640), static_cast<u32>(py * d.height / 480));
        std::printf("READOUT %d %d %06X\n", px, py, want & 0xFFFFFFu);
    }
    GpuHdTextureDiag hd{};
    gpu_hd_textures_get_diag(&hd);
    std::printf("HD applied %llu\n", static_cast<unsigned long long>(hd.applied_draws));
    XDestroyImage(img);
    XCloseDisplay(dpy);
    return 0;
}

// Plays the disc in a window for frames vblanks with a damaged save state staged for loading
// into slot 3 (shown as 4), then reads the window's top-left corner where the toast of the
// failed load sits (8n pixels in, n times its size, n = lines / 480) and prints "TOAST" with
// its frame, panel and first text pixel ('L' begins at the panel's text origin).
qmtest::ChildResult play_failed_load(const LauncherInstall &inst, int frames, const char *renderer) {
    // The slot file is named by the game's entry point, the word at 0x10 of its EXE header.
    std::ifstream exe(k_title + "/SLXQ_077.31", std::ios::binary);
    u32 entry = 0;
    exe.seekg(0x10);
    exe.read(reinterpret_cast<char *>(&entry), 4);
    char name[64];
    std::snprintf(name, sizeof name, "state_%08X_slot03.pst", entry);
    inst.write(name, "QPST truncated");
    std::map<std::string, std::string> env{{"QM_TEST_FRAME_LIMIT", std::to_string(frames)},
                                           {"SDL_VIDEODRIVER", "x11"},
                                           {"SDL_AUDIODRIVER", "dummy"},
                                           {"PSX_LOAD_SLOT", "3"}};
    static fs::path s_exe;
    s_exe = inst.exe();
    return qmtest::run_in_child(env, [&] {
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        if (chdir(inst.dir().c_str()) != 0) return 126;
        std::string exe_path = s_exe.string(), flag = "--renderer", kind = renderer;
        char *argv[] = {exe_path.data(), flag.data(), kind.data(), nullptr};
        // The run's end destroys the window: the corner is read as the ordered shutdown's last
        // step, while the window still shows the last frame.
        static int s_read = 2;
        QuillmereV4::launcher_set_shutdown_step(7, [] {
            s_read = read_toast_corner();
            debug_server_shutdown();
        });
        if (launcher_main(3, argv) != 0) return 2;
        return s_read;
    });
}

// The toast corner of the window as the X server shows it (see play_failed_load).
int read_toast_corner() {
    if (!sdl_window) return 2;
    {
        SDL_SysWMinfo wm;
        SDL_VERSION(&wm.version);
        if (!SDL_GetWindowWMInfo(sdl_window, &wm) || wm.subsystem != SDL_SYSWM_X11) return 3;
        Display *dpy = XOpenDisplay(nullptr);
        if (!dpy) return 4;
        XSync(dpy, False);
        XWindowAttributes at{};
        XGetWindowAttributes(dpy, wm.info.x11.window, &at);
        XImage *img = XGetImage(dpy, wm.info.x11.window, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
        if (!img) return 5;
        const int n = std::min(std::max(at.height / 480, 1), 8), m = 8 * n;
        auto px = [&](int x, int y) { return static_cast<unsigned>(XGetPixel(img, x, y) & 0xFFFFFFu); };
        std::printf("TOAST %06X %06X %06X\n", px(m, m), px(m + n, m + n), px(m + 4 * n, m + 4 * n));
        XDestroyImage(img);
        XCloseDisplay(dpy);
        return 0;
    }
}

// The freeze dumps a run left, each as its name and kind. A sanitizer build on a busy machine
// can truly draw fewer than ten frames in two seconds, and the watchdog rightly says so
// ("slow_frames"); there only the other kinds count as false alarms.
std::vector<std::string> freeze_dumps_in(const fs::path &dir) {
    std::vector<std::string> out;
    for (const fs::path &d : qmtest::freeze_dumps(dir)) {
        std::ifstream in(d);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.find("\"wedge_kind_name\":\"");
        const std::string kind = at == std::string::npos ? "?" : text.substr(at + 19, text.find('"', at + 19) - at - 19);
        if (qmtest::kSlowFramesExpected && kind == "slow_frames") continue;
        out.push_back(d.filename().string() + " (" + kind + ")");
    }
    return out;
}

int field(const std::string &out, const std::string &key, int index = 0) {
    const size_t p = out.find(key + " ");
    if (p == std::string::npos) return -1;
    int a = -1, b = -1;
    std::sscanf(out.c_str() + p + key.size() + 1, "%d %d", &a, &b);
    return index == 0 ? a : b;
}

}  // namespace

TEST(LauncherFrontend, WindowShowsTheDisplayReadoutLetterboxed) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    // The computed size on a 1200-line screen: 960x720, the 4:3 picture fills it.
    auto r = play_and_probe(inst, {}, 300);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(field(r.output, "GEOMETRY", 0), 960) << r.output;
    EXPECT_EQ(field(r.output, "GEOMETRY", 1), 720);
    EXPECT_EQ(field(r.output, "PROBES", 0), 16) << r.output;
    EXPECT_GT(field(r.output, "READOUT_NONBLACK"), 0) << r.output;
    // A wider window letterboxes the 4:3 picture between black bars.
    r = play_and_probe(inst, {{"PS1_KESTRIX_WINDOW_WIDTH", "1280"}, {"PS1_KESTRIX_WINDOW_HEIGHT", "720"}}, 300);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(field(r.output, "GEOMETRY", 0), 1280) << r.output;
    EXPECT_EQ(field(r.output, "PROBES", 0), 16) << r.output;
    EXPECT_GT(field(r.output, "READOUT_NONBLACK"), 0) << r.output;
    EXPECT_EQ(field(r.output, "OUTSIDE"), 0) << r.output;
    // Window start-up and the title's loading from the disc are no freeze.
    EXPECT_EQ(freeze_dumps_in(inst.dir()), std::vector<std::string>{});
}

TEST(LauncherFrontend, OpenGlWindowShowsTheRenderedPicture) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    // Nearest sampling of the surface at scale 1: the window shows the read-back pixels exactly.
    const auto r = play_and_probe(inst, {}, 300, "opengl");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("quillmere: renderer backend requested: opengl\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("quillmere: GL GPU pipeline ready (internal scale 1x"), std::string::npos);
    // The request waits for the context, and one line says what draws: OpenGL. Nothing speaks
    // of software.
    const size_t chosen = r.output.find("quillmere: renderer = opengl (opengl)\n");
    EXPECT_NE(chosen, std::string::npos);
    EXPECT_EQ(r.output.find("quillmere: renderer = ", chosen + 1), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("quillmere: renderer = "), chosen) << r.output;
    EXPECT_EQ(r.output.find("software"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("KESTRIX_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable=960x720"),
              std::string::npos);
    EXPECT_EQ(field(r.output, "GEOMETRY", 0), 960);
    EXPECT_EQ(field(r.output, "PROBES", 0), 16) << r.output;
    EXPECT_GT(field(r.output, "READOUT_NONBLACK"), 0);
    EXPECT_EQ(field(r.output, "OUTSIDE"), 0);
    EXPECT_EQ(freeze_dumps_in(inst.dir()), std::vector<std::string>{});
}

// The picture staged on the CPU for the OpenGL presenter (the CPU-present switch) at an internal
// scale of 2, in the title's 3D scene: it is the 1x read-back, shown whole in the window. Staged
// at the scale, it filled only the top-left quarter of the staged picture (the read-back is 1x),
// and the window showed it in a quarter of the picture with black beside and below it.
TEST(LauncherFrontend, OpenGlCpuPresentAtAScaleShowsTheWholePicture) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    const auto r = play_and_probe(inst, {{"PSX_GL_FORCE_CPU_PRESENT", "1"}, {"PSX_INTERNAL_RESOLUTION", "480"}},
                                  qmtest::kTitleBootFrames + 300, "opengl");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("KESTRIX_DISPLAY renderer=opengl requested_scale=2 effective_scale=2 "), std::string::npos)
        << r.output;
    EXPECT_EQ(field(r.output, "PROBES", 0), 16) << r.output;
    EXPECT_GT(field(r.output, "READOUT_NONBLACK"), 8) << r.output;
}

// A scale above the software renderer's cap goes to the OpenGL renderer whole: the request, not
// the capped scale of the software table that draws until the context is ready; video_info
// reports the request kept and the scale in effect.
TEST(LauncherFrontend, OpenGlTakesTheRequestedScaleAboveTheSoftwareCap) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    inst.write("settings.toml", "[video]\nsupersampling = 6\n");
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--renderer", "opengl"}, inst.dir().string(),
                                                      {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_GT(prog.port, 0) << prog.out;
    // Asked until the OpenGL context is up.
    std::string reply;
    for (int i = 0; i < 600; ++i) {
        reply = qmtest::debug_request(prog.port, "{\"id\":1,\"cmd\":\"video_info\"}\n").text;
        if (reply.find("\"gl\":1") != std::string::npos) break;
        usleep(100000);
    }
    prog.read_more(200);
    prog.kill_now();
    EXPECT_NE(prog.out.find("KESTRIX_DISPLAY renderer=opengl requested_scale=6 effective_scale=6 "), std::string::npos)
        << prog.out;
    EXPECT_NE(reply.find("\"requested_scale\":6,\"effective_scale\":6,"), std::string::npos) << reply;
}

// OpenGL asked for on a display that cannot give a 3.3 core context (Mesa told to offer 3.0 at
// most): the run says it falls back and plays on the software renderer.
TEST(LauncherFrontend, AnOpenGlRequestThatCannotBeHadFallsBackToSoftware) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    const auto r = qmtest::run_launcher(inst.exe(), {"--renderer", "opengl"},
                                        {{"MESA_GL_VERSION_OVERRIDE", "3.0"}, {"SDL_VIDEODRIVER", "x11"},
                                         {"SDL_AUDIODRIVER", "dummy"}},
                                        30);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("quillmere: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n"
                         "KESTRIX_DISPLAY renderer=0 requested_scale=1\n"),
              std::string::npos)
        << r.out;
}

// Vulkan asked for in settings.toml: a game that does not offer it plays on OpenGL and says
// so; one that offers it keeps the request until start-up finds no Vulkan in this build.
TEST(LauncherFrontend, AVulkanRequestFromTheSettingsPlaysOnOpenGl) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    const std::string from_settings =
        "quillmere: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.\n";
    const std::string not_built =
        "quillmere: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n";
    for (bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        std::ofstream(inst.dir() / "game.toml", std::ios::app)
            << "\n[video]\nantialiasing = false\n" << (offered ? "offer_vulkan = true\n" : "");
        inst.write("settings.toml", "[video]\nrenderer = \"vulkan\"\n");
        const auto r = qmtest::run_launcher(inst.exe(), {}, {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, 30);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_EQ(r.out.find(from_settings) != std::string::npos, !offered) << r.out;
        EXPECT_EQ(r.out.find(not_built) != std::string::npos, offered) << r.out;
        EXPECT_NE(r.out.find("quillmere: renderer backend requested: opengl\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("KESTRIX_DISPLAY renderer=opengl "), std::string::npos) << r.out;
    }
}

// A netplay run of a title whose profile needs the OpenGL renderer's retained texture banks:
// when no OpenGL 3.3 context can be had, the software present that takes its place has no
// banks and the run ends saying so; with OpenGL it goes on to the netplay start. Either end of
// the windowed start shows its line in a box too.
TEST(LauncherFrontend, ANetplayProfileNeedingTextureBanksRefusesThePresentWithoutThem) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    const std::string refusal =
        "quillmere: this title's netplay profile requires OpenGL retained texture banks; the backend is unavailable\n";
    static fs::path s_exe;
    for (bool gl : {false, true}) {
        SCOPED_TRACE(gl);
        LauncherInstall inst;
        write_game(inst);
        s_exe = inst.exe();
        std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "x11"},     {"SDL_AUDIODRIVER", "dummy"},
                                                  {"PSX_NETPLAY", "1"},            {"PSX_NET_BIND", "127.0.0.1:7100"},
                                                  {"PSX_NET_PEER", "10.0.0.2:7100"}};
        if (!gl) env["MESA_GL_VERSION_OVERRIDE"] = "3.0";
        const auto r = qmtest::run_in_child(env, [] {
            static PSXModNetplayProfile profile{};
            profile.name = "test.np";
            profile.version = "1";
            profile.requires_texture_banks = 1;
            if (!psx_mod_register_activation_plugin("test.np", [] {}) || !psx_mod_register_netplay_profile(&profile))
                return 125;
            QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
            launcher_set_dialog(
                [](unsigned, const char *title, const char *text) { std::printf("BOX %s|%s\n", title, text); });
            if (chdir(s_exe.parent_path().c_str()) != 0) return 126;
            std::string exe = s_exe.string(), flag = "--renderer", kind = "opengl";
            char *argv[] = {exe.data(), flag.data(), kind.data(), nullptr};
            return launcher_main(3, argv);
        });
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_EQ(r.output.find(refusal) != std::string::npos, !gl) << r.output;
        EXPECT_EQ(r.output.find("quillmere: netplay start failed (-1)") != std::string::npos, gl) << r.output;
        const std::string box = gl ? "BOX Emberwatch Could Not Start|netplay start failed (-1)"
                                   : "BOX Emberwatch Could Not Start|" + refusal.substr(11, refusal.size() - 12) + "\n";
        EXPECT_NE(r.output.find(box), std::string::npos) << r.output;
    }
}

// A memory card that cannot be opened, or that another copy of the program holds, is said where
// user-facing failures are: in a box, with the line the terminal has too, and the run goes on.
// The box's closing sentence holds for either cause (a card another copy holds was opened by
// that copy: it is not one "that could not be opened or created").
TEST(LauncherFrontend, AMemoryCardThatCannotBeOpenedIsShownInABox) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by another copy" : "a folder");
        LauncherInstall inst;
        write_game(inst);
        const fs::path card = inst.dir() / "card1.mcd";
        // Another copy of the program on this folder: the owner lock it holds on the card.
        int other_copy = -1;
        if (held) {
            other_copy = platform_owner_lock_take((card.string() + ".lock").c_str());
            ASSERT_GE(other_copy, 0);
        } else {
            fs::create_directories(card);
        }
        static fs::path s_exe;
        s_exe = inst.exe();
        const auto r = qmtest::run_in_child(
            {{"QM_TEST_FRAME_LIMIT", "5"}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, [&] {
                QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
                launcher_set_dialog(
                    [](unsigned, const char *title, const char *text) { std::printf("BOX %s|%s\n", title, text); });
                if (chdir(inst.dir().c_str()) != 0) return 126;
                std::string exe = s_exe.string(), flag = "--renderer", kind = "software";
                char *argv[] = {exe.data(), flag.data(), kind.data(), nullptr};
                return launcher_main(3, argv);
            });
        platform_owner_lock_release(other_copy);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string line =
            "memory card 1: \"" + card.string() +
            (held ? "\" is in use by another copy of the program; the slot stays empty" : "\" is a directory; ");
        EXPECT_NE(r.output.find("quillmere: " + line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("BOX Memory Card Unavailable|" + line), std::string::npos) << r.output;
        // The card's line, then the closing sentence.
        const std::string closing =
            "\n\nThe game runs on, but a card named above is not inserted, so nothing is saved on it this run.\n";
        const size_t box = r.output.find("BOX Memory Card Unavailable|");
        ASSERT_NE(box, std::string::npos) << r.output;
        const size_t end = r.output.find('\n', box);
        EXPECT_EQ(r.output.substr(end, closing.size()), closing) << r.output.substr(box);
    }
}

// A save state that cannot be loaded is said on screen: the toast over the presented frame,
// with both presenters.
TEST(LauncherFrontend, AFailedLoadShowsItsToastInTheWindow) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    for (const char *renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        LauncherInstall inst;
        write_game(inst);
        const auto r = play_failed_load(inst, 40, renderer);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("quillmere: PSX_LOAD_SLOT=3 staged\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("savestate: LOAD FAILED slot 3 "), std::string::npos) << r.output;
        // Frame, panel and the first text pixel of the toast's colours.
        EXPECT_NE(r.output.find("TOAST 5A6273 14161C F2F4F8\n"), std::string::npos) << r.output;
    }
}

// The colour the probe printed for kind ("PIXEL" in the window, "READOUT" of VRAM) at (x, y)
// of the 640 x 480 picture, -1 when missing.
long colour_at(const std::string &out, const char *kind, int x, int y) {
    const std::string key = std::string(kind) + " " + std::to_string(x) + " " + std::to_string(y) + " ";
    const size_t p = out.find(key);
    return p == std::string::npos ? -1 : std::strtol(out.c_str() + p + key.size(), nullptr, 16);
}

TEST(LauncherFrontend, WindowTitleFromTheCommandLine) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    auto r = play_and_probe(inst, {}, 5, "software", {"--window-title", "Test"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("TITLE [Test]\n"), std::string::npos) << r.output;
    r = play_and_probe(inst, {}, 5);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("TITLE [Quillmere]\n"), std::string::npos) << r.output;
}

// A texture pack named by the environment, opened by the running program: the window shows the
// crate's texture replaced by its inverted colours on the cube, where VRAM keeps the original
// (the pyramid, untextured, keeps its own), and the renderer line counts the replacement.
TEST(LauncherFrontend, TexturePackFromTheEnvironmentIsDrawn) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    write_game(inst);
    const fs::path pack = inst.dir() / "pack";
    const int files = qmtest::write_title_texture_pack(pack, fs::path(k_title) / "art", "CRATE.TIM");
    ASSERT_GE(files, 1);
    const auto r = play_and_probe(
        inst, {{"PS1_KESTRIX_HD_TEXTURE_ROOT", pack.string()}, {"PS1_KESTRIX_HD_REPLACEMENTS", "1"}}, 510, "opengl");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("hd_active=1 replacements=1 dump=0 replacement_count=" + std::to_string(files) + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("KESTRIX_TEXTURES failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("HD applied "), std::string::npos);
    EXPECT_EQ(r.output.find("HD applied 0\n"), std::string::npos) << r.output;
    for (const auto &[x, y, textured] : {std::tuple{250, 200, true}, {320, 250, true}, {70, 230, false}}) {
        const long vram = colour_at(r.output, "READOUT", x, y), shown = colour_at(r.output, "PIXEL", x, y);
        ASSERT_GE(vram, 0) << r.output;
        ASSERT_GE(shown, 0) << r.output;
        for (int k = 0; k < 3; ++k) {
            const int b = static_cast<int>((vram >> (8 * k)) & 0xFF), a = static_cast<int>((shown >> (8 * k)) & 0xFF);
            if (textured) EXPECT_NEAR(a, 255 - b, 24) << x << "," << y << " channel " << k;
            else EXPECT_NEAR(a, b, 8) << x << "," << y << " channel " << k;
        }
    }
}
