// The front end's C interface: setter validation with the exact lines, the widescreen
// projection refresh and its pre-game hold, the save-state notices, the present ring's window
// and the stack profile's bounded JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "host/frontend_interface.h"
#include "host/frontend_mod_settings.h"
#include "host/host_frame.h"
#include "core/debug_hooks.h"
#include "host/host_frame_telemetry.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_pacing.h"
#include "host/host_savestate_menu.h"
#include "host/host_services.h"
#include "host/host_test_seams.h"
#include "host/mod_pad_ext.h"
#include "host/stack_profile.h"
#include "json_reader.h"
#include "launcher/savestate_frontend.h"
#include "platform/platform_test_seams.h"
#include "savestate/netplay/present.h"
#include "savestate/savestate_test_seams.h"

namespace {
// Log shared by the wrapped functions below, which append to it in call order. Tests compare the
// whole vector, so a missing, extra or reordered call fails; they clear it between steps to look
// at one step alone.
std::vector<std::string> g_calls;
int g_game_started = 0;
// Cause text that the wrapped savestate calls hand back; an empty string means no known cause.
// SetUp does not reset these two, so a test that sets one must empty it again.
const char *g_save_failure = "";
const char *g_load_failure = "";
std::string fmt(const char *name, int a, int b) { return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")"; }
}  // namespace

extern "C" {
// The __wrap_ prefix is the GNU linker's --wrap convention: calls to gpu_ws_configure land here
// instead of in the real function. C linkage keeps the name unmangled so that it matches. The
// anchor is logged in decimal, so 0x80100000 reads 2148532224 in the expected strings.
void __wrap_gpu_ws_configure(int num, int den, u32 anchor, int hud, int mode) {
    g_calls.push_back("ws(" + std::to_string(num) + ":" + std::to_string(den) + "," + std::to_string(anchor) + "," +
                      std::to_string(hud) + ",mode " + std::to_string(mode) + ")");
}
void __wrap_gte_set_display_aspect(int num, int den) { g_calls.push_back(fmt("gte", num, den)); }
void __wrap_gte_set_fov_scale(int num, int den) { g_calls.push_back(fmt("fov", num, den)); }
int __wrap_fntrace_is_game_started(void) { return g_game_started; }
// Logs text and duration as one entry, for example "Loaded slot 3/2000" for a notice of 2000 ms.
void __wrap_host_osd_push(const char *text, u32 ms) { g_calls.push_back(std::string(text) + "/" + std::to_string(ms)); }
const char *__wrap_savestate_save_failure(void) { return g_save_failure; }
const char *__wrap_savestate_load_failure(void) { return g_load_failure; }
}

namespace {

struct Lines {
    std::string out, err;
};
// Runs f with both streams redirected and returns what it printed. GoogleTest allows one capture
// per stream at a time, so f must not start its own. An ASSERT inside f leaves f alone, not the
// test that called capture.
template <typename F>
Lines capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Lines l;
    l.out = testing::internal::GetCapturedStdout();
    l.err = testing::internal::GetCapturedStderr();
    return l;
}

// The front end keeps its settings in process-wide globals, so they are put back before each test.
// The clock, frame counters, widescreen anchor and HUD flag are not covered here; tests that
// change those restore them at their end.
class FrontendInterface : public ::testing::Test {
  protected:
    void SetUp() override {
        g_calls.clear();
        g_game_started = 0;
        g_ws_engaged = false;
        // -1 is none of the modes 0, 1 and 2 that the projection test expects, so no test starts
        // with one of them already in place.
        g_ws_projection_mode = -1;
        g_ws_native_wide = 0;
        g_fov_scale = 1.0;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_video_vsync = 1;
        psx_mod_settings_reset();
        frontend_mod_values_reset();
    }
};

