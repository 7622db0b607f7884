// Internal resolution: the request and supersampling grammars, the scale formula, and the
// dynamic-resolution set-up over a real renderer's ceiling.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/value_readers.h"
#include "framegen/fg_capture.h"
#include "framegen/fg_settings.h"
#include "core/dispatch/fntrace.h"
#include "diag/debug_commands.h"
#include "gl/backend/glb_state.h"
#include "gl/context/gl_surface.h"
#include "gl/readback/gl_readback.h"
#include "gl/dynres/dynres.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/renderer.h"
#include "host/host_test_seams.h"
#include "overlays/overlays_test_seams.h"
#include "platform/platform_test_seams.h"
#include "present/render_thread.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/internal_resolution.h"
#include "launcher/launcher.h"
#include "overlays/autocompile.h"
#include "platform/env.h"
#include "platform/host_clock.h"
#include "present/rt_ring.h"
#include "headless_tool.h"
#include "support.h"

// The self-check's recording and replay phases, claimed by the tests (linked with
// --wrap=psx_selfcheck_resim_active).
int s_selfcheck_resim = 0;
extern "C" int __real_psx_selfcheck_resim_active(void);
extern "C" int __wrap_psx_selfcheck_resim_active(void) { return s_selfcheck_resim || __real_psx_selfcheck_resim_active(); }

