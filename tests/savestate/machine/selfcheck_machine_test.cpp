// The determinism self-check on our own machine workout (HLE scheduler, pads read and RAM
// changed every frame): a window passes cold and warm with no restore drift, an injected fault
// shows in the cold comparison only, a save request while recording aborts the window and the
// next one opens an interval later, as do a save and a load served at interrupt checks (where
// the debug server's are); and on the frame-end state machine alone, the settings' limits, the
// 900-frame start, the arm block and the refusal without the HLE scheduler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "core/bus/bus.h"
#include "core/cpu/scheduler.h"
#include "core/debug_hooks.h"
#include "core/time/device_service.h"
#include "core/dispatch/fntrace.h"
#include "devices/sio/sio.h"
#include "gpu/gpu_display.h"
#include "guest_harness/guest_harness.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"
#include "savestate/selfcheck.h"
#include "support.h"

namespace {

struct Env {
    std::vector<std::string> names;
    void set(const char *name, const char *value) {
        setenv(name, value, 1);
        names.emplace_back(name);
    }
    ~Env() {
        for (const auto &n : names) unsetenv(n.c_str());
    }
};

struct SelfcheckRun {
    unsigned long frames = 0, stop_at = 0;
    int record_entries = 0;
    int save_in_record = 0;  // the recording whose first frame requests a save (1-based), 0 none
    bool was_recording = false;
    // Requests made at an interrupt check, as the debug server makes them: a save while the
    // first window records, then a load of it while the second window re-simulates.
    bool checks_request = false;
    bool check_saved = false, check_loaded = false;
};
SelfcheckRun *g_sc = nullptr;

bool recording() { return psx_selfcheck_resim_active() && !psx_selfcheck_replay_input(); }

// The debug server's poll at an interrupt check: a request made there is served at an
// interrupt check of the same frame, before the frame end could see it pending.
void sc_debug_poll() {
    SelfcheckRun &r = *g_sc;
    if (!r.checks_request) return;
    if (!r.check_saved && recording()) {
        r.check_saved = savestate_request_save(1) != 0;
    } else if (r.check_saved && !r.check_loaded && r.record_entries >= 2 && psx_selfcheck_replay_input() &&
               savestate_slot_exists(1)) {
        r.check_loaded = savestate_request_load(1) != 0;
    }
}

// The host frame's part: sample the pad (unless the self-check replays its own input), end the
// frame, then the present.
void sc_vblank() {
    SelfcheckRun &r = *g_sc;
    const unsigned long f = ++r.frames;
    if (!psx_selfcheck_replay_input()) {
        PsxNetPad pad{static_cast<u16>(~((f * 2654435761u) >> 7 & 0x0FF0u)), {0x80, 0x80, 0x80, 0x80}, 0, 1};
        psx_selfcheck_mash_override(&pad);
        sio_set_pad_state_slot(0, pad.buttons);
        psx_selfcheck_note_pad(0, pad.buttons, pad.axes, pad.type);
    }
    const bool rec = recording();
    if (rec && !r.was_recording && ++r.record_entries == r.save_in_record) savestate_request_save(1);
    r.was_recording = rec;
    psx_selfcheck_finish_frame(0);
    if (f >= r.stop_at && !psx_selfcheck_resim_active()) psx_request_return_to_lobby();
    psx_selfcheck_flush_load();
}

std::string run_selfcheck(SelfcheckRun &r) {
    qmtest::TempDir dir;
    savestate_reset();
    guest_harness::Machine m;
    testing::internal::CaptureStderr();
    m.boot();  // binds the context, which starts the self-check from the environment
    m.load(guest_harness::read_exe(guest_harness::exe_path("savestate_machine")));
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFFu);
    savestate_configure(dir.path().c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    fntrace_restore_game_started(1);
    g_sc = &r;
    PsxDebugHooks hooks{};
    hooks.poll = sc_debug_poll;
    psx_debug_set_hooks(&hooks);
    gpu_set_vblank_callback(sc_vblank);
    m.run();
    gpu_set_vblank_callback(nullptr);
    psx_debug_set_hooks(nullptr);
    g_sc = nullptr;
    psx_selfcheck_reset();
    savestate_reset();
    fntrace_restore_game_started(0);
    return testing::internal::GetCapturedStderr();
}

std::vector<std::string> lines_with(const std::string &log, const std::string &needle) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = log.find(needle, at)) != std::string::npos) {
        const size_t start = log.rfind('\n', at) + 1;
        const size_t end = log.find('\n', at);
        out.push_back(log.substr(start, end - start));
        at = end;
    }
    return out;
}

// The number the first match of pattern captures, 0 when nothing matches.
unsigned first_number(const std::string &log, const std::string &pattern) {
    std::smatch m;
    return std::regex_search(log, m, std::regex(pattern)) ? static_cast<unsigned>(std::stoul(m[1])) : 0u;
}

unsigned snap_boundary(const std::string &log, int window) {
    return first_number(log, "selfcheck win#" + std::to_string(window) + " snap boundary=([0-9]+)");
}

