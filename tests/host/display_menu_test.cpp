// The display menu with scripted answers: what each screen writes into kestrix-port.ini, what
// applies at once, the status line, "Back" and "Cancel", a failed window-mode switch and a
// failed save.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "config/port_ini.h"
#include "host/host_test_seams.h"
#include "host/host_window.h"
#include "host/message_menus.h"
#include "platform/env.h"
#include "menu_doubles.h"
#include "support.h"

namespace {

using menudbl::Box;
std::deque<std::string> &s_answers = menudbl::g_answers;  // button texts to press, in order; "" closes the box
std::vector<Box> &s_boxes = menudbl::g_boxes;
const auto scripted = menudbl::scripted_dialog;

class DisplayMenu : public ::testing::Test {
protected:
    void SetUp() override {
        kestrix_set_dialog(scripted);
        s_answers.clear();
        s_boxes.clear();
        kestrix_port = KestrixPortConfig{};
        kestrix_port.path = dir_.path() / "kestrix-port.ini";
        g_fullscreen = 0;
    }
    void TearDown() override {
        kestrix_set_dialog(nullptr);
        kestrix_port = KestrixPortConfig{};  // a newer release's file kept here refuses later tests' saves
    }
    // Runs the menu with the answers; the menu must end by itself.
    void run(std::initializer_list<const char *> answers) {
        for (const char *a : answers) s_answers.push_back(a);
        kestrix_display_menu();
        EXPECT_TRUE(s_answers.empty());
    }
    static std::string ini(const char *key) { return kestrix_port.get(key, "(unset)"); }
    static std::vector<std::string> titles() {
        std::vector<std::string> t;
        for (const Box &b : s_boxes) t.push_back(b.title);
        return t;
    }
    qmtest::TempDir dir_;
};

TEST_F(DisplayMenu, RefreshRateWritesTheRateAndExclusiveModeOnly) {
    run({"Refresh rate", "144 Hz", "OK", "Back"});
    EXPECT_EQ(ini("refresh"), "144");
    EXPECT_EQ(ini("fullscreen"), "2");
    EXPECT_EQ(g_fullscreen, 0);  // the window mode waits for the next launch
    EXPECT_EQ(s_boxes[2].message.rfind("Saved. Resolution, refresh rate and filtering apply next time", 0), 0u);
    KestrixPortConfig disk;
    disk.load(kestrix_port.path);
    EXPECT_EQ(disk.get("refresh", ""), "144");
    kestrix_port.values["fullscreen"] = "1";
    run({"Refresh rate", "Desktop", "OK", "Back"});
    EXPECT_EQ(ini("refresh"), "0");
    EXPECT_EQ(ini("fullscreen"), "1");
}

TEST_F(DisplayMenu, FillScreenKeepsTheAspectAndAppliesAtOnce) {
    run({"Image fit", "Fit 21:9", "Image fit", "Fill Screen", "Back"});
    EXPECT_EQ(ini("aspect"), "21:9");
    EXPECT_EQ(ini("fill"), "1");
    EXPECT_STREQ(platform_env_get("PS1_KESTRIX_FILL_SCREEN"), "1");
    EXPECT_STREQ(platform_env_get("PS1_KESTRIX_OUTPUT_ASPECT"), "21:9");
    // The main screen's status line follows the switch: "1…" is on, "0…" or a letter is off.
    EXPECT_EQ(s_boxes.back().message.rfind("Fill Screen: On\n", 0), 0u);
    for (const char *v : {"0", "05", "yes"}) {
        platform_env_set("PS1_KESTRIX_FILL_SCREEN", v, 0);
        s_boxes.clear();
        run({"Back"});
        EXPECT_EQ(s_boxes[0].message.rfind("Fill Screen: Off\n", 0), 0u) << v;
    }
    platform_env_set("PS1_KESTRIX_FILL_SCREEN", "10", 0);
    s_boxes.clear();
    run({""});  // closing the box leaves like "Back"
    EXPECT_EQ(s_boxes[0].message.rfind("Fill Screen: On\n", 0), 0u);
}

TEST_F(DisplayMenu, BackAndCancelReturnToTheMainScreen) {
    run({"Picture quality", "Back", "Resolution preset", "Cancel", "Picture quality", "Bloom", "Cancel", "Back"});
    EXPECT_EQ(titles(), (std::vector<std::string>{"Display settings", "Picture quality", "Display settings",
                                                  "Resolution preset", "Display settings", "Picture quality", "Bloom",
                                                  "Display settings"}));
    EXPECT_TRUE(kestrix_port.values.empty());
    run({"Picture quality", "VSync", "Adaptive", "OK", "Resolution preset", "1440p 21:9", "OK", "Back"});
    EXPECT_EQ(ini("vsync"), "-1");
    EXPECT_EQ(ini("resolution"), "1440p");
    EXPECT_EQ(ini("width"), "3440");
    EXPECT_EQ(ini("height"), "1440");
    EXPECT_EQ(ini("aspect"), "21:9");
    EXPECT_STREQ(platform_env_get("PS1_KESTRIX_WINDOW_WIDTH"), "3440");
}

TEST_F(DisplayMenu, FailedScreenModeShowsTheErrorAndKeepsTheValue) {
    kestrix_port.values["fullscreen"] = "1";
    g_fullscreen = 1;
    SDL_SetError("No usable display mode");
    run({"Screen mode", "Exclusive fullscreen", "OK", "Back"});
    ASSERT_GE(s_boxes.size(), 3u);
    EXPECT_EQ(s_boxes[2].title, "Brackenfold");
    EXPECT_EQ(s_boxes[2].message, "No usable display mode");
    EXPECT_EQ(ini("fullscreen"), "1");
    EXPECT_EQ(g_fullscreen, 1);
}

TEST_F(DisplayMenu, FailedSaveIsReportedAndTheChoiceStaysApplied) {
    // The game folder is a plain file: nothing can be written below it.
    qmtest::write_file(dir_.path() / "game", {'x'});
    kestrix_port.path = dir_.path() / "game" / "kestrix-port.ini";
    run({"Image fit", "Original proportions", "OK", "Picture quality", "Texture filtering", "xBR", "OK", "Back"});
    EXPECT_EQ(ini("aspect"), "native");
    EXPECT_EQ(ini("filter"), "3");
    int failures = 0;
    for (const Box &b : s_boxes)
        failures += b.message == "Could not save settings. Check that this game folder is writable.";
    EXPECT_EQ(failures, 2);
}

// Settings a newer release wrote are not saved over: a choice still applies where it applies at
// once, and the notice says what is kept of it; the file stays as it was.
TEST_F(DisplayMenu, ANewerReleasesFileIsNotSavedOver) {
    const std::string newer = "# format_version=2\nfilter=1\n";
    qmtest::write_file(kestrix_port.path, std::vector<unsigned char>(newer.begin(), newer.end()));
    kestrix_port.load(kestrix_port.path);
    ASSERT_EQ(kestrix_port.kept_newer_format, 2);
    run({"Image fit", "Original proportions", "OK", "Picture quality", "Texture filtering", "xBR", "OK", "Back"});
    EXPECT_EQ(ini("aspect"), "native");
    EXPECT_STREQ(platform_env_get("PS1_KESTRIX_OUTPUT_ASPECT"), "native");
    int notices = 0;
    for (const Box &b : s_boxes)
        notices += b.message == "Not saved: kestrix-port.ini was written by a newer release and is kept as it is.\n"
                                "What applies at once lasts until you quit; what applies at the next launch is not "
                                "kept.";
    EXPECT_EQ(notices, 2);
    std::ifstream in(kestrix_port.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), newer);
}