TEST_F(FrontendInterface, SetterTableWithItsLines) {
    // 5:4 (1.25) is narrower than 4:3 (1.33), 100:9 is far too wide and 0:9 has a zero term; all
    // three are refused. 4:3 must stay the last accepted row, because the check after the loop
    // reads it back.
    struct Aspect {
        u32 num, den;
        int ok;
    } aspects[] = {{16, 9, 1}, {4, 3, 1}, {5, 4, 0}, {100, 9, 0}, {0, 9, 0}};
    for (const Aspect &a : aspects) {
        // Starting from -1 shows that the setter's answer was really stored, since it returns 0 or
        // 1.
        int r = -1;
        const Lines l = capture([&] { r = psx_mod_set_fixed_display_aspect(a.num, a.den); });
        const std::string pair = std::to_string(a.num) + ":" + std::to_string(a.den) + "\n";
        EXPECT_EQ(r, a.ok) << pair;
        EXPECT_EQ(l.out, a.ok ? "quillmere: mod selected fixed display aspect " + pair : "");
        EXPECT_EQ(l.err, a.ok ? "" : "quillmere: mod rejected invalid display aspect " + pair);
    }
    EXPECT_EQ(g_video_aspect_num, 4) << "the last accepted aspect stays";

    // 60 keeps vsync on, while 61 and the uncapped 0 turn it off. The period is 1000 / fps, so 61
    // gives 16.3934 ms, and 0 means no period at all. The period in a refused row is not read.
    struct Rate {
        u32 fps;
        int ok, vsync;
        double period;
        const char *line;
    } rates[] = {
        {60, 1, 1, 1000.0 / 60, "quillmere: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
        {61, 1, 0, 1000.0 / 61, "quillmere: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n"},
        {0, 1, 0, 0.0, "quillmere: mod selected uncapped native guest VBlank pacing\n"},
        {59, 0, 1, 0.0, "quillmere: mod rejected invalid native VBlank rate 59 FPS\n"},
        {1001, 0, 1, 0.0, "quillmere: mod rejected invalid native VBlank rate 1001 FPS\n"},
    };
    for (const Rate &c : rates) {
        g_video_vsync = 1;
        // 99.0 is a marker no accepted rate produces: a refused rate must leave both periods at
        // it. Vsync is set again as well, because the row for 61 clears it for the rows after.
        g_frame_period_ms = g_guest_frame_period_ms = 99.0;
        int r = -1;
        const Lines l = capture([&] { r = psx_mod_set_native_vblank_rate(c.fps); });
        EXPECT_EQ(r, c.ok) << c.fps;
        // An accepted rate reports on stdout and a refused one on stderr, so the row's single line
        // is compared with the matching stream.
        EXPECT_EQ(c.ok ? l.out : l.err, c.line);
        EXPECT_EQ(g_video_vsync, c.vsync) << c.fps;
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.ok ? c.period : 99.0) << c.fps;
        EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, g_frame_period_ms) << c.fps;
    }

    // With divisor 0, a budget of 256 is taken while 257 and 0 are refused. A divisor of 1025 is
    // refused whatever the valid budget beside it, and divisor 2 is taken with budget 0.
    struct Disc {
        u32 divisor, budget;
        int ok;
    } discs[] = {{0, 0, 0}, {0, 257, 0}, {1025, 1, 0}, {0, 256, 1}, {2, 0, 1}};
    for (const Disc &d : discs) {
        // Without this reset, the request read after the loop could mix values from earlier rows;
        // with it, the request comes from the last row, {2, 0}.
        psx_mod_settings_reset();
        int r = -1;
        const Lines l = capture([&] { r = psx_mod_set_disc_speed(d.divisor, d.budget); });
        EXPECT_EQ(r, d.ok) << d.divisor << "," << d.budget;
        EXPECT_EQ(l.err.empty(), d.ok == 1);
    }
    u32 divisor = 0, budget = 0;
    ASSERT_EQ(psx_mod_disc_speed_request(&divisor, &budget), 1);
    EXPECT_EQ(divisor, 2u);
    EXPECT_EQ(budget, 0xFFFFFFFFu) << "a divisor runs with an unlimited instant budget";

    // The strength 300 is accepted but clamped to 255. Players count from 0, so 1 is the second
    // pad and 2 is refused.
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 300), 1);
    EXPECT_EQ(g_mod_rumble[1].strength, 255);
    EXPECT_EQ(g_mod_rumble[1].active, 1);
    EXPECT_EQ(g_mod_rumble[1].set, 1);
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 10), 0);

    // These setters share one signature, so a single table of function pointers drives them. The
    // shortcut value 4 is refused without a message, which is why its expected text is empty
    // although the answer is 0.
    struct Small {
        int (*fn)(u32);
        u32 value;
        int ok;
        const char *err;
    } smalls[] = {
        {psx_mod_set_frame_interpolation_blend, 3, 0, "quillmere: mod rejected invalid frame-interpolation blend 3\n"},
        {psx_mod_set_frame_interpolation_source, 2, 0, "quillmere: mod rejected invalid frame-interpolation source 2\n"},
        {psx_mod_set_frame_interpolation, 59, 0, "quillmere: mod rejected invalid interpolated frame rate 59 FPS\n"},
        {psx_mod_set_frame_interpolation_blend, 2, 1, ""},
        {psx_mod_allow_direct_shortcut, 4, 0, ""},
    };
    for (const Small &s : smalls) {
        int r = -1;
        const Lines l = capture([&] { r = s.fn(s.value); });
        EXPECT_EQ(r, s.ok) << s.err;
        EXPECT_EQ(l.err, s.err);
    }
    // The table looks at stderr alone, so the accepted blend 2 is set once more here to check its
    // stdout line.
    const Lines blend = capture([] { psx_mod_set_frame_interpolation_blend(2); });
    EXPECT_EQ(blend.out, "quillmere: frame-interpolation blend = hold (render passes supply in-between frames)\n");
    const Lines skip = capture([] { EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0); });
    EXPECT_EQ(skip.err, "quillmere: mod rejected invalid auto-skip-FMV value 2\n");

    EXPECT_EQ(psx_mod_set_controller_mode_override(1, 2), 1);
    EXPECT_EQ(g_mod_controller_mode_override[1], 2);
    const Lines mode = capture([] { EXPECT_EQ(psx_mod_set_controller_mode_override(2, 1), 0); });
    EXPECT_EQ(mode.err, "quillmere: mod rejected controller-mode override (player 2, mode 1)\n");
    // The reset must bring back the "no override" value -1, since 0 would be a possible mode, and
    // must clear the rumble request made above.
    frontend_mod_values_reset();
    EXPECT_EQ(g_mod_controller_mode_override[1], -1);
    EXPECT_EQ(g_mod_rumble[1].set, 0);
}

