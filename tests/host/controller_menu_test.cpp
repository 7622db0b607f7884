// The controller menu with scripted answers: what each screen writes into kestrix-port.ini and
// applies at once, the player screen's text, the paged binding list, and the binding capture on
// a virtual gamepad with the fake clock (10 ms polls, 15 s time-out).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "config/port_ini.h"
#include "host/host_frontend.h"
#include "host/host_menus.h"
#include "host/host_pacing.h"
#include "host/host_test_seams.h"
#include "host/input_config.h"
#include "host/player_devices.h"
#include "host_pads.h"
#include "menu_doubles.h"
#include "platform/platform_test_seams.h"
#include "support.h"

namespace {

// Compared in full with the text of a notice box, so these two strings and the menu's own wording
// have to change together.
const char k_no_binding[] = "No binding saved. The capture was cancelled, timed out, or the controller disconnected.";
const char k_save_failed[] = "Could not save settings. Check that this game folder is writable.";

// Each test queues button texts in g_answers, lets the menu run to its end, then reads the boxes
// it showed, the settings in kestrix_port and the live state in g_players. Those are globals that
// outlive a test, which is why both SetUp and TearDown clear shared state.
class ControllerMenu : public ::testing::Test {
protected:
    static void SetUpTestSuite() { menudbl::init_sdl(); }
    void SetUp() override {
        // Tests here push Escape and quit events. One left in the queue would end the next test's
        // capture early.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        menudbl::clear();
        menudbl::install_clock(5000);
        kestrix_set_dialog(menudbl::scripted_dialog);
        kestrix_port = KestrixPortConfig{};  // no file of an earlier test's, newer or not
        // Saves land in this test's own temporary folder. The failed-save test points the path
        // elsewhere after this.
        kestrix_port.path = dir_.path() / "kestrix-port.ini";
        controller_maps_by_guid.clear();
    }
    void TearDown() override {
        kestrix_set_dialog(nullptr);
        kestrix_port.values.clear();
        controller_maps_by_guid.clear();
        menudbl::release_pads();
        // Undoes install_clock, so tests after this one do not run on the fake clock.
        host_clock_set(nullptr);
    }
    // Appends the answers in the order the boxes will ask for them, notices included, so a step
    // that raises a notice needs its own "OK" in the list.
    void run(std::initializer_list<const char *> answers) {
        for (const char *a : answers) menudbl::g_answers.push_back(a);
        kestrix_controller_menu();
        // An answer left over means the menu ended before the script did, or skipped a box.
        EXPECT_TRUE(menudbl::g_answers.empty());
    }
    // "(unset)" tells a key that was never written from one written empty: choosing the keyboard,
    // for example, stores an empty guid.
    static std::string ini(const std::string &key) { return kestrix_port.get(key, "(unset)"); }
    // Notices are told from menu screens by their title alone; the screens carry titles such as
    // "Player 2" or "Map buttons".
    static std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const menudbl::Box &b : menudbl::g_boxes)
            if (b.title == "Brackenfold") out.push_back(b.message);
        return out;
    }
    // Player 1 on a gamepad, ready to bind; returns the pad's GUID text.
    std::string pad_player() {
        hostpads::attach("Quill Menu Pad");
        // Kind 2 is a gamepad and 1 the keyboard. It has to be set before the refresh, which opens
        // the pad for the slot.
        g_players[0].kind = 2;
        refresh_player_devices();
        EXPECT_NE(g_players[0].gamepad, nullptr);
        return g_players[0].guid;
    }
    qmtest::TempDir dir_;
};

