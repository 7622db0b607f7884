// The save-state menu's pause loop and the input guard, driven by pushed SDL events and virtual
// gamepads on SDL's dummy video driver. The host clock is a fake whose 8 ms wait between passes
// advances the time and runs the test's script for the next pass. Toasts, the save-state
// requests and gamepad opens are observed through wrapped calls.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/freeze_watchdog.h"
#include "diag/run_report.h"
#include "host/host_events.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_savestate_menu.h"
#include "host/host_test_seams.h"
#include "host/hotkey_map.h"
#include "host/player_devices.h"
#include "host/savestate_menu_image.h"
#include "launcher/launcher.h"
#include "host_pads.h"
#include "launcher/launcher_test_seams.h"
#include "menu_doubles.h"
#include "platform/platform_test_seams.h"

namespace {

int no_thumb(int, u32 *, int, int) { return 0; }
int no_mtime(int, time_t *) { return 0; }
const SaveStateMenuSlots k_no_slots = {no_thumb, no_mtime, nullptr};

void push_key(SDL_Keycode key, Uint16 mod = 0, Uint8 repeat = 0, Uint32 type = SDL_KEYDOWN) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class PauseLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { menudbl::init_sdl(); }
    void SetUp() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        menudbl::clear();
        menudbl::install_clock(1000000);
        std::memset(keys_, 0, sizeof keys_);
        host_set_keyboard_state(keys_);
        host_keymap_load(nullptr);
        psx_savestate_menu_set_slots(&k_no_slots);
        savestate_menu_open = false;
        savestate_menu_slot = 0;
        savestate_menu_open_key = 0;
    }
    void TearDown() override {
        menudbl::release_pads();
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_set_slots(nullptr);
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        host_set_keyboard_state(nullptr);
        host_clock_set(nullptr);
    }
    // Runs the loop; script(pass) runs in the wait after each pass and sets up the next one.
    // The slot after each pass is recorded. A loop still open after 2000 passes is closed.
    void run(std::function<void(int)> script) {
        slots_.clear();
        menudbl::g_on_sleep = [&, script](int pass) {
            slots_.push_back(savestate_menu_slot);
            EXPECT_EQ(freeze_heartbeat_paused(), 1);
            if (pass >= 2000) {
                ADD_FAILURE() << "the menu did not close";
                savestate_menu_open = false;
                return;
            }
            script(pass);
        };
        savestate_menu_host_pause_loop();
        menudbl::g_on_sleep = nullptr;
        EXPECT_EQ(freeze_heartbeat_paused(), 0);
    }
    u8 keys_[512];
    std::vector<int> slots_;
};

TEST_F(PauseLoop, MenuKeyHeldThenPressedAgainCloses) {
    push_key(SDLK_F7);
    SDL_Event e;
    ASSERT_EQ(SDL_PollEvent(&e), 1);
    savestate_menu_toggle(e.key.keysym.sym);  // as the event pump opens it
    ASSERT_TRUE(savestate_menu_open);
    push_key(SDLK_F7);                  // still held: a second down of the opening key
    push_key(SDLK_F7, 0, 1);            // and its repeats
    run([](int pass) {
        if (pass == 3) push_key(SDLK_F7, 0, 0, SDL_KEYUP);
        if (pass == 5) push_key(SDLK_F7);
    });
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(slots_.size(), 7u);
    EXPECT_EQ(menudbl::g_toasts, (std::vector<std::string>{"Save states closed"}));
    // The guard is armed when the loop ends (the fake time of the last pass).
    EXPECT_EQ(g_savestate_input_guard_min_until, 1000000u + 7 * 8 + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until, 1000000u + 7 * 8 + 700);
}

// A quick tap of the menu key brings its press and its release in one batch, both taken by the
// event pump before the menu's loop runs: the next press closes the menu.
TEST_F(PauseLoop, AfterAQuickTapTheNextPressOfTheMenuKeyCloses) {
    push_key(SDLK_F7);
    push_key(SDLK_F7, 0, 0, SDL_KEYUP);
    drain_host_events();
    ASSERT_TRUE(savestate_menu_open);
    push_key(SDLK_F7);
    run([](int pass) {
        if (pass == 0) push_key(SDLK_F7, 0, 0, SDL_KEYUP);
        if (pass == 3) push_key(SDLK_ESCAPE);  // ends a menu the press left open
    });
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(slots_.size(), 1u);  // closed by the pass that read the press
    EXPECT_EQ(menudbl::g_toasts, (std::vector<std::string>{"Save states closed"}));
}