TEST_F(FrontendInterface, AdaptiveAspectLines) {
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    const Lines open = capture([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1); });
    EXPECT_EQ(open.out, "quillmere: mod selected adaptive display aspect (initial 16:9, fit to window, no upper "
                        "aspect limit)\n");
    // The third argument selects the kind of request: 1 goes to the adaptive setter with 21:9 as
    // its upper limit, while 0, used in the projection test, selects a fixed aspect. The initial
    // 16:9 comes from the globals set at the top.
    const Lines ranged = capture([] { EXPECT_EQ(psx_debug_display_aspect(21, 9, 1), 1); });
    EXPECT_EQ(ranged.out, "quillmere: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n");
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    const Lines bad = capture([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(1, 2), 0); });
    EXPECT_EQ(bad.err, "quillmere: mod rejected invalid adaptive display aspect 1:2\n");
    EXPECT_TRUE(g_calls.empty()) << "an adaptive request refreshes no projection";
}

TEST_F(FrontendInterface, TheProjectionHoldsFourThreeUntilTheGameStarts) {
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_anchor_addr = 0x80100000u;
    g_ws_hud_sprt = 1;
    // Before the game starts, the configured 16:9 is held back: both the GTE and the GPU get 4:3,
    // the HUD flag goes out as 0 although it is set to 1, and the field of view is 1:1.
    refresh_widescreen_projection();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"gte(4,3)", "ws(4:3,2148532224,0,mode 0)", "fov(1,1)"}));
    EXPECT_TRUE(g_ws_engaged);
    g_calls.clear();
    frontend_widescreen_frame();
    EXPECT_TRUE(g_calls.empty()) << "the hold waits for the game";

    g_game_started = 1;
    // The scale is passed on as a fraction over 1000, so 1.25 becomes fov(1000,1250). The first
    // frame after the start releases the hold and sends the real aspect, the HUD flag and mode 1.
    g_fov_scale = 1.25;
    frontend_widescreen_frame();
    EXPECT_FALSE(g_ws_engaged);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"fov(1000,1250)", "gte(16,9)", "ws(16:9,2148532224,1,mode 1)"}));
    g_calls.clear();
    // The field of view is sent again even when nothing changed; the aspect and GPU configuration
    // are not.
    frontend_widescreen_frame();
    EXPECT_EQ(g_calls, std::vector<std::string>{"fov(1000,1250)"}) << "an unchanged configuration is not re-applied";

    g_calls.clear();
    // In native wide mode the GTE goes back to 4:3 while the GPU still gets 16:9, now with mode 2.
    // Choosing a fixed 4:3 next gives mode 0, although native wide stays switched on.
    psx_ws_set_native_wide(1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"fov(1000,1250)", "gte(4,3)", "ws(16:9,2148532224,1,mode 2)"}));
    g_calls.clear();
    const Lines l = capture([] { EXPECT_EQ(psx_debug_display_aspect(4, 3, 0), 1); });
    EXPECT_EQ(l.out, "quillmere: mod selected fixed display aspect 4:3\n");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"fov(1000,1250)", "gte(4,3)", "ws(4:3,2148532224,1,mode 0)"}));
    g_ws_anchor_addr = 0;
    g_ws_hud_sprt = 0;
}

