// The host shell's frame: pacing on a scripted clock, the vsync rule, the window's size and
// modes, the software present's staging and destination, the host frame's body, and the icon.
// Window-system tests need an X display (CI runs under Xvfb) and skip without one; the others
// use SDL's dummy driver.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "core/dispatch/fntrace.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "core/trace/frame_latency.h"
#include "core/trace/gpu_timeline.h"
#include "core/trace/run_notes.h"
#include "util/debug_rings.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "diag/debug_server.h"
#include "gpu/display_readout.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "host/frontend_picture.h"
#include "host/host_frame.h"
#include "host/host_frame_telemetry.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_icon.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "host/host_runtime_perf.h"
#include "host/host_present.h"
#include "host/host_test_seams.h"
#include "host/host_window.h"
#include "host/pad_sampling.h"
#include "host/present_shot.h"
#include "host_services_doubles.h"
#include "png_file.h"
#include "x11_window_icon.h"
#include "x11/window_manager.h"
#include "launcher/launcher.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlays_test_seams.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "savestate/netplay/rewind.h"
#include "support.h"
#include "widescreen/ws_config.h"

namespace {

// A scripted clock: time moves only when the pacer sleeps, and by one tick for every third
// read in a row without a sleep, so a spin ends.
struct FakeClock {
    static inline u64 t = 1000, freq = 1000;
    static inline int same_reads = 0;
    static inline std::vector<u32> sleeps;
    static u64 counter() {
        if (++same_reads >= 3) {
            ++t;
            same_reads = 0;
        }
        return t;
    }
    static u64 frequency() { return freq; }
    static void sleep_ms(u32 ms) {
        sleeps.push_back(ms);
        t += static_cast<u64>(ms) * freq / 1000;
        same_reads = 0;
    }
    static void install(u64 f) {
        t = 1000000;
        freq = f;
        same_reads = 0;
        sleeps.clear();
        static const HostClock c = {counter, frequency, sleep_ms};
        host_clock_set(&c);
    }
};

u32 gp1(u32 cmd, u32 param = 0) { return cmd << 24 | (param & 0xFFFFFFu); }

// A 320x240 15-bit display at VRAM 0,0, with a fill of colour rgb over x,y,w,h.
void show_320x240() {
    gpu_write_gp1(gp1(0x00));
    gpu_write_gp1(gp1(0x05, 0));
    gpu_write_gp1(gp1(0x06, 0x260 | (0x260 + 320 * 8) << 12));
    gpu_write_gp1(gp1(0x07, 16 | (16 + 240) << 10));
    gpu_write_gp1(gp1(0x08, 0x01));
    gpu_write_gp1(gp1(0x03, 0));
}
void fill(u32 rgb, int x, int y, int w, int h) {
    gpu_write_gp0(0x02000000u | rgb);
    gpu_write_gp0(static_cast<u32>(y) << 16 | static_cast<u32>(x));
    gpu_write_gp0(static_cast<u32>(h) << 16 | static_cast<u32>(w));
}

class VideoScope {
public:
    // Windowless tests use SDL's dummy video driver and the software 2D renderer: the frame's
    // logic does not depend on either, and SDL 2.26's offscreen driver leaks two blocks on
    // every present that the leak check would report.
    explicit VideoScope(const char *driver) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    ~VideoScope() {
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_texture = nullptr;
        sdl_renderer = nullptr;
        sdl_window = nullptr;
        sdl_texture_width = sdl_texture_height = 0;
        if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    bool ok() const { return ok_; }
    // A window with the software present's renderer.
    bool open(int w, int h, Uint32 flags = 0) {
        sdl_window = SDL_CreateWindow("test", 0, 0, w, h, flags);
        if (!sdl_window) return false;
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        return sdl_renderer && ensure_sdl_present_texture(640, 576) == 0;
    }

private:
    bool ok_ = false;
};

bool have_x_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

class HostShell : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *v : {"PSX_HOST_REFRESH_HZ", "PSX_HOST_REFRESH_MAX_HZ", "PSX_FAST_FORWARD_SPEED",
                              "PS1_KESTRIX_OUTPUT_ASPECT", "PS1_KESTRIX_FILL_SCREEN", "PS1_KESTRIX_WINDOW_WIDTH",
                              "PS1_KESTRIX_WINDOW_HEIGHT", "PSX_FRAME_BLEND"})
            unsetenv(v);
        FakeClock::install(1000);
        gpu_init();
        present_session_reset();
        host_frame_forget_env();
        hostdbl::g_calls.clear();
        hostdbl::g_fast_forward = 0;
        hostdbl::g_pad_buttons = 0;
        hostdbl::g_accel = 0;
        g_headless = 0;
        g_video_vsync = 1;
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
        g_host_refresh_hz = 0;
        g_present_vsync_disabled = 0;
        g_present_slow_count = 0;
        g_frame_interpolation = 0;
        g_video_scale = 1;
        g_video_aa = 0;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_logical_w = 640;
        g_smooth_60fps = 0;
        g_render_thread = 0;
        g_host_present_count = 0;
        g_direct_shortcut_allowed = 0;
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward =
            g_hotkey_pad_fast_forward_toggle = 0;
        g_p1_claim_latched = g_p1_claimed_buttons = 0;
        gr_set_scale(1);
    }
    void TearDown() override {
        host_clock_set(nullptr);
        g_headless = 0;
    }
    HostFrameOutcome frame() {
        HostFrameOutcome out{};
        sdl_vblank_present_body(&out);
        return out;
    }
};

// ---- Pacing ----

TEST_F(HostShell, PacerRestartsAfterLongStallsAndKeepsPhaseAfterShortOnes) {
    FakeClock::install(1000);  // ticks are milliseconds; a 10 ms period is 10 ticks
    u64 pacer = 0;
    frame_pacer_wait(&pacer, 10.0);
    EXPECT_EQ(pacer, FakeClock::t + 10);  // the first call never waits
    EXPECT_TRUE(FakeClock::sleeps.empty());

    pacer = FakeClock::t - 13 * 10;  // thirteen periods late
    u64 before = FakeClock::t;
    frame_pacer_wait(&pacer, 10.0);
    EXPECT_EQ(pacer, before + 10);
    EXPECT_TRUE(FakeClock::sleeps.empty());

    pacer = FakeClock::t - 2 * 10;  // two periods late: one period on, no wait
    const u64 due = pacer;
    frame_pacer_wait(&pacer, 10.0);
    EXPECT_EQ(pacer, due + 10);
    EXPECT_TRUE(FakeClock::sleeps.empty());

    pacer = FakeClock::t + 5;  // 5 ms left: sleeps 4, spins the rest
    const u64 due2 = pacer;
    frame_pacer_wait(&pacer, 10.0);
    EXPECT_EQ(FakeClock::sleeps, std::vector<u32>{4});
    EXPECT_GE(FakeClock::t, due2);
    EXPECT_EQ(pacer, due2 + 10);

    struct {
        u64 left_us;
        unsigned sleep;
    } const rows[] = {{1500, 0}, {5000, 4}, {2000, 1}, {1999, 0}, {0, 0}};
    for (const auto &r : rows) EXPECT_EQ(frame_pacing_sleep_ms(1000000, 1000000 + r.left_us, 1000000, 100000), r.sleep);

    FakeClock::install(1000000);  // microsecond ticks: 1.5 ms left only spins
    pacer = FakeClock::t + 1500;
    frame_pacer_wait(&pacer, 16.0);
    EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(HostShell, VsyncOwnsTheCadenceOnlyWithin2PercentOfTheGuestRate) {
    struct {
        double panel, guest_period;
        int mode, owns;
    } const rows[] = {
        {60.0, 1000.0 / 59.94, 1, 1}, {60.0, 1000.0 / 59.94, -1, 1}, {60.0, 1000.0 / 59.94, 2, 0},
        {60.0, 1000.0 / 59.94, 0, 0}, {60.0, 20.0, 1, 0},           {58.7, 1000.0 / 59.94, 1, 0},
        {0.0, 1000.0 / 59.94, 1, 0},
    };
    for (const auto &r : rows) {
        g_host_refresh_hz = r.panel;
        g_guest_frame_period_ms = g_frame_period_ms = r.guest_period;
        g_video_vsync = r.mode;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), r.owns) << r.panel << " Hz, mode " << r.mode;
        EXPECT_EQ(present_effective_swap_interval(), r.owns ? r.mode : 0);
    }
    g_host_refresh_hz = 60.0;
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    g_video_vsync = 1;
    g_present_vsync_disabled = 1;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
}