TEST_F(ControllerMenu, DeviceModeAndDeadzoneAreWrittenAppliedAndSaved) {
    // Menu numbers start at 1 but keys and slots at 0, so "Player 2" writes player1.* and changes
    // g_players[1].
    run({"Player 2", "Choose device", "Keyboard", "Pad mode", "Digital", "Deadzone", "15%", "Back"});
    EXPECT_EQ(ini("player1.kind"), "1");
    EXPECT_EQ(ini("player1.guid"), "");
    EXPECT_EQ(ini("player1.mode"), "2");
    // 15% of the axis maximum 32767 is 4915.05, kept as 4915. Turned back, 4915 * 100 / 32767 is
    // 14.99, which the player screen cuts to "14%".
    EXPECT_EQ(ini("player1.deadzone"), "4915");
    EXPECT_EQ(g_players[1].kind, 1);
    EXPECT_EQ(g_players[1].deadzone, 4915);
    // Reading the file into a second config shows that the values reached the disk and not just
    // memory.
    KestrixPortConfig disk;
    disk.load(kestrix_port.path);
    EXPECT_EQ(disk.values, kestrix_port.values);
    // The player screen after each action shows the slot's new values; nothing else was shown.
    std::vector<std::string> screens;
    for (const menudbl::Box &b : menudbl::g_boxes)
        if (b.title == "Player 2") screens.push_back(b.message);
    EXPECT_EQ(screens, (std::vector<std::string>{"Device: No controller connected\nMode: Analog\nDeadzone: 10%",
                                                 "Device: Keyboard\nMode: Analog\nDeadzone: 10%",
                                                 "Device: Keyboard\nMode: Digital\nDeadzone: 10%",
                                                 "Device: Keyboard\nMode: Digital\nDeadzone: 14%"}));
    EXPECT_TRUE(notices().empty());
}

TEST_F(ControllerMenu, ListedControllerWritesItsGuid) {
    hostpads::attach("Pad One");
    hostpads::attach("Pad Two");
    hostpads::attach("Pad Three");
    run({"Player 1", "Choose device", "2: Pad Two", "Back"});
    // Boxes in order: 0 is the main menu, 1 the player screen, 2 the controller list, and 3 the
    // player screen again after the choice.
    const menudbl::Box &list = menudbl::g_boxes[2];
    EXPECT_EQ(list.title, "Choose controller");
    EXPECT_EQ(list.buttons, (std::vector<std::string>{"Automatic controller", "Keyboard", "None", "1: Pad One",
                                                      "2: Pad Two", "3: Pad Three", "Cancel"}));
    char want[40];
    // SDL device indexes start at 0, so index 1 is the pad listed as "2: Pad Two".
    SDL_GUIDToString(SDL_JoystickGetDeviceGUID(1), want, sizeof want);
    EXPECT_EQ(ini("player0.kind"), "2");
    EXPECT_EQ(ini("player0.guid"), want);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_STREQ(SDL_GameControllerName(g_players[0].gamepad), "Pad Two");
    // rfind from position 0 finds only a match at the very start, so this is a prefix test; the
    // lines after the device name are not compared.
    EXPECT_EQ(menudbl::g_boxes[3].message.rfind("Device: Pad Two\n", 0), 0u);
    // Cancel and a closed box change nothing.
    kestrix_port.values.clear();
    // The map was emptied first, so any key written by either way out of the list would show up
    // below.
    run({"Player 1", "Choose device", "Cancel", "Choose device", ""});
    EXPECT_TRUE(kestrix_port.values.empty());
}

TEST_F(ControllerMenu, NextPageFourTimesReturnsToTheFirstPage) {
    run({"Player 1", "Map buttons", "Next page", "Next page", "Next page", "Next page", "Back", "Back"});
    std::vector<std::vector<std::string>> pages;
    for (const menudbl::Box &b : menudbl::g_boxes)
        if (b.title == "Map buttons") pages.push_back(b.buttons);
    // Four presses of "Next page" show the list five times: the first page, three more, and the
    // first again.
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0], (std::vector<std::string>{"up", "down", "left", "right", "cross", "circle", "Next page", "Back"}));
    // Pages hold six rows, so page 2, row 4 is binding 2 * 6 + 4 = 16 counted from 0. The last
    // page runs from 18 to 23, making 24 bindings in all.
    EXPECT_EQ(pages[2][4], "ls_up");
    EXPECT_EQ(pages[3][0], "ls_left");
    EXPECT_EQ(pages[3][5], "rs_right");
    EXPECT_EQ(pages[4], pages[0]);
    // Without a gamepad a row only asks for one.
    menudbl::g_boxes.clear();
    // The "OK" answers the notice; no "Begin" box comes up, and the list is shown again
    // afterwards.
    run({"Player 1", "Map buttons", "cross", "OK", "Back", "Back"});
    EXPECT_EQ(notices(), (std::vector<std::string>{"Select a connected controller first."}));
}