namespace {

// Ends the controller's trace (a software set-up closes it) and answers the file's text.
std::string close_trace(const std::string &trace) {
    testing::internal::CaptureStdout();
    g_gl_active = 0;
    dynres_setup();
    testing::internal::GetCapturedStdout();
    return qmtest::read_text(trace);
}

TEST(InternalResolution, RequestAndSupersamplingGrammar) {
    const struct {
        const char *text;
        int ok, value;
    } ir[] = {{"DISPLAY", 1, -1}, {"native ", 0, 0}, {"8640", 1, 8640}, {"8641", 0, 0}, {"007", 1, 7},
              {"1080P", 1, 1080}, {"4K", 1, 2160}, {"1", 0, 0},       {"0", 0, 0},       {"1080p ", 0, 0},
              {"900", 1, 900},    {"+900", 0, 0},  {"", 0, 0},        {"Native", 1, 1}};
    for (const auto &c : ir) {
        s32 v = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
    const struct {
        const char *text;
        int milli;
    } ss[] = {{"2", 2000},   {"1.5x", 1500}, {"2.25X", 2250}, {"1.2345", 1234}, {"4.0001", 4000}, {"2.x", 2000},
              {"1.0", 1000}, {"0.5", 0},     {"5", 0},        {"100", 0},       {"101", 0},       {"x", 0},
              {"2xx", 0},    {"", 0},        {".5", 0},       {"4", 4000}};
    for (const auto &c : ss) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
    EXPECT_EQ(psx_ss_parse_milli(nullptr), 0);
    EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
    EXPECT_STREQ(psx_ir_label_for(2160), "4K");
    EXPECT_EQ(psx_ir_label_for(900), nullptr);
}

TEST(InternalResolution, ScaleTable) {
    const struct {
        int request, ref, display_h, max, ss, scale;
    } cases[] = {
        {720, 240, 0, 32, 1000, 3},   {1080, 240, 0, 32, 1000, 5},  {1440, 240, 0, 32, 1000, 6},
        {2160, 240, 0, 32, 1000, 9},  {4320, 240, 0, 32, 1000, 18}, {1080, 240, 0, 32, 2000, 9},
        {-1, 240, 2160, 32, 1000, 9}, {8640, 240, 0, 32, 4000, 32}, {1080, 240, 0, 4, 1000, 4},
        {1440, 0, 0, 32, 1000, 6},    {1, 240, 2160, 32, 4000, 1},  {-1, 240, 0, 32, 2000, 1},
        {240, 240, 0, 32, 1000, 1},   {241, 240, 0, 32, 1000, 2},   {1080, 240, 0, 32, 500, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.request, c.ref, c.display_h, c.max, c.ss), c.scale)
            << c.request << " ref " << c.ref << " display " << c.display_h << " max " << c.max << " ss " << c.ss;
    // The request in force and the renderer's ceiling.
    const int scale = g_video_scale, renderer = g_video_renderer;
    g_video_internal_res = 1080;
    g_video_internal_res_env = 0;
    g_video_renderer = 0;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 4);
    g_video_renderer = 1;
    g_video_internal_res_env = 1440;
    apply_internal_resolution(0);
    EXPECT_EQ(g_video_scale, 6);
    g_video_internal_res = g_video_internal_res_env = 0;
    g_video_scale = 2;
    apply_internal_resolution(2160);
    EXPECT_EQ(g_video_scale, 2);
    g_video_scale = scale;
    g_video_renderer = renderer;
}

// A real renderer on an EGL pbuffer with dynamic resolution switched on at context creation;
// without a usable GL the tests skip (fail under TEST_REQUIRE_GL=1).
class Dynres : public ::testing::Test {
protected:
    void SetUp() override {
        g_gl_active = 1;
        g_video_dynres = 1;
        g_video_ref_lines = 240;
        g_video_dynres_min = 720;
        g_video_dynres_min_env = 0;
        g_video_internal_res = g_video_internal_res_env = 0;
        platform_env_set("PSX_DYNRES_FORCE", "", 0);
        platform_env_set("PSX_DYNRES_TRACE", "", 0);
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        if (s_ctx) gl_renderer_shutdown();
        if (window_) gl_egl_window_close(window_);
        gl_surface_use(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        s_dyn_on = 0;
        g_video_dynres = 0;
        g_gl_active = 0;
        dynres_setup();
    }
    // The renderer at scale (a ceiling of that scale from 2 up, none at 1), drawing through the
    // GPU core; false when there is no GL here.
    bool renderer(int scale) {
        if (s_ctx) gl_renderer_shutdown();
        if (!window_) window_ = gl_egl_window_open(64, 64);
        if (!window_) return false;
        gl_surface_use(&GL_SURFACE_EGL);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        gpu_reset_state(1);
        s_dyn_on = 1;
        glb_set_scale(scale);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window_);
        testing::internal::GetCapturedStdout();
        if (!ok) return false;
        gr_set_backend(GPU_RENDERER_OPENGL);
        gpu_reset_state(0);
        return true;
    }
    // A shown 320x240 picture (a blank display would hold the controller as "no display").
    static void show_display() {
        gpu_init();
        for (u32 w : {0x05000000u, 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12,
                      0x07000000u | 16u | (16u + 240u) << 10, 0x08000001u, 0x03000000u})
            gpu_write_gp1(w);
    }
    void *window_ = nullptr;
};

#define DYNRES_RENDERER(scale)                                                              \
    do {                                                                                    \
        if (!renderer(scale)) {                                                             \
            const char *req = std::getenv("TEST_REQUIRE_GL");                               \
            if (req && req[0] == '1') FAIL() << "no OpenGL context (TEST_REQUIRE_GL=1)";    \
            GTEST_SKIP() << "no OpenGL context through EGL on this machine";                \
        }                                                                                   \
    } while (0)

TEST_F(Dynres, FloorForceAndStatus) {
    // No headroom at 1x: off, and forcing is refused.
    DYNRES_RENDERER(1);
    testing::internal::CaptureStdout();
    dynres_setup();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_dynres_enabled(), 0);
    EXPECT_EQ(psx_dynres_force(3), -1);