TEST_F(HostShell, PanelRefreshOverrideAndGuestStandardSwitchPrintTheirLines) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quillmere: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"),
              std::string::npos)
        << out;
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60.0);
    // The rate as atof reads it: a hexadecimal float is 60 as "60" is. "nan" is not a positive
    // number, and "inf" and a rate past a double's range are no panel's: the measured rate (none
    // here) stays for all three.
    for (const auto &[text, hz] : {std::pair<const char *, double>{"0x3Cp0", 60.0},
                                   {"inf", 0.0},
                                   {"1e400", 0.0},
                                   {"nan", 0.0}}) {
        g_host_refresh_hz = -1.0;
        setenv("PSX_HOST_REFRESH_HZ", text, 1);
        testing::internal::CaptureStdout();
        refresh_host_display_cadence(1, 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_host_refresh_hz, hz) << text;
    }
    setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    refresh_host_display_cadence(1, 1);

    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();  // NTSC already: nothing
    gpu_write_gp1(gp1(0x08, 0x09));          // 320 wide, PAL
    sync_guest_cadence_to_video_standard();
    sync_guest_cadence_to_video_standard();
    gpu_write_gp1(gp1(0x08, 0x09));
    sync_guest_cadence_to_video_standard();
    out = testing::internal::GetCapturedStdout();
    const std::string line = "quillmere: guest video standard PAL: pacing 50.00 Hz\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
    // A 60 Hz panel does not match 50 Hz: the guest period stays.
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
    gpu_write_gp1(gp1(0x08, 0x01));
    sync_guest_cadence_to_video_standard();
}

// ---- Window ----

TEST_F(HostShell, WindowSizeFollowsTheUsableHeightAndAspect) {
    struct {
        int req, num, den, usable_w, usable_h, w, h;
    } const rows[] = {
        {0, 4, 3, 3840, 1040, 640, 480},   {0, 4, 3, 3840, 1400, 960, 720},  {0, 4, 3, 3840, 2120, 1600, 1200},
        {0, 16, 9, 3840, 1400, 1280, 720}, {500, 4, 3, 3840, 2000, 640, 480},
        {0, 4, 3, 0, 0, 640, 480},
        // An aspect whose width is no whole number keeps the lines it was made for (853 x 479
        // at 16:9 before), also where the usable height limits a requested width (1866 x 1399
        // and 1848 x 1039 before); a tall aspect whose rounded-up width would take one line
        // more than there are rounds down.
        {0, 16, 9, 0, 0, 854, 480},        {0, 16, 9, 1920, 1040, 854, 480}, {0, 21, 9, 3840, 2120, 2800, 1200},
        {3000, 4, 3, 1920, 1400, 1867, 1400}, {3000, 16, 9, 1920, 1040, 1849, 1040}, {3000, 1, 3, 1920, 1000, 333, 999},
    };
    for (const auto &r : rows) {
        int w = r.req, h = 0;
        window_size_for_usable(&w, &h, r.num, r.den, r.usable_w, r.usable_h);
        EXPECT_EQ(w, r.w) << r.req << " at " << r.usable_h;
        EXPECT_EQ(h, r.h) << r.req << " at " << r.usable_h;
    }
    struct {
        const char *w, *h;
        int out_w, out_h;
    } const env[] = {{"639", "600", 960, 720},  {"800", "4321", 960, 720}, {"800", nullptr, 960, 720},
                     {nullptr, "600", 960, 720}, {"800", "600", 800, 600},  {"4294968296", "600", 960, 720},
                     {"640", "4320", 640, 4320}, {"7680", "480", 7680, 480}};
    for (const auto &e : env) {
        e.w ? setenv("PS1_KESTRIX_WINDOW_WIDTH", e.w, 1) : unsetenv("PS1_KESTRIX_WINDOW_WIDTH");
        e.h ? setenv("PS1_KESTRIX_WINDOW_HEIGHT", e.h, 1) : unsetenv("PS1_KESTRIX_WINDOW_HEIGHT");
        int w = 960, h = 720;
        window_size_override(&w, &h);
        EXPECT_EQ(w, e.out_w);
        EXPECT_EQ(h, e.out_h);
    }
}

// PSX_FRAME_INTERPOLATION_FPS is taken when its number is 0 or above 89; a number no int holds
// is still above 89, and is not read as the small number its low bits make (60 here).
TEST_F(HostShell, InterpolationRateFromTheEnvironment) {
    struct {
        const char *value;
        int fps;
    } const cases[] = {{"60", 75}, {"89", 75}, {"0", 0}, {"90", 90}, {"4294967356", 2147483647}};
    for (const auto &c : cases) {
        g_frame_interpolation_fps = 75;
        setenv("PSX_FRAME_INTERPOLATION_FPS", c.value, 1);
        QuillmereV4::read_presentation_env();
        EXPECT_EQ(g_frame_interpolation_fps, c.fps) << c.value;
    }
    unsetenv("PSX_FRAME_INTERPOLATION_FPS");
    g_frame_interpolation_fps = 0;
}

TEST_F(HostShell, ModeSwitchRefusesBadArgumentsAndKeepsTheCurrentMode) {
    PsxWindowFullscreen st{};
    psx_window_fullscreen_reset(&st);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st, 0), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st, 1), -1);
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(700, 500));
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &st, 3), -1);
    st.w = 123;  // a switch to the current mode touches nothing
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &st, 0), 0);
    EXPECT_EQ(st.w, 123);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 700);
}

// Borderless full screen on an X server without a window manager (this program's own): nothing
// takes a full-screen state there, so the window covers the display itself, plain and
// undecorated, and windowed again it is where and as large as it was, framed and resizable, as
// the X server holds it. (Under a window manager, test_launcher_window_manager checks the
// desktop's own full-screen state.) While a switch waits on the window system the freeze
// watchdog, on its own thread, reads the game as paused; the switch leaves the pause as it
// found it (start-up and the display menu hold one of their own).
TEST_F(HostShell, BorderlessCoversTheDisplayWithoutAWindowManager) {
    if (!have_x_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const char *const title = "borderless without a window manager";
    VideoScope video("x11");
    ASSERT_TRUE(video.ok());
    sdl_window = SDL_CreateWindow(title, 100, 80, 800, 600, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(sdl_window, nullptr);
    for (int i = 0; i < 20; ++i) SDL_PumpEvents(), SDL_Delay(5);
    // Where the X server holds the window once it shows want (at most 2 s).
    const auto x_rect = [&](const qmtest::XWindowRect &want) {
        qmtest::XWindowRect r;
        for (int i = 0; i < 200 && !((r = qmtest::x_window_rect(title)) == want); ++i) SDL_PumpEvents(), SDL_Delay(10);
        return r;
    };
    const qmtest::XWindowRect windowed = qmtest::x_window_rect(title);
    ASSERT_TRUE(windowed.found);
    ASSERT_EQ(windowed.w, 800);
    SDL_Rect b{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(sdl_window), &b), 0);
    const qmtest::XWindowRect display{true, b.x, b.y, b.w, b.h};

    // The switch on this thread, the watchdog's reads on another.
    std::atomic<bool> switching{true}, paused_seen{false};
    const auto watch = [&] {
        while (switching.load())
            if (freeze_heartbeat_paused()) paused_seen = true;
    };
    PsxWindowFullscreen st{};
    psx_window_fullscreen_reset(&st);
    freeze_heartbeat_set_paused(0);
    std::thread watcher(watch);
    const int to_borderless = psx_window_fullscreen_set(sdl_window, &st, 1);
    switching = false;
    watcher.join();
    ASSERT_EQ(to_borderless, 0);
    EXPECT_TRUE(paused_seen.load()) << "the watchdog was not told the game waits on the window";
    EXPECT_EQ(freeze_heartbeat_paused(), 0);
    EXPECT_EQ(st.mode, 1);
    EXPECT_EQ(st.w, 800);
    EXPECT_EQ(st.h, 600);
    const qmtest::XWindowRect full = x_rect(display);
    EXPECT_TRUE(full == display) << "borderless: " << qmtest::describe(full) << ", display "
                                 << qmtest::describe(display);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_BORDERLESS);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    freeze_heartbeat_set_paused(1);
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &st, 0), 0);
    EXPECT_EQ(freeze_heartbeat_paused(), 1);
    freeze_heartbeat_set_paused(0);
    EXPECT_EQ(st.mode, 0);
    const qmtest::XWindowRect back = x_rect(windowed);
    EXPECT_TRUE(back == windowed) << "windowed again: " << qmtest::describe(back) << ", was "
                                  << qmtest::describe(windowed);
    const Uint32 flags = SDL_GetWindowFlags(sdl_window);
    EXPECT_FALSE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// ---- Present ----