TEST_F(ControllerMenu, CaptureWaitsForReleaseThenBindsTheNextPress) {
    const std::string guid = pad_player();
    SDL_Window *window = SDL_CreateWindow("Game", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The capture shows its prompt in the title of this global window. It is set back to null
    // before the window is destroyed so that no dangling pointer stays behind.
    sdl_window = window;
    hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, true);  // South held from clicking "Begin"
    std::string title_during;
    // The hook gets the number of the sleep, from 0. The title is read on the first one, the held
    // button is let go on sleep 3 and pressed again on sleep 6.
    menudbl::g_on_sleep = [&](int n) {
        if (n == 0) title_during = SDL_GetWindowTitle(window);
        if (n == 3) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, false);
        if (n == 6) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, true);
    };
    run({"Player 1", "Map buttons", "cross", "Begin", "Back", "Back"});
    sdl_window = nullptr;
    EXPECT_EQ(title_during, "Bind cross - press button / move stick (Esc cancels)");
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Game");
    SDL_DestroyWindow(window);
    EXPECT_EQ(ini("map." + guid + ".cross"), "a");
    // The new press comes during sleep 6, the seventh, and the next poll binds it. Taking the
    // button held at the start would have ended the capture with fewer sleeps.
    EXPECT_EQ(menudbl::g_sleeps, 7);
    EXPECT_TRUE(notices().empty());
    // The binding must also be in the live map, keyed by GUID, without reloading the file.
    ASSERT_TRUE(controller_maps_by_guid.count(guid));
    const auto &sources = controller_maps_by_guid.at(guid)[ROW_CROSS].sources;
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].kind, SOURCE_BUTTON);
    EXPECT_EQ(sources[0].index, static_cast<u32>(SDL_CONTROLLER_BUTTON_A));
}

TEST_F(ControllerMenu, CaptureEndsWithoutABinding) {
    const std::string guid = pad_player();
    struct Case {
        const char *name;
        std::function<void(int)> script;
        // Milliseconds on the fake clock. The scripted events come on sleep 2, the third, so at
        // least two 10 ms polls have passed by then.
        u64 elapsed_at_least;
    };
    const Case cases[] = {
        {"held for the whole 15 s", [](int) {}, 14999},
        {"Escape",
         [](int n) {
             if (n != 2) return;
             SDL_Event e{};
             e.type = SDL_KEYDOWN;
             e.key.keysym.sym = SDLK_ESCAPE;
             SDL_PushEvent(&e);
         },
         20},
        {"controller pulled", [](int n) { if (n == 2) hostpads::detach(0); }, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Pulling the controller leaves the slot without a gamepad, so a case placed after that
        // one needs a pad attached again.
        if (!g_players[0].gamepad) pad_player();
        menudbl::g_boxes.clear();
        // The scripts count sleeps from 0, so the counter starts afresh for each case.
        menudbl::g_sleeps = 0;
        // The button stays down in every case, so the capture is still waiting for its release:
        // the time-out, Escape and a lost pad must all end that wait too.
        hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, true);
        menudbl::g_on_sleep = c.script;
        const u64 start = menudbl::g_now;
        run({"Player 1", "Map buttons", "cross", "Begin", "OK", "Back", "Back"});
        menudbl::g_on_sleep = nullptr;
        EXPECT_GE(menudbl::g_now - start, c.elapsed_at_least);
        // The time-out may overshoot 15000 ms by less than one 10 ms poll.
        EXPECT_LT(menudbl::g_now - start, 15010u);
        EXPECT_EQ(notices(), (std::vector<std::string>{k_no_binding}));
        EXPECT_EQ(ini("map." + guid + ".cross"), "(unset)");
    }
}