    // Floor "display" under a 720p request: 720 lines, floor 3 under the ceiling 4.
    DYNRES_RENDERER(4);
    g_video_dynres_min = -1;
    g_video_internal_res = 720;
    testing::internal::CaptureStdout();
    dynres_setup();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: dynamic resolution on: 3x..4x (720..960 lines)\n");
    int enabled = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&enabled, &level, &floor, &ceiling);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(floor, 3);
    EXPECT_EQ(ceiling, 4);
    EXPECT_EQ(psx_dynres_force(2), 3);  // clamped to the floor
    psx_dynres_summary(nullptr, &level, nullptr, nullptr);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(s_hr_scale, 3);

    // PSX_DYNRES_FORCE: 0 and negatives are ignored, above the ceiling forces the ceiling, also
    // a level past an int (never the level 1 its low bits make, held at the floor 3 here).
    g_video_dynres_min = 720;
    for (const auto &[value, expect_level] : {std::pair<const char *, int>{"0", 1}, {"-2", 1}, {"40", 4},
                                              {"4294967297", 4}, {"3", 3}}) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
        platform_env_set("PSX_DYNRES_FORCE", value, 0);
        testing::internal::CaptureStdout();
        dynres_setup();
        testing::internal::GetCapturedStdout();
        psx_dynres_summary(&enabled, &level, nullptr, nullptr);
        EXPECT_EQ(level, expect_level) << value;
        EXPECT_EQ(enabled, 1) << value;
    }

    // dynres_check steps through its levels as atoi reads them (text without a number is level
    // 0): a level past an int is the largest there is, which takes the renderer to its ceiling,
    // never the level 2 its low bits make.
    debug_reply_begin();
    debug_run_line(R"({"id":5,"cmd":"dynres_check","seq":"4294967298,x3"})");
    debug_reply_end();
    const std::string check = debug_reply_text();
    EXPECT_NE(check.find(R"("steps":[{"to":2147483647,"ok":1,"level":4,)"), std::string::npos) << check;
    EXPECT_NE(check.find(R"(},{"to":0,)"), std::string::npos) << check;

    // The status never claims more than its buffer holds.
    char small[40];
    std::memset(small, 'z', sizeof small);
    const int n = psx_dynres_status_json(small, sizeof small);
    EXPECT_EQ(n, 39);
    EXPECT_EQ(std::strlen(small), 39u);
    char big[4096];
    const int m = psx_dynres_status_json(big, sizeof big);
    EXPECT_EQ(m, static_cast<int>(std::strlen(big)));
    EXPECT_EQ(std::string(big).rfind("\"enabled\":1,\"requested\":1,\"ceiling\":4,\"floor\":3,\"level\":3,", 0), 0u) << big;
}

