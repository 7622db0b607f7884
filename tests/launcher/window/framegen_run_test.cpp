// Smooth motion in the real program: the stand-in title in an OpenGL window under an X server,
// settings.toml asking for the render thread and frame generation, the display's refresh set
// to 120 Hz. Once the title's game loop runs, every real frame of its rotating scene gets one
// generated frame before it, and a burst of present shots shows a generated frame lying
// between its two real neighbours.
//
// How many frames are generated must not depend on how fast the machine draws. Planning is
// forced (PSX_FRAME_GEN_FORCE), so no breaker trip, hold or queued frame stops a plan; and the
// clock of plans and due times (fg_clock) advances with the render thread's frames, so a
// generated frame's phase is fixed at half a frame instead of depending on how long llvmpipe
// took over the real frame (on a loaded machine far longer than the 8.3 ms refresh step,
// which would end every sequence by phase). The render loop itself keeps the machine's clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/cpu/scheduler.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_settings.h"
#include "gpu/gpu.h"
#include "headless_tool.h"
#include "host/host_test_seams.h"
#include "host/present_shot.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"
#include "present/present_thread.h"
#include "present/rt_ring.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

// The host frame, wrapped (--wrap=gpu_set_vblank_callback): from vblank QM_FG_START on it
// follows the frame-generation counts; QM_FG_SHOT_AT vblanks later it asks for the present
// shots at QM_FG_SHOT; once QM_FG_REAL real frames have been presented since the start (or
// QM_FG_CAP vblanks have passed) it prints the counts at both ends and the status, and ends
// the run.
extern "C" void __real_gpu_set_vblank_callback(void (*fn)(void));

namespace {

void (*s_inner)(void) = nullptr;
long s_count = 0, s_start = 0, s_shot_at = 0, s_real = 0, s_cap = 0;
u64 s_gen0 = 0, s_real0 = 0;
const char *s_shot = nullptr;

long env_long(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::atol(v) : 0;
}

void followed_vblank() {
    s_inner();
    ++s_count;
    if (s_count < s_start) return;
    u64 gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    if (s_count == s_start) {
        s_gen0 = gen;
        s_real0 = real;
        return;
    }
    if (s_count == s_start + s_shot_at && s_shot) present_shot_request(s_shot);
    if (real - s_real0 < static_cast<u64>(s_real) && s_count < s_start + s_cap) return;
    char json[4096];
    gl_renderer_frame_gen_json(json, sizeof json);
    std::printf("FG_COUNTS %llu %llu %llu %llu\nFG_STATUS {%s}\nFG_SHOTS %u %u\n",
                static_cast<unsigned long long>(s_gen0), static_cast<unsigned long long>(s_real0),
                static_cast<unsigned long long>(gen), static_cast<unsigned long long>(real), json, present_shot_seq(),
                present_shot_ok());
    std::fflush(stdout);
    s_start = 1L << 40;
    psx_request_return_to_lobby();
}

}  // namespace

extern "C" void __wrap_gpu_set_vblank_callback(void (*fn)(void)) {
    s_inner = fn;
    s_start = env_long("QM_FG_START");
    s_shot_at = env_long("QM_FG_SHOT_AT");
    s_real = env_long("QM_FG_REAL");
    s_cap = env_long("QM_FG_CAP");
    s_shot = std::getenv("QM_FG_SHOT");
    __real_gpu_set_vblank_callback(fn && s_start > 0 ? followed_vblank : fn);
}