TEST_F(ControllerMenu, LeftStickFullyLeftBindsLeftXMinus) {
    const std::string guid = pad_player();
    menudbl::g_on_sleep = [](int n) {
        // Nothing is held at the start, so the stick's move is the first input seen. -32768 is the
        // lowest axis value, and the sign becomes the "-" in "leftx-".
        if (n == 1) hostpads::set_axis(0, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    };
    // Three presses of "Next page" lead to the last page, where ls_left is the first row.
    run({"Player 1", "Map buttons", "Next page", "Next page", "Next page", "ls_left", "Begin", "Back", "Back"});
    EXPECT_EQ(ini("map." + guid + ".ls_left"), "leftx-");
}

TEST_F(ControllerMenu, WindowCloseDuringCaptureIsLeftForTheEventPump) {
    pad_player();
    menudbl::g_on_sleep = [](int n) {
        if (n != 1) return;
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    };
    run({"Player 1", "Map buttons", "up", "Begin", "OK", "Back", "Back"});
    EXPECT_EQ(notices(), (std::vector<std::string>{k_no_binding}));
    EXPECT_EQ(menudbl::g_sleeps, 2);
    SDL_Event e;
    // Takes the quit event off the queue, which works only if the capture ended on seeing it but
    // left it there. Had the capture consumed it, the player's request to close the window would
    // be lost.
    ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
}

TEST_F(ControllerMenu, FailedSaveIsReportedAndTheChangeStillApplies) {
    // "game" is a plain file, so no path below it can be created, whatever the user's permissions
    // are.
    qmtest::write_file(dir_.path() / "game", {'x'});
    kestrix_port.path = dir_.path() / "game" / "kestrix-port.ini";
    const std::string guid = pad_player();
    menudbl::g_on_sleep = [](int n) {
        if (n == 1) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_X, true);
    };
    // Four changes are made, each followed by the "OK" of its failed-save notice. The keyboard is
    // chosen last because the capture needs the slot's gamepad.
    run({"Player 1", "Pad mode", "Digital", "OK", "Deadzone", "20%", "OK", "Map buttons", "Next page", "square", "Begin", "OK",
         "Back", "Choose device", "Keyboard", "OK", "Back"});
    EXPECT_EQ(notices(), (std::vector<std::string>(4, k_save_failed)));
    EXPECT_EQ(g_players[0].mode, 2);
    // 20% of 32767 is 6553.4, kept as 6553.
    EXPECT_EQ(g_players[0].deadzone, 6553);
    EXPECT_EQ(g_players[0].kind, 1);
    EXPECT_EQ(ini("map." + guid + ".square"), "x");
    EXPECT_FALSE(std::filesystem::exists(kestrix_port.path));
}

// A box whose button list cannot be allocated cannot be shown: the SDL box is not asked for and
// the answer is -1, every screen's way out.
TEST(MessageBoxes, ABoxThatCannotBeMadeAnswersMinusOne) {
    static const char *const buttons[] = {"Yes", "No", "Maybe", "Cancel"};
    // With no scripted dialog set, kestrix_dialog goes on to the SDL message box, where the test
    // double presses the button in g_sdl_button.
    kestrix_set_dialog(nullptr);
    menudbl::g_sdl_button = 2;
    menudbl::g_sdl_boxes = 0;
    // 2 is the answer expected once the box can be made, -1 the one expected whenever an
    // allocation fails.
    qmtest::alloc_fail_answers([] { return kestrix_dialog("Question", "Which?", buttons, 4); }, 2, -1);
    EXPECT_EQ(menudbl::g_sdl_boxes, 1) << "only the box that could be made was shown";
    menudbl::g_sdl_button = -1;
}