TEST_F(HostShell, DestinationLetterboxesOutputAspectAndFill) {
    const PresentRect l = present_logical_destination(1280, 2, 1, 224);
    EXPECT_EQ(l.h, 896);
    EXPECT_EQ(l.y, 32);
    EXPECT_EQ(l.w, 1280);
    PresentRect r = present_output_destination(1920, 1200, 1, 240);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{160, 0, 1600, 1200}));
    setenv("PS1_KESTRIX_OUTPUT_ASPECT", "16:9", 1);
    r = present_output_destination(1920, 1200, 1, 240);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{0, 60, 1920, 1080}));
    setenv("PS1_KESTRIX_FILL_SCREEN", "1", 1);
    r = present_output_destination(1920, 1200, 1, 240);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{0, 0, 1920, 1200}));
    // A short display is trimmed inside its 4:3 box, but a filled screen stays whole.
    r = present_output_destination(1920, 1200, 1, 180);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{0, 0, 1920, 1200}));
    unsetenv("PS1_KESTRIX_FILL_SCREEN");
    unsetenv("PS1_KESTRIX_OUTPUT_ASPECT");
    r = present_output_destination(1920, 1200, 1, 180);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{160, 150, 1600, 900}));
}

TEST_F(HostShell, Depth24MarginAndMovieCutOverBlanking) {
    gpu_write_gp1(gp1(0x05, 0));
    gpu_write_gp1(gp1(0x08, 0x11));  // 24-bit, 320 wide
    gpu_write_gp1(gp1(0x03, 0));
    fill(0xFFFFFF, 0, 0, 1008, 240);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_TRUE(d.depth24);
    std::vector<u32> px(static_cast<size_t>(320) * d.frame_height);
    auto first_black_column = [&](unsigned width) {
        const u32 *row = px.data() + static_cast<size_t>(d.top) * width;
        for (unsigned c = 0; c < width; ++c)
            if (row[c] == 0xFF000000u) return c;
        return width;
    };
    s_d24_cutover_blank = 0;
    s_d24_upload_x1 = 0;  // limit 0
    depth24_stage_scanout(&d, px.data(), 320);
    EXPECT_EQ(first_black_column(320), 312u);
    s_d24_upload_x1 = 450;  // 2 * 450 / 3 = 300 pixels uploaded
    depth24_stage_scanout(&d, px.data(), 320);
    EXPECT_EQ(first_black_column(320), 300u);
    depth24_stage_scanout(&d, px.data(), 4);
    EXPECT_EQ(first_black_column(4), 4u);

    // The MDEC's last colour decode age, set through its snapshot.
    std::vector<u8> snap(mdec_snapshot_bytes());
    auto decode_age = [&](u64 hundredths) {
        psx_cycle_count = 100000000000ull;
        mdec_snapshot_write(snap.data());
        const s64 age = static_cast<s64>(hundredths * 338688u);
        std::memcpy(snap.data() + 332, &age, 8);
        ASSERT_EQ(mdec_snapshot_read(snap.data(), static_cast<u32>(snap.size())), 1);
    };
    present_session_reset();
    depth24_cutover_tick(0);  // a 15-bit picture before the movie
    decode_age(31);
    depth24_cutover_tick(1);
    decode_age(0);
    depth24_cutover_tick(1);
    EXPECT_EQ(s_d24_cutover_blank, 2);
    s_d24_upload_x1 = 0;
    depth24_stage_scanout(&d, px.data(), 320);
    depth24_stage_scanout(&d, px.data(), 320);
    EXPECT_EQ(s_d24_cutover_blank, 0);
    EXPECT_EQ(px[static_cast<size_t>(d.top) * 320], 0xFF000000u);
    // Decoding resumed within 30 units of the last decode: no blanking.
    decode_age(30);
    depth24_cutover_tick(1);
    decode_age(0);
    depth24_cutover_tick(1);
    EXPECT_EQ(s_d24_cutover_blank, 0);
    gpu_write_gp1(gp1(0x08, 0x01));
}

TEST_F(HostShell, SmoothingBlendsOnlyAfterARepeatedPicture) {
    g_smooth_60fps = 1;
    const u32 A = 0xFF204060u, B = 0xFF806040u, C = 0xFF10A0F0u;
    std::vector<u32> shown;
    auto present = [&](u32 colour) {
        std::vector<u32> px(64, colour);
        smooth_60_present(px.data(), 8, 8, true);
        shown.push_back(px[5]);
    };
    testing::internal::CaptureStdout();
    for (u32 c : {A, A, B, B, C}) present(c);
    testing::internal::GetCapturedStdout();
    const u32 AB = ((A >> 1) & 0x7F7F7F) + ((B >> 1) & 0x7F7F7F) + 0xFF000000u;
    const u32 BC = ((B >> 1) & 0x7F7F7F) + ((C >> 1) & 0x7F7F7F) + 0xFF000000u;
    EXPECT_EQ(shown, (std::vector<u32>{A, A, AB, B, BC}));
    // A new picture every vblank never blends.
    smooth_60_drop();
    shown.clear();
    for (u32 c : {A, B, C, A, B}) present(c);
    EXPECT_EQ(shown, (std::vector<u32>{A, B, C, A, B}));
    EXPECT_FALSE(g_smooth_60_state.repeat_seen);
}

// Without memory for a larger picture the smoothing history is dropped and the picture shown as
// it is; with memory back the next picture starts a new history. The black row below a picture
// of a new width that cannot grow leaves that present without it.
TEST_F(HostShell, SmoothingAndTheBlackRowWithoutMemoryShowThePictureAsItIs) {
    g_smooth_60fps = 1;
    const u32 A = 0xFF204060u, B = 0xFF806040u;
    std::vector<u32> small(64, A);
    smooth_60_present(small.data(), 8, 8, true);
    ASSERT_TRUE(g_smooth_60_state.valid);
    std::vector<u32> large(16 * 16, B);
    qmtest::alloc_fail_size(16 * 16 * sizeof(u32));
    bool threw = false;
    try {
        smooth_60_present(large.data(), 16, 16, true);
    } catch (...) {
        threw = true;
    }
    qmtest::alloc_fail_size(0);
    EXPECT_FALSE(threw);
    EXPECT_FALSE(g_smooth_60_state.valid);
    EXPECT_EQ(large[17], B);
    smooth_60_present(large.data(), 16, 16, true);
    EXPECT_TRUE(g_smooth_60_state.valid);
    EXPECT_EQ(g_smooth_60_state.width, 16u);
    smooth_60_drop();
    g_smooth_60fps = 0;

    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(333 * 200));
    const StagedPicture pic{333, 200, 1, 0, 0, 0};
    qmtest::alloc_fail_size(333 * sizeof(u32));
    int presented = -1;
    threw = false;
    try {
        presented = present_sdl_picture(&pic, 200);
    } catch (...) {
        threw = true;
    }
    qmtest::alloc_fail_size(0);
    EXPECT_FALSE(threw);
    EXPECT_EQ(presented, 1);
}