TEST(SelfcheckMachine, WindowsPassAndASaveWhileRecordingAborts) {
    Env env;
    env.set("PSX_RB_SELFCHECK", "1");
    env.set("PSX_RB_SELFCHECK_INTERVAL", "120");
    env.set("PSX_RB_SELFCHECK_SPAN", "8");
    SelfcheckRun r;
    r.save_in_record = 2;
    r.stop_at = 1240;
    const std::string log = run_selfcheck(r);
    ASSERT_NE(log.find("quillmere: selfcheck enabled interval=120 span=8 fault=0 prime=1 mash=0 rate=75 seed=12648430\n"),
              std::string::npos)
        << log.substr(0, 2000);
    const std::string pass1 =
        "quillmere: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 "
        "(pass=1 fail=0)\n";
    EXPECT_NE(log.find(pass1), std::string::npos) << log.substr(0, 6000);
    EXPECT_EQ(snap_boundary(log, 1), 900u);
    EXPECT_NE(log.find("quillmere: selfcheck win#2 aborted (user savestate during record)\n"), std::string::npos);
    const unsigned snap2 = snap_boundary(log, 2);
    ASSERT_NE(snap2, 0u);
    EXPECT_EQ(snap_boundary(log, 3), snap2 + 1 + 120) << "an interval after the abort";
    EXPECT_NE(log.find("quillmere: selfcheck win#3 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                       "restore-drift 0/8 (pass=2 fail=0)\n"),
              std::string::npos);
    EXPECT_TRUE(lines_with(log, "DIVERGE").empty());
    EXPECT_TRUE(lines_with(log, "MISMATCH").empty());
}

// The window whose abort line gives reason, 0 when none has.
unsigned aborted_window(const std::string &log, const std::string &reason) {
    return first_number(log, "quillmere: selfcheck win#([0-9]+) aborted \\(" + reason + "\\)\n");
}

// A save and a load served at interrupt checks, where the debug server's requests are served,
// abandon the window they fall into, with no verdict; the windows after them pass.
TEST(SelfcheckMachine, SavesAndLoadsServedMidFrameAbortTheirWindow) {
    Env env;
    env.set("PSX_RB_SELFCHECK", "1");
    env.set("PSX_RB_SELFCHECK_INTERVAL", "120");
    env.set("PSX_RB_SELFCHECK_SPAN", "8");
    SelfcheckRun r;
    r.checks_request = true;
    r.stop_at = 1600;
    const std::string log = run_selfcheck(r);
    ASSERT_TRUE(r.check_saved && r.check_loaded) << log.substr(0, 6000);
    EXPECT_NE(log.find("savestate: SAVED slot 1 @ pc="), std::string::npos) << log.substr(0, 6000);
    EXPECT_NE(log.find("savestate: LOADED slot 1 -> resuming"), std::string::npos) << log.substr(0, 6000);
    const unsigned saved_in = aborted_window(log, "user savestate during record");
    const unsigned loaded_in = aborted_window(log, "user savestate during replay");
    ASSERT_NE(saved_in, 0u) << log.substr(0, 8000);
    ASSERT_GT(loaded_in, saved_in) << log.substr(0, 8000);
    for (unsigned w : {saved_in, loaded_in}) {
        const std::string win = "selfcheck win#" + std::to_string(w) + " ";
        EXPECT_TRUE(lines_with(log, win + "PASS").empty() && lines_with(log, win + "FAIL").empty()) << w;
    }
    EXPECT_TRUE(lines_with(log, " FAIL ").empty());
    EXPECT_FALSE(lines_with(log, "selfcheck win#" + std::to_string(loaded_in + 1) + " PASS").empty())
        << log.substr(0, 8000);
}

TEST(SelfcheckMachine, InjectedFaultShowsInTheColdComparisonOnly) {
    Env env;
    env.set("PSX_RB_SELFCHECK", "1");
    env.set("PSX_RB_SELFCHECK_INTERVAL", "120");
    env.set("PSX_RB_SELFCHECK_SPAN", "8");
    env.set("PSX_RB_SELFCHECK_FAULT", "1");
    SelfcheckRun r;
    r.stop_at = 960;
    const std::string log = run_selfcheck(r);
    EXPECT_NE(log.find("quillmere: selfcheck win#1 fault injected idx=4\n"), std::string::npos) << log.substr(0, 6000);
    const auto cold = lines_with(log, "selfcheck win#1 COLD");
    ASSERT_EQ(cold.size(), 1u);
    EXPECT_NE(cold[0].find("COLD idx=4 parts=ram raw_pc="), std::string::npos) << cold[0];
    EXPECT_NE(log.find("quillmere: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8; "
                       "restore-drift 0/8 (pass=1 fail=0)\n"),
              std::string::npos);
}

// The frame-end state machine without a running guest: a booted machine, the game marked
// started, frame ends counted by hand.
class SelfcheckFrames : public ::testing::Test {
protected:
    void TearDown() override {
        psx_selfcheck_reset();
        fntrace_restore_game_started(0);
        psx_hle_scheduler_set_default(1);
    }
    std::string init() {
        testing::internal::CaptureStderr();
        m.boot();
        fntrace_restore_game_started(1);
        return testing::internal::GetCapturedStderr();
    }
    // Frame ends until the first window arms; 0 when none does within limit.
    unsigned frames_to_arm(int arm_block, unsigned limit) {
        for (unsigned f = 1; f <= limit; ++f) {
            psx_selfcheck_finish_frame(arm_block);
            if (psx_selfcheck_defer_present()) return f;
        }
        return 0;
    }
    guest_harness::Machine m;
};

TEST_F(SelfcheckFrames, SettingsAreClampedAndTheFirstWindowWaits900Frames) {
    Env env;
    env.set("PSX_RB_SELFCHECK", "yes");
    env.set("PSX_RB_SELFCHECK_SPAN", "200");
    env.set("PSX_RB_SELFCHECK_INTERVAL", "50");
    env.set("PSX_RB_SELFCHECK_PRIME", "9");
    env.set("PSX_RB_SELFCHECK_MASH", "1");
    env.set("PSX_RB_SELFCHECK_MASH_RATE", "0");
    env.set("PSX_RB_SELFCHECK_MASH_SEED", "0");
    const std::string log = init();
    EXPECT_NE(log.find("quillmere: selfcheck enabled interval=120 span=120 fault=0 prime=4 mash=1 rate=1 seed=1\n"),
              std::string::npos)
        << log;
    ASSERT_EQ(psx_selfcheck_enabled(), 1);
    EXPECT_EQ(frames_to_arm(0, 2000), 900u);
}

// Settings are unsigned: a negative number is held at 0, the nearest end, before each setting's
// own limits (never its value turned unsigned, which made every one of them the largest).
TEST_F(SelfcheckFrames, NegativeSettingsAreHeldAtZero) {
    Env env;
    env.set("PSX_RB_SELFCHECK", "1");
    env.set("PSX_RB_SELFCHECK_MASH", "1");
    for (const char *name : {"INTERVAL", "SPAN", "FAULT", "PRIME", "MASH_RATE", "MASH_SEED"})
        env.set(("PSX_RB_SELFCHECK_" + std::string(name)).c_str(), "-5");
    const std::string log = init();
    EXPECT_NE(log.find("quillmere: selfcheck enabled interval=120 span=4 fault=0 prime=0 mash=1 rate=1 seed=1\n"),
              std::string::npos)
        << log;
}

// The self-check turns idle skipping off and says so only when it was on (the title's game.toml
// switches it on); from the environment's PSX_IDLE_SKIP when nothing set it.
TEST_F(SelfcheckFrames, IdleSkipIsForcedOffWithALineWhenItWasOn) {
    const struct {
        s32 setting;
        const char *env;
        bool line;
    } cases[] = {{1, nullptr, true}, {0, nullptr, false}, {-1, "1", true}, {-1, "0", false}};
    const char *const kLine = "quillmere: selfcheck — idle_skip forced off\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " env " << (c.env ? c.env : "-"));
        Env env;
        env.set("PSX_RB_SELFCHECK", "1");
        if (c.env) env.set("PSX_IDLE_SKIP", c.env);
        g_idle_skip_enabled = c.setting;
        const std::string log = init();
        EXPECT_EQ(log.find(kLine) != std::string::npos, c.line) << log;
        EXPECT_NE(log.find("quillmere: selfcheck enabled interval="), std::string::npos) << log;
        EXPECT_EQ(g_idle_skip_enabled, 0);
        EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
        psx_selfcheck_reset();
    }
    g_idle_skip_enabled = -1;
}

TEST_F(SelfcheckFrames, ThreePadsWithoutAMultitapArmNothing) {
    Env env;
    env.set("PSX_RB_SELFCHECK", "1");
    init();
    ASSERT_EQ(psx_selfcheck_enabled(), 1);
    EXPECT_EQ(frames_to_arm(1, 3000), 0u);
}

TEST_F(SelfcheckFrames, OffWithoutTheHleSchedulerOrWithZero) {
    {
        Env env;
        env.set("PSX_RB_SELFCHECK", "0");
        EXPECT_EQ(init(), "");
        EXPECT_EQ(psx_selfcheck_enabled(), 0);
    }
    Env env;
    env.set("PSX_RB_SELFCHECK", "1");
    env.set("PSX_HLE_SCHEDULER", "0");
    psx_hle_scheduler_set_default(0);
    if (psx_hle_scheduler_enabled()) GTEST_SKIP() << "no host fibers: the HLE scheduler is the only one";
    const std::string log = init();
    EXPECT_NE(log.find("quillmere: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n"), std::string::npos)
        << log;
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    EXPECT_EQ(frames_to_arm(0, 1000), 0u);
}

}  // namespace