// An idle menu presents its picture once and then only what changes it: a new selection, a
// window event, a toast or volume bar still to be shown. A key that changes nothing, and the
// passes in between, present nothing (the loop sleeps instead of redrawing the window).
TEST_F(PauseLoop, AnIdleMenuPresentsOnlyWhatChanges) {
    savestate_menu_toggle(SDLK_F7);
    std::vector<int> presents;  // after each pass
    run([&](int pass) {
        presents.push_back(menudbl::g_presents);
        if (pass == 20) push_key(SDLK_DOWN);
        if (pass == 40) {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_EXPOSED;
            SDL_PushEvent(&e);
        }
        if (pass == 60) push_key(SDLK_x);
        if (pass == 80) host_osd_show_volume();
        if (pass == 90) host_osd_clear();
        if (pass == 120) push_key(SDLK_ESCAPE);
    });
    EXPECT_FALSE(savestate_menu_open);
    ASSERT_EQ(presents.size(), 122u);
    for (const auto &[pass, count] : {std::pair{0, 1}, {20, 1}, {21, 2}, {40, 2}, {41, 3}, {61, 3}, {80, 3}, {81, 4},
                                      {90, 13}, {121, 13}})
        EXPECT_EQ(presents[static_cast<size_t>(pass)], count) << "after pass " << pass;
}

TEST_F(PauseLoop, KeysMoveTheSelectionWithWrapAndIgnoreRepeats) {
    savestate_menu_toggle(SDLK_F7);
    savestate_menu_slot = 11;
    // One key per pass; the slot after each pass.
    struct Step {
        SDL_Keycode key;
        Uint16 mod;
        Uint8 repeat;
        int slot;
    } const steps[] = {
        {SDLK_DOWN, 0, 0, 0},  {SDLK_DOWN, 0, 1, 0}, {SDLK_UP, 0, 0, 11}, {SDLK_RIGHT, 0, 0, 0},
        {SDLK_LEFT, 0, 0, 11}, {SDLK_3, 0, 0, 2},    {SDLK_0, 0, 0, 9},   {SDLK_MINUS, 0, 0, 10},
        {SDLK_EQUALS, 0, 0, 11}, {SDLK_1, 0, 0, 0},  {SDLK_4, 0, 1, 0},   {SDLK_ESCAPE, 0, 1, 0},
        {SDLK_BACKSPACE, 0, 0, 0},
    };
    push_key(steps[0].key, steps[0].mod, steps[0].repeat);
    run([&](int pass) {
        if (pass + 1 < static_cast<int>(std::size(steps)))
            push_key(steps[pass + 1].key, steps[pass + 1].mod, steps[pass + 1].repeat);
    });
    ASSERT_EQ(slots_.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(slots_[i], steps[i].slot) << "step " << i;
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(menudbl::g_toasts, (std::vector<std::string>{"Save states closed"}));
}

TEST_F(PauseLoop, SubmitKeysSaveOrLoadAndRefusalsKeepTheMenuOpen) {
    menudbl::g_existing_slots = {2};
    savestate_menu_toggle(SDLK_F7);
    savestate_menu_slot = 2;
    struct Step {
        SDL_Keycode key;
        Uint16 mod;
    } const steps[] = {{SDLK_RETURN, KMOD_LSHIFT}, {SDLK_RETURN, 0}, {SDLK_KP_ENTER, 0}, {SDLK_SPACE, KMOD_RSHIFT},
                       {SDLK_s, 0},                {SDLK_s, KMOD_SHIFT}, {SDLK_l, 0},    {SDLK_l, KMOD_SHIFT},
                       {SDLK_4, 0},                {SDLK_l, 0}};
    push_key(steps[0].key, steps[0].mod);
    run([&](int pass) {
        if (pass + 1 < static_cast<int>(std::size(steps))) push_key(steps[pass + 1].key, steps[pass + 1].mod);
        if (pass == static_cast<int>(std::size(steps))) {
            menudbl::g_title_blocked = true;
            push_key(SDLK_s);
        }
        if (pass == static_cast<int>(std::size(steps)) + 1) push_key(SDLK_ESCAPE);
    });
    // Every request was refused by the doubles, so the menu stayed open throughout.
    EXPECT_EQ(menudbl::g_requests, (std::vector<std::string>{"save 2", "load 2", "save 2", "save 2", "save 2",
                                                             "load 2", "load 2"}));
    EXPECT_EQ(menudbl::g_toasts,
              (std::vector<std::string>{"Slot 4 is empty", "Save states are unavailable in this game mode",
                                        "Save states closed"}));
}

TEST_F(PauseLoop, AcceptedLoadClosesSilentlyAndTheGuardWaitsForReturn) {
    menudbl::g_existing_slots = {5};
    menudbl::g_accept = true;
    savestate_menu_toggle(SDLK_F7);
    savestate_menu_slot = 5;
    keys_[SDL_SCANCODE_RETURN] = 1;  // Return is held from the press that loads
    push_key(SDLK_RETURN);
    run([](int) {});
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(menudbl::g_requests, (std::vector<std::string>{"load 5"}));
    EXPECT_TRUE(menudbl::g_toasts.empty());
    const u32 end = 1000008;  // one pass and its wait
    struct Probe {
        u32 at;
        bool held;
        int active;
    } const probes[] = {{89, true, 1}, {300, true, 1}, {699, true, 1}, {700, true, 0}};
    for (const Probe &p : probes) {
        menudbl::g_now = end + p.at;
        keys_[SDL_SCANCODE_RETURN] = p.held;
        EXPECT_EQ(savestate_input_guard_active(), p.active) << "at +" << p.at;
    }
    // Released: at least 90 ms all the same, then over at once.
    menudbl::g_now = end;
    savestate_input_guard_arm();
    keys_[SDL_SCANCODE_RETURN] = 0;
    menudbl::g_now = end + 89;
    EXPECT_EQ(savestate_input_guard_active(), 1);
    menudbl::g_now = end + 90;
    EXPECT_EQ(savestate_input_guard_active(), 0);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
}

TEST_F(PauseLoop, HeldDpadStepsAtOnceThenEvery160Ms) {
    hostpads::attach("Quill Menu Pad");
    g_players[0].kind = 2;
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    savestate_menu_toggle(0);
    hostpads::set_button(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    run([](int pass) {
        if (pass == 45) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
        if (pass == 46) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
        if (pass == 47) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
        if (pass == 48) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_B, true);  // East cancels
    });
    // Passes are 8 ms apart: steps at 0, 160 and 320 ms, then at once after the new press.
    std::vector<int> step_passes;
    int last = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] != last) step_passes.push_back(static_cast<int>(i));
        last = slots_[i];
    }
    EXPECT_EQ(step_passes, (std::vector<int>{0, 20, 40, 47}));
    EXPECT_EQ(savestate_menu_slot, 4);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(menudbl::g_toasts, (std::vector<std::string>{"Save states closed"}));
}