TEST_F(FrontendInterface, SaveStateNoticesArmTheGuardAndProbe) {
    // The clock takes plain function pointers, so its lambdas cannot capture; a static gives them
    // the time to return.
    static u64 fake_ms = 5000;
    const HostClock clock = {[]() -> u64 { return fake_ms; }, []() -> u64 { return 1000; }, [](u32) {}};
    host_clock_set(&clock);
    // The arguments are load or save, the slot counted from 0, and success, so (1, 2, 1) shows
    // "Loaded slot 3". The input guard runs from the clock's 5000 ms: at least 90 ms, to 5090, and
    // at most 700 ms, to 5700.
    psx_frontend_on_savestate_notify(1, 2, 1);
    EXPECT_EQ(g_savestate_input_guard_min_until, 5090u);
    EXPECT_EQ(g_savestate_input_guard_max_until, 5700u);
    psx_frontend_on_savestate_notify(0, 0, 0);
    psx_frontend_on_savestate_refused(0, 0, "Save states are not available yet");
    // A failed save or load with a known cause names it; neither shows the other's cause.
    g_save_failure = "Permission denied";
    psx_frontend_on_savestate_notify(0, 3, 0);
    psx_frontend_on_savestate_notify(1, 3, 0);
    g_save_failure = "";
    g_load_failure = "made by a newer release";
    psx_frontend_on_savestate_notify(1, 2, 0);
    psx_frontend_on_savestate_notify(0, 2, 0);
    // A successful load shows no cause, even while a failure text is still set.
    psx_frontend_on_savestate_notify(1, 2, 1);
    g_load_failure = "";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"Loaded slot 3/2000", "Save failed slot 1/2000",
                                                 "Save states are not available yet/3000",
                                                 "Save failed slot 4: Permission denied/2000", "Load failed slot 4/2000",
                                                 "Load failed slot 3: made by a newer release/2000",
                                                 "Save failed slot 3/2000", "Loaded slot 3/2000"}));
    // The clock object is a local of this test, so it is dropped before it goes out of scope.
    host_clock_set(nullptr);

    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    s_force_present_after_load = false;
    const Lines l = capture([] { psx_frontend_on_savestate_loaded(); });
    EXPECT_EQ(l.err, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    EXPECT_TRUE(s_force_present_after_load);
    unsetenv("PSX_POST_LOAD_PROBE");
}

// A loaded state jumps the frame count: the FPS readout measures again from the load instead of
// dividing that jump by the time since its last reading. The readout counts the host frames run,
// which the frames here advance with the frame count.
TEST_F(FrontendInterface, ALoadedStateRestartsTheFpsReadout) {
    static u64 now_ms = 1000;
    const HostClock clock = {[]() -> u64 { return now_ms; }, []() -> u64 { return 1000; }, [](u32) {}};
    host_clock_set(&clock);
    host_hotkey_actions_reset();
    fps_telemetry_toggle();
    s_frame_count = g_host_frames_run = 100;
    fps_telemetry_frame();
    // The load comes 1.5 s after the first reading and jumps from 100 to 5000 frames; measured
    // across it, the readout would show over 3000 fps. Restarted at the load, it prints nothing at
    // once, then (5060 - 5000) frames over 1 s, which is 60.0.
    now_ms = 2500;
    s_frame_count = g_host_frames_run = 5000;
    capture([] { psx_frontend_on_savestate_loaded(); });
    EXPECT_EQ(capture([] { fps_telemetry_frame(); }).err, "");
    now_ms = 3500;
    s_frame_count = g_host_frames_run = 5060;
    EXPECT_EQ(capture([] { fps_telemetry_frame(); }).err, "[FPS] game: 60.0 fps (1.00x) | frames: 5060\n");
    host_hotkey_actions_reset();
    host_clock_set(nullptr);
    s_frame_count = g_host_frames_run = 0;
}