TEST_F(HostShell, ThirdStallTurnsVsyncOff) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    EXPECT_EQ(present_note_duration(251, 1000), 0);
    EXPECT_EQ(present_note_duration(250, 1000), 0);
    EXPECT_EQ(present_note_duration(900000, 1000), 0);
    EXPECT_EQ(g_present_vsync_disabled, 0);
    EXPECT_EQ(present_note_duration(251000000, 1000000000), 1);
    EXPECT_EQ(g_present_vsync_disabled, 1);
    EXPECT_EQ(g_present_slow_count, 3u);
}

TEST_F(HostShell, LargeScaleAfterFailedOpenGlStagesInsideTheBuffer) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    g_video_scale = 32;  // left by an OpenGL request whose context failed
    gr_set_scale(8);
    fill(0x0000FF, 0, 0, 320, 240);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g_host_present_count, 3u);
    EXPECT_LE(sdl_pixel_buf_capacity, 240ull * 320 * 16);
    EXPECT_EQ(sdl_pixel_buf[0], 0xFFFF0000u);
    g_video_scale = 2;
    gr_set_scale(2);
    frame();
    EXPECT_EQ(g_host_present_count, 4u);
    gr_set_scale(1);
}

TEST_F(HostShell, ScreenshotOfTheSdlPresent) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    fill(0x0000FF, 0, 0, 160, 240);    // left half red
    fill(0x00FF00, 160, 0, 160, 240);  // right half green
    const qmtest::TempDir dir;
    const std::string first = (dir.path() / "first.png").string(), second = (dir.path() / "second.png").string();
    const unsigned seq = present_shot_seq();
    // Two requests before a present: one file, at the second path, and one increment.
    ASSERT_EQ(present_shot_request(first.c_str()), 1);
    ASSERT_EQ(present_shot_request(second.c_str()), 1);
    frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    EXPECT_FALSE(std::filesystem::exists(first));
    int w = 0, h = 0, comp = 0;
    stbi_uc *px = stbi_load(second.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(sdl_renderer, &ow, &oh);
    EXPECT_EQ(w, ow);
    EXPECT_EQ(h, oh);
    auto at = [&](int x, int y) {
        const stbi_uc *p = px + (static_cast<size_t>(y) * w + x) * 3;
        return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(w / 4, h / 2), 0xF80000u);  // 15-bit colours, 5 bits per channel
    EXPECT_EQ(at(3 * w / 4, h / 2), 0x00F800u);
    stbi_image_free(px);
    // No request: nothing is taken.
    frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    // A full disk publishes a failure, still one increment.
    ASSERT_EQ(present_shot_request("/dev/full"), 1);
    frame();
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0u);

    // Paths are cut to 511 bytes: the present writes the file that the first 511 name.
    const std::filesystem::path cut = qmtest::path_of_length(dir.path(), 511, ".png");
    const std::string long_path = cut.string() + ".and-the-rest.png";
    ASSERT_EQ(present_shot_request(long_path.c_str()), 1);
    frame();
    EXPECT_EQ(present_shot_seq(), seq + 3);
    EXPECT_EQ(present_shot_ok(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(cut));
    EXPECT_FALSE(std::filesystem::exists(long_path));
    // Empty paths and headless runs are refused.
    EXPECT_EQ(present_shot_request(""), 0);
    g_headless = 1;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_headless = 0;
}

// Every SDL present takes a pending screenshot of what it shows: the black of a blank display
// and the held picture a pause re-presents, as much as a new picture.
TEST_F(HostShell, ScreenshotOfABlankOrHeldSdlPresent) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    fill(0x0000FF, 0, 0, 320, 240);
    frame();  // the picture the pause holds
    const struct {
        const char *name;
        bool blank;  // else the pause's re-present of the held picture
        u32 centre;
    } cases[] = {{"held picture", false, 0xF80000u}, {"blank display", true, 0x000000u}};
    const qmtest::TempDir dir;
    for (const auto &c : cases) {
        const std::string path = (dir.path() / (std::string(c.name) + ".png")).string();
        const unsigned seq = present_shot_seq();
        ASSERT_EQ(present_shot_request(path.c_str()), 1) << c.name;
        if (c.blank) {
            gpu_write_gp1(gp1(0x03, 1));  // display off
            frame();
            gpu_write_gp1(gp1(0x03, 0));
        } else {
            present_sdl_hold_last();
        }
        EXPECT_EQ(present_shot_seq(), seq + 1) << c.name;
        EXPECT_EQ(present_shot_ok(), 1u) << c.name;
        int w = 0, h = 0, comp = 0;
        stbi_uc *px = stbi_load(path.c_str(), &w, &h, &comp, 3);
        ASSERT_NE(px, nullptr) << c.name << ": " << stbi_failure_reason();
        const stbi_uc *p = px + (static_cast<size_t>(h / 2) * w + w / 2) * 3;
        EXPECT_EQ(u32(p[0]) << 16 | u32(p[1]) << 8 | p[2], c.centre) << c.name;
        stbi_image_free(px);
    }
}

TEST_F(HostShell, GameRateTelemetryOnceASecond) {
    platform_env_set("PSX_FPS_TELEMETRY", "1", 0);
    for (int headless : {1, 0}) {
        SCOPED_TRACE(headless);
        VideoScope video("dummy");
        ASSERT_TRUE(video.ok());
        ASSERT_TRUE(video.open(640, 480));
        SDL_SetWindowTitle(sdl_window, "Quillmere");
        g_headless = headless;
        host_hotkey_actions_reset();
        testing::internal::CaptureStderr();
        frame();  // starts the measurement
        for (int i = 0; i < 29; ++i) frame();
        FakeClock::t += 1000;  // one second of the 1 kHz clock
        frame();
        frame();  // within the next second: nothing
        const std::string err = testing::internal::GetCapturedStderr();
        // The rate depends on how long the paced frames took on the scripted clock.
        EXPECT_EQ(err.rfind("[FPS] game: ", 0), 0u) << err;
        EXPECT_NE(err.find(" fps (0."), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        const std::string title = SDL_GetWindowTitle(sdl_window);
        if (headless) {
            EXPECT_EQ(title, "Quillmere");
        } else {
            EXPECT_EQ(title.rfind("Quillmere  [Game ", 0), 0u) << title;
            EXPECT_EQ(title.substr(title.size() - 2), "x]") << title;
        }
        // Switching off restores the title.
        fps_telemetry_toggle();
        EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl_window)), "Quillmere");
    }
    // A session reset starts the measurement again and takes the window's title anew.
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    g_headless = 0;
    host_hotkey_actions_reset();
    SDL_SetWindowTitle(sdl_window, "Quillmere");
    const auto second = [] {
        testing::internal::CaptureStderr();
        fps_telemetry_frame();
        FakeClock::t += 1000;
        fps_telemetry_frame();
        testing::internal::GetCapturedStderr();
        return std::string(SDL_GetWindowTitle(sdl_window));
    };
    EXPECT_EQ(second().rfind("Quillmere  [Game ", 0), 0u);
    present_session_reset();
    SDL_SetWindowTitle(sdl_window, "Renamed");
    EXPECT_EQ(second().rfind("Renamed  [Game ", 0), 0u);
    // With frame interpolation on OpenGL the display's own rate follows: its output rate when
    // one is set, else the panel's.
    struct {
        int fps;
        const char *tail;
    } const rates[] = {{0, "x | Display 144 fps]"}, {90, "x | Display 90 fps]"}};
    g_frame_interpolation = 1;
    g_gl_active = 1;
    g_host_refresh_hz = 144.0;
    for (const auto &r : rates) {
        g_frame_interpolation_fps = r.fps;
        const std::string title = second();
        EXPECT_EQ(title.substr(title.size() - std::strlen(r.tail)), r.tail) << title;
    }
    g_gl_active = 0;
    g_frame_interpolation = g_frame_interpolation_fps = 0;
    g_headless = 0;
    platform_env_set("PSX_FPS_TELEMETRY", "", 0);
    host_hotkey_actions_reset();
}