// A trace path that is a FIFO nobody reads, or a folder, is refused at once and named; the run
// goes on without a trace instead of waiting for a reader at start-up.
TEST_F(Dynres, ATracePathThatTakesNoFileIsRefusedAtOnce) {
    const qmtest::TempDir dir;
    const std::string fifo = (dir.path() / "trace.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    DYNRES_RENDERER(4);
    for (const auto &[path, what] : {std::pair<std::string, std::string>{fifo, "is a FIFO with no reader"},
                                     {dir.path().string(), "is a directory"}}) {
        platform_env_set("PSX_DYNRES_TRACE", path.c_str(), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        dynres_setup();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmere: PSX_DYNRES_TRACE '" + path + "' " + what + "\n");
        EXPECT_EQ(psx_dynres_enabled(), 1);
    }
}

TEST_F(Dynres, SamplingReasonsHoldsAndTheRenderThreadSwitch) {
    const qmtest::TempDir dir;
    const std::string trace = (dir.path() / "trace.csv").string();
    platform_env_set("PSX_DYNRES_TRACE", trace.c_str(), 0);
    DYNRES_RENDERER(4);
    const int started = fntrace_restore_game_started(0);
    show_display();
    testing::internal::CaptureStdout();
    dynres_setup();
    testing::internal::GetCapturedStdout();
    const char *reason = nullptr;
    double hold = -1;
    int representative = -1;
    auto sample = [&] {
        dynres_frame_sample();
        dynres_last_sample(&reason, &hold, &representative);
        return std::string(reason);
    };
    dynres_frame_sample();  // baselines only
    EXPECT_EQ(sample(), "boot");
    EXPECT_EQ(representative, 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(sample(), "game entry");
    EXPECT_EQ(hold, 5.0);
    EXPECT_EQ(representative, 1);
    EXPECT_EQ(sample(), "");
    EXPECT_EQ(hold, 0.0);
    s_presentation_fast_forward = 1;
    EXPECT_EQ(sample(), "fast-forward");
    EXPECT_EQ(hold, 1.0);
    EXPECT_EQ(representative, 0);
    s_presentation_fast_forward = 0;
    // A running overlay compiler (a builder child that only waits) holds the controller too.
    testing::internal::CaptureStdout();
    autocompile_configure("/bin/sh -c \"sleep 30\"", dir.path().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(sample(), "overlay compile");
    EXPECT_EQ(hold, 1.0);
    EXPECT_EQ(representative, 0);
    autocompile_reset_for_tests();
    EXPECT_EQ(sample(), "");
    // The self-check's recording and replays are neither paced nor play: its reload rewinds
    // guest time. They hold the controller like a netplay resimulation.
    s_selfcheck_resim = 1;
    EXPECT_EQ(sample(), "resim");
    EXPECT_EQ(hold, 1.0);
    EXPECT_EQ(representative, 0);
    s_selfcheck_resim = 0;
    EXPECT_EQ(sample(), "");
    dynres_note_savestate_load();
    EXPECT_EQ(sample(), "savestate load");
    EXPECT_GE(hold, 2.0);
    // A render thread started mid-run: its controller starts at the current level.
    gl_renderer_step_internal_scale_now(3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    EXPECT_EQ(sample(), "render thread started");
    EXPECT_GE(hold, 1.0);
    char json[4096];
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"mode\":\"render_thread\""), std::string::npos);
    EXPECT_NE(std::string(json).find("\"level\":3,"), std::string::npos) << json;
    gl_renderer_render_thread_stop();
    EXPECT_EQ(sample(), "render thread stopped");
    // A level step is reported in the trace at the next sample.
    psx_dynres_force(4);
    sample();
    fntrace_restore_game_started(started);
    const std::string text = close_trace(trace);
    EXPECT_EQ(text.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << text;
    EXPECT_NE(text.find(",4,,,,step 3->4 "), std::string::npos) << text;
}


// The test clock of the render-thread sampling: nanoseconds, advanced one guest frame per
// sample.
u64 s_host_ns = 0;
const HostClock k_test_clock = {[] { return s_host_ns; }, [] { return static_cast<u64>(1000000000); },
                                [](u32) {}};
// The test clock in force for a scope, from one second on.
struct TestClock {
    TestClock() {
        s_host_ns = 1000000000ull;
        host_clock_set(&k_test_clock);
    }
    ~TestClock() { host_clock_set(nullptr); }
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;
};

// The render-thread controller fed with the render thread's own figures. Real frames measured
// on the render thread give it a load and the status its frame count and CPU milliseconds;
// generated frames shown between them add their measured cost, and once that puts the render
// cost over the interval the controller steps down, holding frame generation off, and while
// it stays over budget at the floor it keeps frame generation held.
TEST_F(Dynres, RenderThreadCostsReachTheController) {
    const qmtest::TempDir dir;
    const std::string trace = (dir.path() / "trace.csv").string();
    platform_env_set("PSX_DYNRES_TRACE", trace.c_str(), 0);
    DYNRES_RENDERER(4);
    const int started = fntrace_restore_game_started(1);
    show_display();
    const TestClock clock;
    testing::internal::CaptureStdout();
    dynres_setup();  // 3x..4x
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_frame_generation(1);
    const u64 period_ns = static_cast<u64>(g_frame_period_ms * 1e6);
    // One host frame: a little drawing read back as the display recorder does (so the render
    // thread waits for the rasteriser and the frame has a cost to measure however idle the
    // machine), the guest frame's end, the render thread done with it, then the sample one
    // guest frame after the previous one.
    std::vector<u16> shown(320 * 240);
    auto frame = [&](int i) {
        gr_draw_flat_rect((i * 8) % 320, 0, 8, 8, 0x1F);
        ASSERT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 320, 240, shown.data()), 1);
        gl_renderer_render_thread_frame_boundary();
        rt_drain();
        s_host_ns += period_ns;
        dynres_frame_sample();
    };
    auto status = [] {
        char json[4096];
        psx_dynres_status_json(json, sizeof json);
        return std::string(json);
    };
    auto number = [](const std::string &text, const std::string &key) {
        const size_t p = text.find("\"" + key + "\":");
        return p == std::string::npos ? -1.0 : std::atof(text.c_str() + p + key.size() + 3);
    };
    // Past the render thread's start and the game entry (holds of at most a second), then
    // three windows of a quarter second.
    int i = 0;
    for (; i < 60 + 45; ++i) frame(i);
    const std::string measured = status();
    EXPECT_NE(measured.find("\"mode\":\"render_thread\""), std::string::npos) << measured;
    EXPECT_GT(number(measured, "frames_measured"), 0) << measured;
    EXPECT_GT(number(measured, "load"), 0) << measured;
    EXPECT_GT(number(measured, "cpu_ms"), 0) << measured;
    EXPECT_GE(number(measured, "windows"), 2) << measured;

    // Each real frame now followed by one generated frame measured at three guest frames.
    s_fg_hold_reason.exchange(nullptr);
    const u64 generated_cost = 3 * period_ns;
    bool stepped = false;
    for (int n = 0; n < 60; ++n, ++i) {
        s_fg_generated.fetch_add(1);
        fg_cost_publish(generated_cost);
        int before = 0, after = 0;
        psx_dynres_summary(nullptr, &before, nullptr, nullptr);
        frame(i);
        psx_dynres_summary(nullptr, &after, nullptr, nullptr);
        if (after < before && !stepped) {
            stepped = true;
            const char *held = s_fg_hold_reason.load();
            EXPECT_STREQ(held ? held : "", "dynres stepped down");
        }
    }
    const std::string over = status();
    EXPECT_TRUE(stepped) << over;
    EXPECT_EQ(number(over, "level"), 3) << over;
    EXPECT_GE(number(over, "downs"), 1) << over;
    EXPECT_GT(number(over, "load"), 2.5) << over;  // the generated frames' cost is counted
    EXPECT_EQ(number(over, "over"), 1) << over;
    const char *held = s_fg_hold_reason.load();
    EXPECT_STREQ(held ? held : "", "dynres over budget");

    gl_renderer_set_frame_generation(0);
    s_fg_late.store(0);
    gl_renderer_render_thread_stop();
    fntrace_restore_game_started(started);
    const std::string text = close_trace(trace);
    const size_t header =
        text.find("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_EQ(text.find("# render thread:", header + 1), std::string::npos) << text;  // written once
    EXPECT_NE(text.find(",render cost over the interval\n", header), std::string::npos) << text;
}

// The present-side controller counts as busy what the host frame did not spend waiting: a
// frame that spends most of its interval in the pacer's wait keeps its level, one that has
// no wait at all steps down.
TEST_F(Dynres, PresentSideLoadIsTheTimeNotSpentWaiting) {
    DYNRES_RENDERER(4);
    const int started = fntrace_restore_game_started(1);
    show_display();
    const TestClock clock;
    testing::internal::CaptureStdout();
    dynres_setup();  // 3x..4x
    testing::internal::GetCapturedStdout();
    const u64 period_ns = static_cast<u64>(g_frame_period_ms * 1e6);
    auto level = [] {
        int l = 0;
        psx_dynres_summary(nullptr, &l, nullptr, nullptr);
        return l;
    };
    // One guest frame of which `wait_ns` went to the pacer's wait.
    auto frames = [&](int n, u64 wait_ns) {
        for (int i = 0; i < n; ++i) {
            s_host_ns += period_ns;
            dynres_add_pacer_wait(wait_ns);
            dynres_frame_sample();
        }
    };
    const u64 idle = period_ns * 97 / 100;
    frames(1, idle);         // baselines
    frames(10 * 60, idle);   // an idle machine (3 % of each frame is work), past the game entry's hold
    char json[4096];
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"downs\":0,"), std::string::npos) << "an idle machine stepped down: " << json;
    EXPECT_EQ(level(), 4);
    // No time left over at all: a step down at the second busy window (the fixed clock here
    // cannot show it lowering the load, so the controller may take it back later).
    bool stepped = false;
    for (int i = 0; i < 2 * 60 && !stepped; ++i) {
        frames(1, 0);
        stepped = level() == 3;
    }
    EXPECT_TRUE(stepped) << "a machine with no time to spare kept its level";
    fntrace_restore_game_started(started);
}

}  // namespace