namespace {

const std::string k_title = QM_TITLE_DIR;

// The render thread's progress as time: one guest frame (59.94 Hz) per host frame it has
// finished and one nanosecond per swap. Through one present it stands still but for the swap
// of the real frame it ends, so each plan's first generated frame is due at once, at phase
// one half. It stays far below the machine's monotonic time, so the due times it gives are
// always reached at once.
u64 frame_clock(void) {
    RtStats st;
    rt_get_stats(&st);
    return st.frames_consumed * 16683350ull + s_swaps_total;
}

// A number after "key": in the status text; -1 when missing.
long long status_number(const std::string &out, const std::string &key) {
    const size_t p = out.find("\"" + key + "\":");
    return p == std::string::npos ? -1 : std::atoll(out.c_str() + p + key.size() + 3);
}

// Mean absolute difference over all channels of two pictures of one size.
double mean_abs_diff(const qmtest::Picture &a, const qmtest::Picture &b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

}  // namespace

TEST(FrameGenerationRun, TitleAt120HzShowsOneGeneratedFrameBetweenRealFrames) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    inst.write("settings.toml", "[video]\nrenderer = \"opengl\"\nantialiasing = false\nrender_thread = true\n"
                                "frame_generation = true\n");
    const fs::path shots = inst.dir() / "burst";
    const std::map<std::string, std::string> env = {
        {"SDL_VIDEODRIVER", "x11"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PSX_HOST_REFRESH_HZ", "120"},
        {"PSX_FRAME_GEN_FORCE", "1"},
        {"PS1_KESTRIX_WINDOW_WIDTH", "640"},
        {"PS1_KESTRIX_WINDOW_HEIGHT", "480"},
        {"PSX_PRESENT_SHOT_BURST", "8"},
        {"QM_FG_START", std::to_string(qmtest::kTitleBootFrames + 30)},
        {"QM_FG_SHOT_AT", "30"},
        {"QM_FG_REAL", "120"},
        {"QM_FG_CAP", "900"},
        {"QM_FG_SHOT", shots.string()},
    };
    static fs::path s_exe;
    s_exe = inst.exe();
    const auto r = qmtest::run_in_child(env, [&] {
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        if (chdir(inst.dir().c_str()) != 0) return 126;
        fg_clock = frame_clock;
        std::string exe = s_exe.string();
        char *argv[] = {exe.data(), nullptr};
        return launcher_main(1, argv);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_NE(r.output.find("quillmere: render thread on (OpenGL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("quillmere runtime: loading BIOS from " + (inst.dir() / "bios/quillbios.bin").string()),
              std::string::npos);

    // Over 120 real frames: one generated frame for each.
    unsigned long long gen0 = 0, real0 = 0, gen = 0, real = 0;
    const size_t at = r.output.find("FG_COUNTS ");
    ASSERT_NE(at, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "FG_COUNTS %llu %llu %llu %llu", &gen0, &real0, &gen, &real), 4);
    const long long d_gen = static_cast<long long>(gen - gen0), d_real = static_cast<long long>(real - real0);
    EXPECT_GE(d_real, 120) << r.output;
    const size_t s = r.output.find("FG_STATUS ");
    ASSERT_NE(s, std::string::npos);
    const std::string status = r.output.substr(s, r.output.find('\n', s) - s);
    std::printf("generated %lld, real %lld\n%s\n", d_gen, d_real, status.c_str());
    // The pacing safeguards work on the wall clock by design: when the render thread cannot
    // keep up in real time (a sanitizer build, a crowded machine) the breaker trips and leaves
    // real frames without a generated one. Then every generated frame still needs a real one.
    const bool tripped = status_number(status, "trips") + status_number(status, "trips_behind") != 0;
    if (!tripped) {
        EXPECT_LE(std::llabs(d_gen - d_real), 2);
    } else {
        std::printf("the pacing breaker tripped: checking 0 < generated <= real + 2\n");
        EXPECT_GT(d_gen, 0);
        EXPECT_LE(d_gen, d_real + 2);
    }
    EXPECT_EQ(status_number(status, "enabled"), 1) << status;
    EXPECT_EQ(status_number(status, "forced"), 1);
    EXPECT_EQ(status_number(status, "slots"), 2);
    EXPECT_EQ(status_number(status, "last_n"), 1);
    EXPECT_EQ(static_cast<unsigned long long>(status_number(status, "generated")), gen);
    EXPECT_NE(status.find("\"refresh_hz\":120.0"), std::string::npos);

    // The burst: each file is named <path>_<index>_<r|g>_f<flips>.png. A generated frame shown
    // after flip k lies between the real frames of flips k - 1 and k.
    unsigned seq = 0, ok = 0;
    const size_t sh = r.output.find("FG_SHOTS ");
    ASSERT_NE(sh, std::string::npos);
    ASSERT_EQ(std::sscanf(r.output.c_str() + sh, "FG_SHOTS %u %u", &seq, &ok), 2);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(ok, 1u);
    std::map<std::pair<char, unsigned long long>, fs::path> frames;
    for (const auto &e : fs::directory_iterator(inst.dir())) {
        const std::string name = e.path().filename().string();
        int index = 0;
        char kind = 0;
        unsigned long long flip = 0;
        if (std::sscanf(name.c_str(), "burst_%d_%c_f%llu.png", &index, &kind, &flip) == 3) frames[{kind, flip}] = e.path();
    }
    ASSERT_EQ(frames.size(), 8u);
    // Each shot of the 640 x 480 scene is compressed to at most a third of the stored-block form
    // (the raw rows, each with its filter byte, in 15 stored blocks, and the chunk framing:
    // 922,218 bytes).
    for (const auto &[key, path] : frames) EXPECT_LE(fs::file_size(path) * 3, 922218u) << path;
    int checked = 0;
    for (const auto &[key, path] : frames) {
        if (key.first != 'g') continue;
        const auto before = frames.find({'r', key.second - 1}), after = frames.find({'r', key.second});
        if (before == frames.end() || after == frames.end()) continue;
        SCOPED_TRACE(path.filename().string());
        const qmtest::Picture g = qmtest::read_png(path), r0 = qmtest::read_png(before->second),
                              r1 = qmtest::read_png(after->second);
        ASSERT_EQ(g.w, 640);
        ASSERT_EQ(g.h, 480);
        ASSERT_TRUE(r0.w == g.w && r1.w == g.w && r0.h == g.h && r1.h == g.h);
        const double between = mean_abs_diff(r0, r1), to_before = mean_abs_diff(g, r0), to_after = mean_abs_diff(g, r1);
        std::printf("generated %s: to previous real %.3f, to next real %.3f, real to real %.3f\n",
                    path.filename().c_str(), to_before, to_after, between);
        EXPECT_GT(to_before, 0.0);
        EXPECT_GT(to_after, 0.0);
        EXPECT_LT(to_before, between);
        EXPECT_LT(to_after, between);
        ++checked;
    }
    // A tripped breaker may leave the burst without a generated frame between two real ones;
    // each one it holds is still checked above.
    if (!tripped) {
        EXPECT_GE(checked, 1);
    }
}