TEST_F(HostShell, RuntimePerfSwitchesAndBenchWindow) {
    struct Case {
        const char *ms, *window;
        u32 interval;
        u64 start, end;
        const char *err;
    } const cases[] = {
        {"100", nullptr, 250, 0, 0, ""},
        {"1000000", "0:10", 600000, 0, 0,
         "quillmere: ignoring invalid PSX_BENCH_WINDOW='0:10' (expected start:end, start >= 1, end > start)\n"},
        {"12x", "10:10", 5000, 0, 0,
         "quillmere: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='12x'\nquillmere: ignoring invalid "
         "PSX_BENCH_WINDOW='10:10' (expected start:end, start >= 1, end > start)\n"},
        {nullptr, "10", 5000, 0, 0,
         "quillmere: ignoring invalid PSX_BENCH_WINDOW='10' (expected start:end, start >= 1, end > start)\n"},
        {nullptr, "10:20x", 5000, 0, 0,
         "quillmere: ignoring invalid PSX_BENCH_WINDOW='10:20x' (expected start:end, start >= 1, end > start)\n"},
        // Set but empty is no number either.
        {"", "", 5000, 0, 0,
         "quillmere: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS=''\nquillmere: ignoring invalid PSX_BENCH_WINDOW='' "
         "(expected start:end, start >= 1, end > start)\n"},
        {nullptr, "5:10", 5000, 5, 10, ""},
    };
    platform_env_set("PSX_RUNTIME_PERF_DIAG", "1", 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ms ? c.ms : "(unset)") << " " << (c.window ? c.window : "(unset)"));
        if (c.ms) platform_env_set("PSX_RUNTIME_PERF_DIAG_MS", c.ms, 0);
        else platform_env_unset("PSX_RUNTIME_PERF_DIAG_MS");
        if (c.window) platform_env_set("PSX_BENCH_WINDOW", c.window, 0);
        else platform_env_unset("PSX_BENCH_WINDOW");
        runtime_perf_reset();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        runtime_perf_frame();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        u32 interval = 0;
        u64 start = 0, end = 0;
        runtime_perf_config(&interval, &start, &end);
        EXPECT_EQ(interval, c.interval);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(out.rfind("quillmere: runtime perf diagnostics enabled: interval=", 0), 0u) << out;
    }
    // The 5:10 window prints one [BENCH] line at frame 10, with the block the capture kept
    // within it; the periodic report (every 5000 ms) has not come due yet.
    g_headless = 1;
    s_frame_count = 0;
    overlay_capture_set_enabled(1);
    overlay_capture_set_active(1);
    std::vector<u8> ram(2 * 1024 * 1024, 0x5A);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 7; ++i) frame();
    overlay_capture_on_dma(0x100000u, 16, ram.data());
    for (int i = 0; i < 8; ++i) frame();
    std::string out = testing::internal::GetCapturedStdout();
    overlay_capture_set_enabled(0);
    EXPECT_EQ(out.rfind("[BENCH] window=5:10 frames=5 wall_ms=", 0), 0u) << out;
    EXPECT_NE(out.find(" capture_triggers=+0 capture_overlays=+1 capture_last_dispatch_delta=0\n"), std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // The runtime cadence line once the interval has passed, then not again within it.
    testing::internal::CaptureStdout();
    FakeClock::t += 5000;
    frame();
    frame();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("quillmere: runtime cadence: guest=", 0), 0u) << out;
    EXPECT_NE(out.find(" Hz, spu="), std::string::npos) << out;
    EXPECT_NE(out.find("; capture triggers=+0 overlays=+1 last_dispatch_delta=0\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    g_headless = 0;
    for (const char *v : {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW"})
        platform_env_unset(v);
    runtime_perf_reset();
}

TEST_F(HostShell, FrameReportEveryInterval) {
    g_headless = 1;
    // Only a positive whole number switches the report on.
    for (const char *off : {"0", "-5", "12x", ""}) {
        platform_env_set("PSX_FRAME_REPORT_MS", off, 0);
        runtime_perf_reset();
        testing::internal::CaptureStdout();
        frame();
        FakeClock::t += 100000;
        frame();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << off;
    }
    platform_env_set("PSX_FRAME_REPORT_MS", "100", 0);
    runtime_perf_reset();
    s_frame_count = 0;
    testing::internal::CaptureStdout();
    frame();  // reads the switch and takes the start values
    for (int i = 0; i < 9; ++i) frame();
    FakeClock::t += 100;
    runtime_perf_add_pacer(50);  // half of the 100 ms idle in the pacer
    frame();
    frame();  // within the next interval: nothing
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string head = "quillmere: frame report every 100 ms\nquillmere: frames=11 elapsed_ms=";
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find(" emu_busy=5"), std::string::npos) << out;
    EXPECT_NE(out.find("% render_busy=0.0% dynres=0 load=0.00 gen_fps=0.0 real_fps=0.0\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    // Ten frames in a little over 100 ms of the 1 kHz clock.
    const double fps = std::atof(out.substr(out.find(" fps=") + 5).c_str());
    EXPECT_GT(fps, 80.0);
    EXPECT_LE(fps, 100.0);
    // A number too large for the interval is still one: the longest the interval holds.
    platform_env_set("PSX_FRAME_REPORT_MS", "99999999999", 0);
    runtime_perf_reset();
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quillmere: frame report every 2147483647 ms\n");
    platform_env_set("PSX_FRAME_REPORT_MS", "", 0);
    runtime_perf_reset();
    g_headless = 0;
}

// A self-check replay sets the frame count back to its snapshot's in the middle of every
// measuring interval: the cadence line, the frame report and the game-rate telemetry count the
// 31 frames the host ran in a little over a second, not a frame count that went backwards.
TEST_F(HostShell, RateLinesCountTheFramesRunAcrossAReplay) {
    const char *const vars[][2] = {{"PSX_RUNTIME_PERF_DIAG", "1"},
                                   {"PSX_RUNTIME_PERF_DIAG_MS", "250"},
                                   {"PSX_FRAME_REPORT_MS", "500"},
                                   {"PSX_FPS_TELEMETRY", "1"}};
    for (const auto &v : vars) platform_env_set(v[0], v[1], 0);
    g_headless = 1;
    runtime_perf_reset();
    host_hotkey_actions_reset();
    s_frame_count = 1000;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    frame();  // every measurement takes its start values
    for (int i = 0; i < 20; ++i) frame();
    s_frame_count -= 60;  // the replay's load
    for (int i = 0; i < 10; ++i) frame();
    FakeClock::t += 1000;
    frame();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const struct {
        const std::string &text;
        const char *label;
    } lines[] = {{out, "quillmere: runtime cadence: guest="},
                 {out, " fps="},
                 {out, " avg_fps="},
                 {err, "[FPS] game: "}};
    for (const auto &l : lines) {
        SCOPED_TRACE(l.label);
        const size_t at = l.text.find(l.label);
        ASSERT_NE(at, std::string::npos) << l.text;
        const double hz = std::atof(l.text.c_str() + at + std::strlen(l.label));
        EXPECT_GT(hz, 25.0) << l.text;
        EXPECT_LE(hz, 31.0) << l.text;
    }
    // The lines still show the frame count itself.
    EXPECT_NE(out.find("quillmere: frames=972 "), std::string::npos) << out;
    EXPECT_NE(err.find(" | frames: 972\n"), std::string::npos) << err;
    for (const auto &v : vars) platform_env_unset(v[0]);
    runtime_perf_reset();
    host_hotkey_actions_reset();
    g_headless = 0;
}

TEST_F(HostShell, StackProfileAndPresentRing) {
    g_headless = 1;
    s_frame_count = 0;
    const u32 seq = g_stack_prof_seq;
    for (int i = 0; i < 256; ++i) frame();
    EXPECT_EQ(g_stack_prof_seq, seq + 2);
    EXPECT_EQ(g_stack_prof[(seq + 1) % 512][0], 256u);
    EXPECT_GT(g_stack_prof[(seq + 1) % 512][1], 0u);
    EXPECT_GE(g_stack_used_max_kb, g_stack_used_now_kb);
    g_headless = 0;
    // A blank present: path 0, present width 0.
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    gpu_write_gp1(gp1(0x03, 1));  // display off
    const u64 total = present_ring_total();
    frame();
    ASSERT_EQ(present_ring_total(), total + 1);
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(total, &e), 1);
    EXPECT_EQ(e.path, 0);
    EXPECT_EQ(e.present_width, 0);
    EXPECT_EQ(e.frame, static_cast<u32>(s_frame_count));
    show_320x240();
    frame();
    ASSERT_EQ(present_ring_get(total + 1, &e), 1);
    EXPECT_EQ(e.path, 1);
    EXPECT_EQ(e.display_width, 320);
    EXPECT_EQ(e.present_width, 320);
    EXPECT_EQ(present_ring_get(total + 5, &e), 0);
    // An entry carries the widescreen layer's record: frames since its last tag, the GTE
    // vertices of the previous frame capped at 16 bits.
    const s32 tag = ws_last_tag_stamp, verts = ws_gte_prev_verts;
    ws_last_tag_stamp = static_cast<s32>(s_frame_count) - 5;
    ws_gte_prev_verts = 70000;
    PresentRingEntry *wide = present_ring_commit(2, 320, 240, 400);
    EXPECT_EQ(wide->frames_since_tag, 5);
    EXPECT_EQ(wide->gte_verts, 0xFFFF);
    ws_last_tag_stamp = tag;
    ws_gte_prev_verts = verts;
    // A wide picture the renderer cannot stage (the software one has no wide surface) is staged
    // at the display width, and its entry says so.
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(400 * 240));
    const StagedPicture pic = present_stage_cpu(&d, 400, d.height, d.height, 1, 0, 0, wide);
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.wide, 0);
    EXPECT_EQ(wide->path, 3);
    EXPECT_EQ(wide->fallback, 1);
    EXPECT_EQ(wide->present_width, 320);
}

// ---- Host frame ----

TEST_F(HostShell, HeadlessFramesReleaseThePadsAndNeverPaceOrPresent) {
    g_headless = 1;
    sio_set_pad_state_slot(0, 0x1234);
    sio_set_pad_state_slot(1, 0x0000);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frame().present_skipped, 1u);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_TRUE(FakeClock::sleeps.empty());
    EXPECT_EQ(g_host_present_count, 0u);
    std::vector<std::string> one_frame = {"runtime_perf", "fps_telemetry", "stack_profile", "overlay", "claims",
                                          "pad_hold",     "audio",         "mod_hooks"};
    std::vector<std::string> five;
    for (int i = 0; i < 5; ++i) five.insert(five.end(), one_frame.begin(), one_frame.end());
    EXPECT_EQ(hostdbl::g_calls, five);
}