// Memory running out anywhere in the display menu leaves it as "Back" does: nothing escapes to
// the event pump, a preset's four keys are written together or not at all, and the file on disk
// is the settings in memory or not there.
TEST_F(DisplayMenu, RunningOutOfMemoryWritesAPresetWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    auto ready = [&] {
        s_answers.clear();
        for (const char *a : {"Resolution preset", "1440p 21:9", "OK", "Back"}) s_answers.push_back(a);
        s_boxes.clear();
        kestrix_port.values.clear();
        std::error_code ec;
        fs::remove(kestrix_port.path, ec);
    };
    ready();
    qmtest::alloc_fail_in_turn([] { kestrix_display_menu(); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        const bool chosen = ini("resolution") != "(unset)";
        EXPECT_EQ(ini("resolution"), chosen ? "1440p" : "(unset)");
        EXPECT_EQ(ini("width"), chosen ? "3440" : "(unset)");
        EXPECT_EQ(ini("height"), chosen ? "1440" : "(unset)");
        EXPECT_EQ(ini("aspect"), chosen ? "21:9" : "(unset)");
        if (fs::exists(kestrix_port.path)) {
            KestrixPortConfig disk;
            disk.load(kestrix_port.path);
            EXPECT_EQ(disk.values, kestrix_port.values);
        }
        EXPECT_EQ(qmtest::temporary_files_of(kestrix_port.path), std::vector<std::string>{});
        EXPECT_TRUE(failed || (chosen && s_answers.empty()));
        ready();
    });
}

}  // namespace