// With PSX_NETPLAY_TIMING on and netplay frames timed, the line carries them: guest and admit
// milliseconds per netplay frame, the share of replayed frames, the 95th percentile of the sorted
// present gaps (index (n - 1) x 95 / 100) and the largest; then the totals and gaps start again.
// Without the switch the frames are not timed and the line keeps its plain form.
TEST_F(FrontendInterface, TheFpsLineCarriesTheNetplayFrameTiming) {
    static u64 now_ms = 1000;
    const HostClock clock = {[]() -> u64 { return now_ms; }, []() -> u64 { return 1000; }, [](u32) {}};
    host_clock_set(&clock);
    // Moves the clock on by exactly one second, so the rate shown equals the frames added: 160 -
    // 100 and then 220 - 160 both give 60.0.
    const auto second = [](u64 frames) {
        now_ms += 1000;
        s_frame_count = g_host_frames_run = frames;
        return capture([] { fps_telemetry_frame(); }).err;
    };
    // Guest time averages (10 + 12 + 14 + 16) / 4 = 13, admit time (1 + 1 + 2 + 4) / 4 = 2, and
    // one frame in four is a replay, 25%. The gaps sort to 15 15 20 30 50; index 4 x 95 / 100 = 3
    // picks 30.
    const auto time_frames = [] {
        netplay_timing_note_frame(10.0, 1.0, 0);
        netplay_timing_note_frame(12.0, 1.0, 0);
        netplay_timing_note_frame(14.0, 2.0, 1);
        netplay_timing_note_frame(16.0, 4.0, 0);
        for (double at : {0.0, 20.0, 35.0, 85.0, 100.0, 130.0}) netplay_timing_note_present(at);  // 20 15 50 15 30
    };
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "timing on" : "timing off");
        if (on) setenv("PSX_NETPLAY_TIMING", "1", 1);
        else unsetenv("PSX_NETPLAY_TIMING");
        netplay_timing_forget();
        host_hotkey_actions_reset();
        fps_telemetry_toggle();
        s_frame_count = g_host_frames_run = 100;
        fps_telemetry_frame();
        time_frames();
        EXPECT_EQ(second(160), on ? "[FPS] game: 60.0 fps (1.00x) | frames: 160 | guest=13.00 ms/f admit=2.00 ms/f "
                                    "replay=25% present_gap_p95=30 ms max=50 ms (n=5)\n"
                                  : "[FPS] game: 60.0 fps (1.00x) | frames: 160\n");
        // No netplay frames were timed in this second, so the line is plain even with the switch
        // on: the previous line used up the totals.
        EXPECT_EQ(second(220), "[FPS] game: 60.0 fps (1.00x) | frames: 220\n");
    }
    unsetenv("PSX_NETPLAY_TIMING");
    netplay_timing_forget();
    host_hotkey_actions_reset();
    host_clock_set(nullptr);
    s_frame_count = g_host_frames_run = 0;
}

TEST_F(FrontendInterface, FrameHooksRunInRegistrationOrder) {
    // A null hook must be dropped at registration; if it were kept, running the hooks would call
    // through a null pointer.
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook([] { g_calls.push_back("first"); });
    mod_register_frame_hook([] { g_calls.push_back("second"); });
    host_mod_frame_hooks();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first", "second"}));
}

// The mod interface never raises: a bezel path or a frame hook that cannot be stored for want
// of memory is refused (0, or not registered), and what was set before stays.
TEST_F(FrontendInterface, ModSettingsThatCannotBeStoredAreRefused) {
    // Both paths are too long for a string's inline buffer, so storing one has to allocate. Their
    // different lengths and letters show which of the two is held.
    const std::string first(80, 'a'), second(90, 'b');
    int r = -1;
    capture([&] { r = psx_mod_set_bezel_artwork(first.c_str()); });
    ASSERT_EQ(r, 1);
    testing::internal::CaptureStdout();
    // The first function is the attempt, and the second checks it, told whether an allocation
    // failed and whether anything was thrown. Stdout is captured across all attempts, so the
    // single line expected afterwards shows that refused ones print nothing.
    qmtest::alloc_fail_in_turn(
        [&] {
            // Cleared before each attempt, so that the later comparison with r shows an accepted
            // path setting the renderer to 1 and a refused one leaving it alone.
            g_video_renderer = 0;
            r = psx_mod_set_bezel_artwork(second.c_str());
        },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_EQ(r == 0, failed);
            EXPECT_EQ(psx_mod_bezel_artwork(), r ? second : first);
            EXPECT_EQ(g_video_renderer, r);
        });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "quillmere: mod selected bezel artwork " + second + "\n");

    static int s_runs = 0;
    // A static keeps its value when the test is repeated in one process, so the count is set to
    // zero here as well.
    s_runs = 0;
    qmtest::alloc_fail_in_turn([] { mod_register_frame_hook([] { ++s_runs; }); },
                               [](bool, bool threw) { ASSERT_FALSE(threw); });
    host_mod_frame_hooks();
    EXPECT_EQ(s_runs, 1) << "registered once, by the run that had its memory";
}