TEST_F(HostShell, WindowedBodyRunsItsStepsInOrder) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    frame();
    EXPECT_EQ(hostdbl::g_calls,
              (std::vector<std::string>{"runtime_perf", "fps_telemetry", "stack_profile", "overlay", "claims", "events",
                                        "menus", "pads", "pad_hold", "audio", "mod_hooks", "osd"}));
    EXPECT_NE(s_frame_pacer, 0u);
}

TEST_F(HostShell, FastForwardMultiplierWaitAndPresentDivision) {
    struct {
        const char *text;
        int mult;
    } const rows[] = {{nullptr, 4}, {"", 4}, {"1", 4}, {"17", 4}, {"2", 2}, {"16", 16}, {"max", 0}, {"MAX", 0}, {"0", 0}};
    for (const auto &r : rows) EXPECT_EQ(host_fast_forward_multiplier(r.text), r.mult) << (r.text ? r.text : "unset");

    g_guest_frame_period_ms = g_frame_period_ms = 30.0;  // 30 ticks of the millisecond clock
    hostdbl::g_fast_forward = 1;
    setenv("PSX_FAST_FORWARD_SPEED", "3", 1);
    std::vector<u32> skipped;
    for (int i = 0; i < 4; ++i) skipped.push_back(frame().present_skipped);
    EXPECT_EQ(skipped, (std::vector<u32>{1, 0, 1, 0}));
    const u64 due = s_frame_pacer;
    frame();
    EXPECT_EQ(s_frame_pacer, due + 10);  // a third of the period
    EXPECT_EQ(s_presentation_fast_forward, 1);

    present_session_reset();
    host_frame_forget_env();
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    FakeClock::sleeps.clear();
    skipped.clear();
    for (int i = 0; i < 3; ++i) skipped.push_back(frame().present_skipped);
    EXPECT_EQ(s_frame_pacer, 0u);  // skipped frames never touch the pacer at maximum speed
    for (int i = 0; i < 5; ++i) skipped.push_back(frame().present_skipped);
    EXPECT_EQ(skipped, (std::vector<u32>{1, 1, 1, 0, 1, 1, 1, 0}));
}

TEST_F(HostShell, AcceleratedFramesPaceByTheWallMultiplierAndPresentOneIn30) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    g_guest_frame_period_ms = g_frame_period_ms = 30.0;
    hostdbl::g_accel = 1;
    g_turbo_load_wall_multiplier = 3;
    const u64 frames = g_turbo_loads_frames;
    std::vector<u32> presented;
    frame();
    const u64 due = s_frame_pacer;
    for (int i = 0; i < 30; ++i)
        if (!frame().present_skipped) presented.push_back(static_cast<u32>(i));
    EXPECT_EQ(s_frame_pacer, due + 30 * 10);  // each accelerated frame waits a third of the period
    EXPECT_EQ(presented, (std::vector<u32>{28}));
    EXPECT_EQ(g_turbo_loads_frames, frames + 31);
    EXPECT_EQ(s_presentation_fast_forward, 1);
    g_turbo_load_wall_multiplier = 0;
}

// The waits of fast forward and accelerated loading are pacer time in the runtime figures (the
// benchmark window's pacer_ms), not idle time of the frame report.
TEST_F(HostShell, FastForwardAndAcceleratedWaitsCountInThePacerFigure) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    g_guest_frame_period_ms = g_frame_period_ms = 30.0;
    setenv("PSX_FAST_FORWARD_SPEED", "3", 1);
    g_turbo_load_wall_multiplier = 3;
    platform_env_set("PSX_RUNTIME_PERF_DIAG", "1", 0);
    platform_env_set("PSX_BENCH_WINDOW", "2:8", 0);
    const struct {
        int fast_forward, accel;
    } rows[] = {{1, 0}, {0, 1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.fast_forward ? "fast forward" : "accelerated");
        present_session_reset();
        host_frame_forget_env();
        runtime_perf_reset();
        s_frame_count = 0;
        hostdbl::g_fast_forward = r.fast_forward;
        hostdbl::g_accel = r.accel;
        const u64 idle = g_frame_report_wait_ticks;
        testing::internal::CaptureStdout();
        for (int i = 0; i < 9; ++i) frame();
        const std::string out = testing::internal::GetCapturedStdout();
        const size_t at = out.find(" pacer_ms=");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_GT(std::atof(out.c_str() + at + 10), 0.0) << out;
        EXPECT_EQ(g_frame_report_wait_ticks, idle);
    }
    hostdbl::g_fast_forward = hostdbl::g_accel = 0;
    g_turbo_load_wall_multiplier = 0;
    for (const char *v : {"PSX_RUNTIME_PERF_DIAG", "PSX_BENCH_WINDOW"}) platform_env_unset(v);
    runtime_perf_reset();
}