// The keyboard answers a menu box only with its way out: Escape presses the last button (every
// menu's "Back", "Cancel", "Close" or "OK", the same answer as closing the box), and Return
// presses nothing in a box of choices, only a notice's lone "OK", so no key makes a choice the
// player did not click.
TEST(MessageBoxes, EscapePressesTheLastButtonAndReturnNoChoice) {
    static const char *const buttons[] = {"Automatic controller", "Keyboard", "None", "Cancel"};
    kestrix_set_dialog(nullptr);
    menudbl::g_sdl_button = 3;
    EXPECT_EQ(kestrix_dialog("Choose controller", "Which?", buttons, 4), 3);
    // One entry for each button, in order: only the last, "Cancel", has a key.
    const std::vector<Uint32> want = {0, 0, 0, SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT};
    EXPECT_EQ(menudbl::sdl_button_flags(), want);
    static const char *const ok[] = {"OK"};
    // The double still reports button 3, and that comes back unchanged even though this box has
    // one button. The flags checked next are the point here.
    EXPECT_EQ(kestrix_dialog("Brackenfold", "Saved.", ok, 1), 3);
    EXPECT_EQ(menudbl::sdl_button_flags(),
              std::vector<Uint32>{SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT});
    menudbl::g_sdl_button = -1;
}

// Memory running out anywhere in the controller menu leaves it as its way out does: nothing
// escapes to the event pump, a choice is written whole or not at all (the device's kind with
// its GUID), a save that cannot be made leaves no file behind, and a capture always gives the
// window its title back.
TEST_F(ControllerMenu, RunningOutOfMemoryLeavesTheMenuWithChoicesWholeOrUnmade) {
    const std::string guid = pad_player();
    SDL_Window *window = SDL_CreateWindow("Game", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    sdl_window = window;
    namespace fs = std::filesystem;
    const std::vector<const char *> script = {"Player 1", "Choose device", "Automatic controller", "Map buttons",
                                              "cross", "Begin", "Back", "Back"};
    // A run can stop at any step, so everything it may have changed is put back before the next:
    // answers, boxes, sleep count, settings, files, the open pad and the held button.
    auto ready = [&] {
        menudbl::g_answers.clear();
        for (const char *a : script) menudbl::g_answers.push_back(a);
        menudbl::g_boxes.clear();
        menudbl::g_sleeps = 0;
        kestrix_port.values.clear();
        std::error_code ec;
        fs::remove(kestrix_port.path, ec);
        fs::remove(kestrix_port.path.string() + ".bak", ec);
        g_players[0].kind = 2;  // the pad open again after a run that stopped part way
        refresh_player_devices();
        hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, true);  // held from clicking "Begin"
    };
    menudbl::g_on_sleep = [](int n) {
        if (n == 3) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, false);
        if (n == 6) hostpads::set_button(0, SDL_CONTROLLER_BUTTON_A, true);
    };
    ready();
    // The menu is run again and again with a different allocation failing, and the second function
    // checks the state each run leaves behind. A run with failed false is one in which no
    // allocation failed.
    qmtest::alloc_fail_in_turn([] { kestrix_controller_menu(); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        EXPECT_STREQ(SDL_GetWindowTitle(window), "Game");
        const std::string kind = ini("player0.kind"), guid_key = ini("player0.guid");
        // "Automatic controller" stores kind 2 with an empty guid, so the only valid pairs are
        // that one and both keys unset.
        EXPECT_TRUE((kind == "2" && guid_key.empty()) || (kind == "(unset)" && guid_key == "(unset)"))
            << kind << " / " << guid_key;
        const std::string bound = ini("map." + guid + ".cross");
        EXPECT_TRUE(bound == "a" || bound == "(unset)") << bound;
        if (fs::exists(kestrix_port.path)) {
            KestrixPortConfig disk;
            disk.load(kestrix_port.path);
            // Checked from disk to memory only. The device choice may have been saved and the
            // later binding's save may have failed, leaving the file with fewer keys than memory,
            // but never with a different value.
            for (const auto &[key, value] : disk.values) EXPECT_EQ(ini(key), value) << key;
        }
        EXPECT_EQ(qmtest::temporary_files_of(kestrix_port.path), std::vector<std::string>{});
        // With nothing failing, the script must run to its end and both choices must be made;
        // otherwise a menu that always gave up would pass.
        if (!failed) {
            EXPECT_TRUE(menudbl::g_answers.empty());
            EXPECT_EQ(kind, "2");
            EXPECT_EQ(bound, "a");
        }
        // Prepares the next run, since the menu call itself resets nothing.
        ready();
    });
    menudbl::g_on_sleep = nullptr;
    sdl_window = nullptr;
    SDL_DestroyWindow(window);
}

}  // namespace