TEST_F(PauseLoop, PulledGamepadReleasesBothSlots) {
    hostpads::attach("Quill Menu Pad");
    hostpads::attach("Quill Menu Pad");
    const SDL_JoystickID other = hostpads::attach("Quill Menu Pad");
    g_players[0].kind = g_players[1].kind = 2;
    refresh_player_devices();
    ASSERT_NE(g_players[1].gamepad, nullptr);
    const int opens = menudbl::g_pad_opens;
    savestate_menu_toggle(0);
    SDL_Event e{};
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    e.cdevice.which = other;  // a pad neither slot holds
    SDL_PushEvent(&e);
    run([](int pass) {
        if (pass == 1) push_key(SDLK_ESCAPE);
    });
    // Both slots were closed and took their pads again.
    EXPECT_EQ(menudbl::g_pad_opens, opens + 2);
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_NE(g_players[1].gamepad, nullptr);
}

struct ExitCalled {
    int status;
};
void throwing_exit(int status) { throw ExitCalled{status}; }

TEST_F(PauseLoop, WindowCloseShutsDownAndExits) {
    int steps = 0;
    static int *s_steps = nullptr;
    s_steps = &steps;
    for (int i = 0; i < 8; ++i) QuillmereV4::launcher_set_shutdown_step(i, [] { ++*s_steps; });
    launcher_set_exit(throwing_exit);
    savestate_menu_toggle(SDLK_F7);
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    int status = -1;
    try {
        savestate_menu_host_pause_loop();
    } catch (const ExitCalled &x) {
        status = x.status;
    }
    launcher_set_exit(nullptr);
    for (int i = 0; i < 8; ++i) QuillmereV4::launcher_set_shutdown_step(i, nullptr);
    // The run's end quits SDL; the tests after this one in the same process need it back.
    menudbl::init_sdl();
    freeze_heartbeat_set_paused(0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(steps, 8);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
}

// Over a whole guard with one connected gamepad that no slot holds and a button held on it,
// the guard opens that pad once and closes it when it ends.
TEST_F(PauseLoop, GuardOpensAnUnheldGamepadOnce) {
    const SDL_JoystickID id = hostpads::attach("Quill Menu Pad");
    hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
    const int opens = menudbl::g_pad_opens;
    savestate_input_guard_arm();
    int active_until = -1;
    for (int t = 0; t <= 720; t += 4) {
        menudbl::g_now = 1000000 + t;
        if (savestate_input_guard_active()) active_until = t;
    }
    EXPECT_EQ(active_until, 696);
    EXPECT_EQ(menudbl::g_pad_opens, opens + 1);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
}

}  // namespace