// Frames the self-check re-simulates are presented but never paced; pacing resumes after.
TEST_F(HostShell, ResimulatedFramesAreNotPaced) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    hostdbl::g_resim = 1;
    for (int i = 0; i < 3; ++i) frame();
    hostdbl::g_resim = 0;
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_TRUE(FakeClock::sleeps.empty());
    EXPECT_EQ(g_host_present_count, 3u);
    frame();
    EXPECT_NE(s_frame_pacer, 0u);
}

TEST_F(HostShell, ShortcutClaimsNeedOneBitAndStayUntilReleased) {
    g_direct_shortcut_allowed = 0xF;
    g_hotkey_pad_save_state_menu = 1003;  // two bits: claims nothing
    host_frame_claim_buttons(0x3);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    g_hotkey_pad_save_state_menu = 1004;
    host_frame_claim_buttons(0x4);
    EXPECT_EQ(g_p1_claimed_buttons, 0x4u);
    g_direct_shortcut_allowed = 0;  // shortcut off, button still held
    host_frame_claim_buttons(0x4);
    EXPECT_EQ(g_p1_claimed_buttons, 0x4u);
    host_frame_claim_buttons(0x0);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    host_frame_claim_buttons(0x4);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    g_direct_shortcut_allowed = 0x1;  // rewind needs rewind enabled and not blocked by the game mode
    g_hotkey_pad_rewind = 1008;
    g_rewind_enabled = 0;
    host_frame_claim_buttons(0x8);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    g_rewind_enabled = 1;
    psx_rewind_set_title_blocked(1);
    host_frame_claim_buttons(0x8);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    psx_rewind_set_title_blocked(0);
    host_frame_claim_buttons(0x8);
    EXPECT_EQ(g_p1_claimed_buttons, 0x8u);
    g_rewind_enabled = 0;
    g_hotkey_pad_rewind = 0;
    host_frame_claim_buttons(0x0);
}

// Three or more local pads without a multitap keep the self-check from arming a window, and
// once the game has started every frame asks for the multitap (which this build's serial port
// does not have, so it stays off).
TEST_F(HostShell, SelfCheckBlockFollowsTheLocalPadCount) {
    g_headless = 1;
    const int was_started = fntrace_restore_game_started(0);
    for (const int started : {0, 1}) {
        fntrace_restore_game_started(started);
        for (const int pads : {2, 3, 4}) {
            g_offline_pad_count = pads;
            hostdbl::g_selfcheck_arm_block = -1;
            hostdbl::g_multitap_on = 0;
            frame();
            EXPECT_EQ(hostdbl::g_selfcheck_arm_block, pads >= 3 ? 1 : 0) << pads;
            EXPECT_EQ(hostdbl::g_multitap_on, started && pads >= 3 ? 1 : 0) << pads << " started " << started;
        }
    }
    fntrace_restore_game_started(was_started);
    g_offline_pad_count = 2;
}

TEST_F(HostShell, DisabledDisplayPresentsBlackOnceAndAgainAfterALoad) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    gpu_write_gp1(gp1(0x03, 1));  // display off
    for (int i = 0; i < 100; ++i) frame();
    EXPECT_EQ(g_host_present_count, 1u);
    s_force_present_after_load = true;
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(g_host_present_count, 2u);
    gpu_write_gp1(gp1(0x03, 0));
    frame();
    EXPECT_EQ(g_host_present_count, 3u);
}

// Every frame that presents nothing hands its OpenGL work to the driver, since no swap does:
// a skipped present, and as much a blank display presented once or a held 24-bit picture.
TEST_F(HostShell, AFrameThatPresentsNothingHandsItsGlWorkToTheDriver) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    gpu_write_gp1(gp1(0x03, 1));  // display off: black once, then nothing
    g_gl_active = 1;
    hostdbl::g_gl_submits = 0;
    const struct {
        int fast_forward;
        u64 presents;
        int submits;
    } rows[] = {{0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {1, 1, 3}};
    for (const auto &r : rows) {
        hostdbl::g_fast_forward = r.fast_forward;
        sdl_vblank_present();
        EXPECT_EQ(g_host_present_count, r.presents);
        EXPECT_EQ(hostdbl::g_gl_submits, r.submits);
    }
    hostdbl::g_fast_forward = 0;
    g_gl_active = 0;
}

TEST_F(HostShell, AdaptiveViewAspect) {
    struct {
        int w, h, max_num, max_den, num, den;
    } const rows[] = {{1920, 1080, 0, 0, 16, 9}, {1280, 1024, 0, 0, 4, 3}, {2560, 1080, 21, 9, 21, 9},
                      {2560, 1080, 0, 0, 64, 27}, {1000, 1080, 21, 9, 4, 3}, {1920, 1080, 21, 9, 16, 9}};
    for (const auto &r : rows) {
        int num = 0, den = 0;
        host_adaptive_view_aspect(r.w, r.h, r.max_num, r.max_den, &num, &den);
        EXPECT_EQ(num, r.num) << r.w << "x" << r.h;
        EXPECT_EQ(den, r.den) << r.w << "x" << r.h;
    }
}

TEST_F(HostShell, PresentCadenceReachesTheLatencyRing) {
    // An NTSC guest on a 60 Hz panel: vsync owns the cadence (mode 1) unless switched off.
    g_host_refresh_hz = 60.0;
    char json[512];
    for (const int vsync : {1, 0, -1}) {
        g_video_vsync = vsync;
        apply_present_cadence();
        latency_ring_summary_json(json, sizeof json, 1);
        EXPECT_NE(std::strstr(json, ("\"present_mode\":" + std::to_string(vsync) + ",").c_str()), nullptr) << json;
    }
}

TEST_F(HostShell, FrameGenerationPlansForTheVariableRefreshMaximum) {
    struct {
        int vsync;
        double refresh, maximum, want;
    } const rows[] = {{2, 60.0, 144.0, 144.0}, {2, 60.0, 0.0, 60.0}, {1, 60.0, 144.0, 60.0}, {-1, 60.0, 144.0, 60.0}};
    for (const auto &r : rows) {
        g_video_vsync = r.vsync;
        g_host_refresh_hz = r.refresh;
        g_host_refresh_max_hz = r.maximum;
        EXPECT_EQ(host_frame_gen_display_hz(), r.want) << r.vsync << " " << r.maximum;
    }
    g_host_refresh_max_hz = 0.0;
}

TEST_F(HostShell, SoftwarePresentNotesItsTimelineEvent) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    gpu_write_gp1(gp1(0x05, 16 | 8 << 10));  // the display starts at VRAM 16,8
    psx_debug_rings_enable(1);  // as the debug server does when it starts
    const u64 before = gpu_timeline_total();
    frame();
    psx_debug_rings_enable(0);
    int presents = 0;
    for (u64 n = before; n < gpu_timeline_total(); ++n) {
        GpuTimelineEvent e{};
        ASSERT_EQ(gpu_timeline_get(n, &e), 1);
        if (e.kind != 6) continue;
        ++presents;
        EXPECT_EQ(e.a, 3u);
        EXPECT_EQ(e.b, 8u << 16 | 16u);
    }
    EXPECT_EQ(presents, 1);
}