TEST_F(FrontendInterface, PresentRingWindow) {
    while (present_ring_total() < 4100) present_ring_commit(1, 320, 240, 320);
    // The ring keeps the last 4096 entries, numbered from 0. Filling to at least 4100 makes it
    // wrap: total - 4096 is the oldest still kept, total - 4097 has been overwritten, and total
    // itself is not yet written.
    const u64 total = present_ring_total();
    PresentRingEntry e{};
    EXPECT_EQ(present_ring_get(total - 4096, &e), 1);
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0);
    EXPECT_EQ(present_ring_get(total, &e), 0);
}

TEST_F(FrontendInterface, StackProfileStaysInsideItsBuffer) {
    g_stack_prof_seq = 0;
    for (u32 i = 0; i < 5; ++i) {
        // The first column is the frame and the second the size in KB, so sample 4 must read back
        // 10 + 4 = 14.
        g_stack_prof[i][0] = 128 * i;
        g_stack_prof[i][1] = 10 + i;
    }
    g_stack_prof_seq = 5;
    std::vector<char> big(4096);
    const int n = stack_profile_json(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(n, static_cast<int>(std::strlen(big.data())));
    qmtest::Json doc;
    ASSERT_TRUE(qmtest::json_parse(big.data(), &doc)) << big.data();
    EXPECT_EQ(doc["count"].num(), 5);
    ASSERT_EQ(doc["samples"].items.size(), 5u);
    EXPECT_EQ(doc["samples"][4]["kb"].num(), 14);

    // 600 samples go into 512 places, so the first 88 are overwritten and the oldest one left is
    // frame 88. The six-digit sizes make each entry long enough for the small buffers below to cut
    // the list.
    for (u32 i = 0; i < 600; ++i) {
        g_stack_prof[i % 512][0] = i;
        g_stack_prof[i % 512][1] = 100000 + i;
    }
    g_stack_prof_seq = 600;
    for (int cap : {400, 700}) {
        // 16 marker bytes beyond the stated capacity reveal a write past it without the test
        // itself leaving its memory.
        std::vector<char> buf(static_cast<size_t>(cap) + 16, '#');
        const int len = stack_profile_json(buf.data(), cap);
        ASSERT_LT(len, cap);
        EXPECT_EQ(buf[static_cast<size_t>(cap)], '#') << "nothing written past the buffer";
        const std::string text(buf.data());
        EXPECT_EQ(text.substr(text.size() - 2), "]}") << cap;
        qmtest::Json cut;
        ASSERT_TRUE(qmtest::json_parse(text, &cut)) << text;
        // The count tells how many samples the ring holds, not how many fitted, so it stays 512
        // while the list is shorter. The cut text must still close its brackets and parse.
        EXPECT_EQ(cut["count"].num(), 512);
        ASSERT_GT(cut["samples"].items.size(), 0u);
        EXPECT_EQ(cut["samples"][0]["f"].num(), 88) << "oldest kept sample first";
        EXPECT_LT(cut["samples"].items.size(), 512u);
        // 48 bytes are the margin and 40 allow for one more sample that no longer fitted; with
        // capacity 400 the text must reach at least 312 characters.
        EXPECT_GE(static_cast<int>(text.size()), cap - 48 - 40) << "samples fill the buffer up to the margin";
    }
    std::vector<char> tiny(20, '#');
    // A capacity of 10 leaves room for 9 characters and the terminating zero, and the byte after
    // them must keep its marker.
    EXPECT_EQ(stack_profile_json(tiny.data(), 10), 9);
    EXPECT_EQ(tiny[10], '#');
    g_stack_prof_seq = 0;
}

}  // namespace