// With late input the pads are sampled again after the pacing wait, and the frame's input stamp
// moves there: it then lies after the paced stamp.
TEST_F(HostShell, LateInputRestampsTheFrameAfterPacing) {
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    ASSERT_TRUE(video.open(640, 480));
    show_320x240();
    for (const int late : {0, 1}) {
        g_low_latency_input = late;
        hostdbl::g_calls.clear();
        frame();
        EXPECT_EQ(std::count(hostdbl::g_calls.begin(), hostdbl::g_calls.end(), "pads"), 1 + late);
        char json[512];
        latency_ring_dump_json(json, sizeof json, 1);
        const char *paced = std::strstr(json, "\"paced\":");
        ASSERT_NE(paced, nullptr) << json;
        const double us = std::atof(paced + 8);
        if (late) EXPECT_LT(us, 0.0) << json;
        else EXPECT_GE(us, 0.0) << json;
    }
    g_low_latency_input = 0;
}

TEST_F(HostShell, RenderThreadOnTheSdlRendererIsReportedOnce) {
    g_headless = 1;
    g_render_thread = 1;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "quillmere: render thread requested but not started";
    ASSERT_NE(out.find(line), std::string::npos);
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);
}

// ---- Icon ----

TEST(HostIcon, SearchOrderAndCachedResult) {
    namespace fs = std::filesystem;
    qmtest::TempDir dir;
    const fs::path bin = dir.path() / "app" / "bin";
    fs::create_directories(bin / "assets");
    fs::create_directories(dir.path() / "app" / "assets");
    auto touch = [](const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    static fs::path s_exe;
    QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
    auto search = [&](const fs::path &exe) {
        s_exe = exe;
        psx_window_icon_path_forget();
        return std::string(psx_window_icon_path(nullptr));
    };
    touch(bin / "assets" / "quillmere.png", "x");
    touch(bin / "quillmere.png", "x");
    touch(dir.path() / "app" / "assets" / "quillmere.png", "x");
    EXPECT_EQ(search(bin / "quillmere"), (bin / "assets" / "quillmere.png").string());
    fs::remove(bin / "assets" / "quillmere.png");
    EXPECT_EQ(search(bin / "quillmere"), (bin / "quillmere.png").string());
    fs::remove(bin / "quillmere.png");
    fs::create_directory(bin / "quillmere.png");  // a folder is skipped
    EXPECT_EQ(search(bin / "quillmere"), (bin / ".." / "assets" / "quillmere.png").string());
    // The second call keeps the first result whatever it is given.
    s_exe = dir.path() / "elsewhere" / "quillmere";
    EXPECT_EQ(std::string(psx_window_icon_path("/nowhere/quillmere")), (bin / ".." / "assets" / "quillmere.png").string());
    // A zero-byte icon is ignored without a message.
    fs::remove(dir.path() / "app" / "assets" / "quillmere.png");
    touch(bin / "assets" / "quillmere.png", "");
    search(bin / "quillmere");
    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    SDL_Window *w = SDL_CreateWindow("icon", 0, 0, 64, 64, 0);
    testing::internal::CaptureStderr();
    psx_apply_window_icon(w, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A FIFO put in the icon's place after the search is refused, not waited on (in a child:
    // a wait would hold it until its deadline).
    fs::remove(bin / "assets" / "quillmere.png");
    ASSERT_EQ(mkfifo((bin / "assets" / "quillmere.png").c_str(), 0600), 0);
    const qmtest::ChildResult fifo = qmtest::run_in_child(
        {},
        [w] {
            psx_apply_window_icon(w, nullptr);
            return 0;
        },
        std::chrono::seconds(30));
    EXPECT_FALSE(fifo.overran);
    EXPECT_EQ(fifo.exit_code, 0);
    EXPECT_EQ(fifo.output, "");
    SDL_DestroyWindow(w);
    QuillmereV4::launcher_set_self_exe_reader(nullptr);
    psx_window_icon_path_forget();
}

// A PNG with a palette and one without alpha reach the window as the RGBA the decoder expands
// them to: the X server holds each pixel as 0xAARRGGBB, fully opaque.
TEST(HostIcon, PaletteAndOpaquePngsReachTheWindowAsRgba) {
    if (!have_x_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    namespace fs = std::filesystem;
    qmtest::TempDir dir;
    const fs::path icon = dir.path() / "bin" / "assets" / "quillmere.png";
    fs::create_directories(icon.parent_path());
    static fs::path s_exe;
    s_exe = dir.path() / "bin" / "quillmere";
    QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
    struct Case {
        const char *name;
        std::string png;
        std::vector<unsigned long> want;  // width, height, pixels
    };
    const Case cases[] = {
        // 2 x 2, 8-bit indices into two entries: 0 1 / 1 0.
        {"palette", qmtest::png_file(2, 2, 8, 3, {0, 0, 1, 0, 1, 0}, {0x10, 0x20, 0x30, 0xF0, 0x80, 0x08}),
         {2, 2, 0xFF102030u, 0xFFF08008u, 0xFFF08008u, 0xFF102030u}},
        // 2 x 1 RGB without alpha.
        {"rgb", qmtest::png_file(2, 1, 8, 2, {0, 1, 2, 3, 250, 251, 252}), {2, 1, 0xFF010203u, 0xFFFAFBFCu}},
    };
    VideoScope video("x11");
    ASSERT_TRUE(video.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.png.empty());
        std::ofstream(icon, std::ios::binary | std::ios::trunc) << c.png;
        psx_window_icon_path_forget();
        SDL_Window *w = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(x11_window_icon(w).empty());
        psx_apply_window_icon(w, nullptr);
        EXPECT_EQ(x11_window_icon(w), c.want);
        SDL_DestroyWindow(w);
    }
    QuillmereV4::launcher_set_self_exe_reader(nullptr);
    psx_window_icon_path_forget();
}

// Running out of memory never leaves the icon's C entries as an exception: a search that cannot
// finish keeps no answer and is made again by the next call, and an icon file that cannot be
// read into memory leaves the default icon, silently.
TEST(HostIcon, RunningOutOfMemoryKeepsTheDefaultIconAndSearchesAgain) {
    namespace fs = std::filesystem;
    qmtest::TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin / "assets");
    const fs::path icon = bin / "assets" / "quillmere.png";
    std::ofstream(icon, std::ios::binary) << std::string(12345, 'x');
    static fs::path s_exe;
    s_exe = bin / "quillmere";
    QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
    bool spared = false;
    for (long n = 0; !spared && n < 200; ++n) {
        psx_window_icon_path_forget();
        const char *answer = nullptr;
        {
            qmtest::AllocFailAfter armed(n);
            EXPECT_NO_THROW(answer = psx_window_icon_path(nullptr)) << "allocation " << n;
            spared = qmtest::alloc_fail_pending();
        }
        const std::string first = answer ? answer : "(none)";
        EXPECT_TRUE(first.empty() || first == icon.string()) << "allocation " << n << ": " << first;
        EXPECT_EQ(std::string(psx_window_icon_path(nullptr)), icon.string()) << "allocation " << n;
    }
    EXPECT_TRUE(spared) << "the search never ran out of allocations to fail";

    VideoScope video("dummy");
    ASSERT_TRUE(video.ok());
    SDL_Window *w = SDL_CreateWindow("icon", 0, 0, 64, 64, 0);
    testing::internal::CaptureStderr();
    {
        qmtest::AllocFailAfter armed(-1);
        qmtest::alloc_fail_size(12345);  // the file's bytes
        EXPECT_NO_THROW(psx_apply_window_icon(w, nullptr));
        EXPECT_FALSE(qmtest::alloc_fail_pending()) << "the file was read without its buffer";
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    SDL_DestroyWindow(w);
    QuillmereV4::launcher_set_self_exe_reader(nullptr);
    psx_window_icon_path_forget();
}

}  // namespace
