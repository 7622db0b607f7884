// Input: input.ini and keybinds.ini beside the executable, the hotkey map of config.ini,
// player devices on SDL virtual gamepads, pad sampling into the serial port and the event
// pump. SDL runs on its dummy video driver; key events are pushed with SDL_PushEvent and the
// keyboard state is a synthetic array.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/port_ini.h"
#include "host/host_frontend.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_internal.h"
#include "host/host_test_seams.h"
#include "host/hotkey_map.h"
#include "host/input_config.h"
#include "diag/freeze_watchdog.h"
#include "diag/run_report.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_hotkey_actions.h"
#include "host/host_savestate_menu.h"
#include "host/host_window.h"
#include "host/keybinds.h"
#include "host/pad_override.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "gpu/gpu_display.h"
#include "guest_harness/guest_harness.h"
#include "input_doubles.h"
#include "launcher/launcher_test_seams.h"
#include "platform/env.h"
#include "launcher/launcher.h"
#include "savestate/netplay/config.h"
#include "savestate/savestate_test_seams.h"
#include "full_disk.h"
#include "odd_files.h"
#include "support.h"
#include "host_pads.h"

namespace {

std::string s_exe_path;
std::string fake_exe() { return s_exe_path; }

std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

class Input : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void SetUp() override {
        s_exe_path = (dir_.path() / "quillmere").string();
        QuillmereV4::launcher_set_self_exe_reader(fake_exe);
        inputdbl::clear();
        std::memset(keys_, 0, sizeof keys_);
        host_set_keyboard_state(keys_);
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        sio_init();
    }
    void TearDown() override {
        hostpads::release();
        host_set_keyboard_state(nullptr);
        QuillmereV4::launcher_set_self_exe_reader(nullptr);
    }
    // A virtual gamepad with every button and axis; returns its joystick instance id.
    SDL_JoystickID attach(const char *name = "Quill Test Pad") { return hostpads::attach(name); }
    void button(size_t pad, int b, bool down) { hostpads::set_button(pad, b, down); }
    void axis(size_t pad, int a, int v) { hostpads::set_axis(pad, a, v); }
    // Loads input.ini (and keybinds.ini) from the temporary executable folder.
    void load(const std::string &input_ini) {
        write_text(dir_.path() / "input.ini", input_ini);
        load_input_config(s_exe_path.c_str());
    }
    qmtest::TempDir dir_;
    u8 keys_[512];
};

using Sources = std::vector<std::pair<u32, u32>>;
Sources sources_of(const PsxButtonMap &row) {
    Sources out;
    for (const ControllerSource &s : row.sources) out.emplace_back(s.kind, s.index);
    return out;
}

TEST_F(Input, MissingFilesAreWrittenBesideTheExecutable) {
    load_input_config(s_exe_path.c_str());
    const std::string ini = read_file(dir_.path() / "input.ini");
    EXPECT_EQ(ini.size(), 872u);
    EXPECT_EQ(ini, std::string(k_input_ini_template));
    EXPECT_NE(ini.find("+/\xE2\x88\x92;"), std::string::npos);
    // The template's own mapping equals the built-in defaults.
    EXPECT_EQ(sources_of(controller_map[ROW_CROSS]), (Sources{{SOURCE_BUTTON, 0}}));
    EXPECT_EQ(sources_of(controller_map[ROW_LS_UP]), (Sources{{SOURCE_AXIS_NEGATIVE, 1}}));

    const std::string binds = read_file(dir_.path() / "keybinds.ini");
    EXPECT_EQ(psx_keybinds_path(), (dir_.path() / "keybinds.ini").string());
    EXPECT_EQ(binds.rfind("# Quillmere Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    // The header speaks of this program and its own menus (no outside launcher), then one
    // empty line before the first player.
    const size_t players = binds.find("\n\n[player1]\n");
    ASSERT_NE(players, std::string::npos) << binds;
    EXPECT_EQ(binds.substr(0, players).find("launcher"), std::string::npos) << binds.substr(0, players);
    EXPECT_EQ(binds.substr(0, players).find("\n\n"), std::string::npos);
    EXPECT_NE(binds.find("[player5]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(binds.find("select    = Right Shift\n"), std::string::npos);

    // A second start reads both files back instead of writing them.
    write_text(dir_.path() / "keybinds.ini", "[player1]\ncross = C\n");
    load_input_config(s_exe_path.c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_C);
    EXPECT_EQ(read_file(dir_.path() / "keybinds.ini"), "[player1]\ncross = C\n");
}

TEST_F(Input, InputIniSourceGrammar) {
    struct Case {
        const char *ini;
        const char *guid;  // "" for the default map
        int row;
        Sources expect;
    };
    const Case cases[] = {
        {"[mapping]\ncross = a, x\n", "", ROW_CROSS, {{SOURCE_BUTTON, 0}, {SOURCE_BUTTON, 2}}},
        {"[mapping]\nl2 = lefttrigger-\n", "", ROW_L2, {{SOURCE_AXIS_NEGATIVE, 4}}},
        {"[mapping]\nls_up = lefty\n", "", ROW_LS_UP, {}},
        {"[mapping]\nup = none\n", "", ROW_UP, {}},
        {"[controller]\nenabled = off\n", "", ROW_CROSS, {}},
        {"[controller]\nenabled = off\n[mapping.030000aa]\ncross = y\n", "030000aa", ROW_CROSS, {}},
        // Only the listed words, as written: other spellings leave gamepads on.
        {"[controller]\nenabled = Off\n", "", ROW_CROSS, {{SOURCE_BUTTON, 0}}},
        {"[controller]\nenabled = FALSE\n", "", ROW_CROSS, {{SOURCE_BUTTON, 0}}},
        {"[controller]\nenabled =  no \n", "", ROW_CROSS, {}},
        {"[mapping]\ncross = a+\n", "", ROW_CROSS, {{SOURCE_BUTTON, 0}}},
        {"[mapping]\ncross = +\n", "", ROW_CROSS, {}},
        {"[mapping]\nr1 = RB ; comment\n", "", ROW_R1, {{SOURCE_BUTTON, 10}}},
        {"[mapping]\nrs_left = rightx-, lsup+\n", "", ROW_RS_LEFT, {{SOURCE_AXIS_NEGATIVE, 2}, {SOURCE_AXIS_NEGATIVE, 1}}},
        {"[Mapping.03000000ABCDEF00]\ncross = b\n", "03000000abcdef00", ROW_CROSS, {{SOURCE_BUTTON, 1}}},
        {"[Mapping.03000000ABCDEF00]\ncross = b\n", "", ROW_CROSS, {{SOURCE_BUTTON, 0}}},
        // A GUID map copies the default map as it stands when its section opens.
        {"[mapping.0a]\n[mapping]\ncircle = x\n", "0a", ROW_CIRCLE, {{SOURCE_BUTTON, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        load(c.ini);
        const ControllerMap *map = &controller_map;
        if (*c.guid) {
            ASSERT_TRUE(controller_maps_by_guid.count(c.guid));
            map = &controller_maps_by_guid.at(c.guid);
        }
        EXPECT_EQ(sources_of((*map)[c.row]), c.expect);
    }
    // The dead zone as atoi reads it, held to 0..32767: a number past an int is the largest
    // dead zone, never the small one its low bits make (1 for 4294967297).
    for (const auto &[text, deadzone] : {std::pair<const char *, int>{"5000", 5000}, {"99999", 32767}, {"-7", 0},
                                         {"4294967297", 32767}, {"-4294967297", 0}, {"12abc", 12}, {"abc", 0}}) {
        controller_deadzone = 3277;
        load(std::string("[controller]\ndeadzone = ") + text + "\n");
        EXPECT_EQ(controller_deadzone, deadzone) << text;
    }
    controller_deadzone = 3277;

    // With gamepads disabled the keyboard still presses Cross.
    load("[controller]\nenabled = off\n");
    keys_[SDL_SCANCODE_X] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);
}

u32 s_mouse = 0;
u32 fake_mouse() { return s_mouse; }

TEST_F(Input, KeybindsFileAndRebinding) {
    psx_keybinds_set_mouse_state(fake_mouse);
    std::string none_rows;
    for (int r = 0; r < 24; ++r) none_rows += std::string(psx_keybinds_button_name(r)) + " = None\n";
    struct Case {
        std::string ini;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"[player2]\n" + none_rows,
         [] {
             EXPECT_EQ(psx_keybinds_get_button(2, ROW_CROSS), SDL_SCANCODE_X);
             EXPECT_EQ(psx_keybinds_get_button(2, ROW_SELECT), SDL_SCANCODE_RSHIFT);
         }},
        {"[player1]\ncross = X, Mouse1\n",
         [this] {
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_X);
             EXPECT_EQ(psx_keybinds_get_button_alt(1, ROW_CROSS), 513);
             s_mouse = 1;
             EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);
             s_mouse = 0;
             EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
             ASSERT_EQ(psx_keybinds_save(), 1);
             const std::string text = read_file(psx_keybinds_path());
             EXPECT_NE(text.find("[player1]\ncross     = X, Mouse1\nup        = Up\ndown      = Down\n"),
                       std::string::npos);
             EXPECT_NE(text.find("\ncross     = X, Mouse1\n"), std::string::npos);
         }},
        {"[player1]\nCIRCLE = lmb\n; comment\n[player9]\ncross = Q\n[other]\ncross = Q\n",
         [] {
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_CIRCLE), 513);
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_X);
             // Rebinding a key in use moves it: the other row becomes unbound.
             psx_keybinds_set_button(1, ROW_TRIANGLE, SDL_SCANCODE_X);
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), 0);
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_TRIANGLE), SDL_SCANCODE_X);
             psx_keybinds_set_button_alt(1, ROW_START, SDL_SCANCODE_X);
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_TRIANGLE), 0);
             EXPECT_EQ(psx_keybinds_get_button_alt(1, ROW_START), SDL_SCANCODE_X);
         }},
        // A line past 255 characters is cut: its tail is not read as a line of its own.
        {"[player1]\n#" + std::string(254, 'a') + "cross = Q\n",
         [] { EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_X); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini.substr(0, 40));
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        write_text(dir_.path() / "keybinds.ini", c.ini);
        load_input_config(s_exe_path.c_str());
        c.check();
    }
    psx_keybinds_set_mouse_state(nullptr);
}

// input.ini and keybinds.ini that are not files are named as what they are and kept: not waited
// on (a FIFO), read without end (a link to /dev/zero) or written over; the defaults apply. Each
// load runs in a child with a deadline.
TEST_F(Input, IniFilesThatAreNotFilesAreNamedAndKept) {
    namespace fs = std::filesystem;
    const struct {
        const char *file;
        const char *tail;
    } files[] = {
        {"input.ini", "; the default gamepad map is used\n"},
        {"keybinds.ini", "; the default keys are used and the file is left as it is\n"},
    };
    for (const auto &f : files) {
        for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
            SCOPED_TRACE(std::string(f.file) + ", " + odd.name);
            write_text(dir_.path() / "input.ini", "[mapping]\ncross = b\n");
            write_text(dir_.path() / "keybinds.ini", "[player1]\ncross = C\n");
            const fs::path p = dir_.path() / f.file;
            fs::remove(p);
            odd.make(p);
            const fs::file_type made = fs::symlink_status(p).type();
            const qmtest::ChildResult r = qmtest::run_in_child(
                {},
                [&] {
                    load_input_config(s_exe_path.c_str());
                    std::printf("cross %zu %d\n", controller_map[ROW_CROSS].sources.size(),
                                psx_keybinds_get_button(1, ROW_CROSS));
                    return 0;
                },
                std::chrono::seconds(20));
            EXPECT_NE(r.output.find("quillmere: '" + p.string() + "' " + odd.what + f.tail), std::string::npos)
                << r.output;
            EXPECT_EQ(fs::symlink_status(p).type(), made);
            // The other file is read as usual.
            const bool input_odd = std::string(f.file) == "input.ini";
            EXPECT_NE(r.output.find(input_odd ? "cross 1 6\n" : "cross 1 27\n"), std::string::npos) << r.output;
            fs::remove_all(p);
        }
    }
}

// keybinds.ini is written whole or not at all: a full disk leaves the previous file and no
// "Wrote" line, /dev/full behind the name is not written through, a link stays a link naming
// the new file, and a folder path of any length is kept whole.
TEST_F(Input, KeybindsAreWrittenWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    const fs::path ini = dir_.path() / "keybinds.ini";
    write_text(ini, "[player1]\ncross = C\n");
    load_input_config(s_exe_path.c_str());
    testing::internal::CaptureStdout();
    {
        const qmtest::FullDisk full;
        EXPECT_EQ(psx_keybinds_save(), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_file(ini), "[player1]\ncross = C\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2) << "a file is left";

    fs::remove(ini);
    fs::create_symlink("/dev/full", ini);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_save(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    fs::remove(ini);
    const fs::path mine = dir_.path() / "mine.ini";
    fs::create_symlink(mine, ini);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_save(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + ini.string() + "\n");
    EXPECT_TRUE(fs::is_symlink(ini));
    EXPECT_NE(read_file(mine).find("\ncross     = C\n"), std::string::npos);

    fs::path deep = dir_.path();
    while (deep.string().size() < 1500) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_init((deep.string() + "/").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + (deep / "keybinds.ini").string() + "\n");
    EXPECT_EQ(psx_keybinds_path(), (deep / "keybinds.ini").string());
    EXPECT_TRUE(fs::is_regular_file(deep / "keybinds.ini"));
}

// Rewriting keybinds.ini keeps what the player's file holds and this release does not write:
// comments, a format line, rows and sections a newer release added, each where it stood; each
// row is written anew in its place, and rows and players the file lacks are added.
TEST_F(Input, KeybindsRewriteKeepsTheFilesOwnLinesInTheirPlaces) {
    const std::string ini =
        "# my keys, tuned for the left hand\n"
        "format = 1\n"
        "[player1]\n"
        "cross = C\n"
        "l4 = F\n"
        "circle=D\n"
        "; the next section is a newer release's\n"
        "[touchpad]\n"
        "swipe = Mouse1\n"
        "\n"
        "[Player2]\n"
        "start = Return\n";
    write_text(dir_.path() / "keybinds.ini", ini);
    load_input_config(s_exe_path.c_str());
    ASSERT_EQ(psx_keybinds_get_button(1, ROW_CIRCLE), SDL_SCANCODE_D);
    psx_keybinds_set_button(1, ROW_CIRCLE, SDL_SCANCODE_V);
    psx_keybinds_set_button(2, ROW_START, SDL_SCANCODE_SPACE);
    ASSERT_EQ(psx_keybinds_save(), 1);
    const std::string text = read_file(dir_.path() / "keybinds.ini");
    EXPECT_EQ(text.rfind("# my keys, tuned for the left hand\nformat = 1\n[player1]\ncross     = C\nl4 = F\n"
                         "circle    = V\nup        = Up\n",
                         0),
              0u)
        << text;
    const size_t comment = text.find("rs_right  = None\n; the next section is a newer release's\n[touchpad]\n"
                                     "swipe = Mouse1\n\n[Player2]\nstart     = Space\nup        = Up\n");
    ASSERT_NE(comment, std::string::npos) << text;
    const std::string player1 = text.substr(0, comment);
    EXPECT_EQ(player1.find("cross"), player1.rfind("cross")) << "one cross row for player 1";
    EXPECT_NE(player1.find("\nselect    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("\n[player5]\nup        = Up\n"), std::string::npos);
    // Read back, the file gives what was in memory.
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    load_input_config(s_exe_path.c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_C);
    EXPECT_EQ(psx_keybinds_get_button(1, ROW_CIRCLE), SDL_SCANCODE_V);
    EXPECT_EQ(psx_keybinds_get_button(1, ROW_SQUARE), SDL_SCANCODE_Z);
    EXPECT_EQ(psx_keybinds_get_button(2, ROW_START), SDL_SCANCODE_SPACE);

    // A file of CR LF lines gets its new rows so.
    write_text(dir_.path() / "keybinds.ini", "[player1]\r\ncross = C\r\n");
    load_input_config(s_exe_path.c_str());
    ASSERT_EQ(psx_keybinds_save(), 1);
    EXPECT_EQ(read_file(dir_.path() / "keybinds.ini").rfind("[player1]\r\ncross     = C\r\nup        = Up\r\n", 0), 0u);
}

// Windows Notepad starts the files it saves with a UTF-8 byte-order mark: the first line is read
// as if it were not there, so a section header or key on that line counts (before, the header
// went unrecognised and its bindings were lost in silence). keybinds.ini, rewritten in place,
// keeps the mark and every line it does not rewrite.
TEST_F(Input, AByteOrderMarkBeforeTheFirstLineIsPassedOver) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char *file;
        std::string text;
        std::function<void(const std::filesystem::path &)> check;
    };
    const Case cases[] = {
        {"keybinds.ini", bom + "[player1]\r\ncross = C\r\n",
         [&](const std::filesystem::path &) {
             EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_C);
             psx_keybinds_set_button(1, ROW_CIRCLE, SDL_SCANCODE_V);
             ASSERT_EQ(psx_keybinds_save(), 1);
             const std::string text = read_file(dir_.path() / "keybinds.ini");
             EXPECT_EQ(text.rfind(bom + "[player1]\r\ncross     = C\r\nup        = Up\r\n", 0), 0u) << text;
             EXPECT_NE(text.find("\r\ncircle    = V\r\n"), std::string::npos) << text;
             EXPECT_EQ(text.find("[player1]", 4), std::string::npos) << "one section for player 1: " << text;
         }},
        {"input.ini", bom + "[mapping]\ncross = y\n",
         [](const std::filesystem::path &) {
             EXPECT_EQ(sources_of(controller_map[ROW_CROSS]), (Sources{{SOURCE_BUTTON, 3}}));
         }},
        {"config.ini", bom + "[KeyMap]\nRewind = Q\n",
         [](const std::filesystem::path &path) {
             host_keymap_load(path.string().c_str());
             EXPECT_EQ(host_keymap_match_event(HOTKEY_REWIND, SDLK_q, SDL_SCANCODE_Q, 0), 1);
             host_keymap_load(nullptr);
         }},
        {"port.ini", bom + "player0.deadzone=12000\n",
         [](const std::filesystem::path &path) {
             KestrixPortConfig port;
             port.load(path);
             EXPECT_EQ(port.values, (std::map<std::string, std::string>{{"player0.deadzone", "12000"}}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        std::filesystem::remove(dir_.path() / "keybinds.ini");
        const std::filesystem::path path = dir_.path() / c.file;
        if (std::string(c.file) == "input.ini") {
            load(c.text);
        } else {
            write_text(path, c.text);
            load_input_config(s_exe_path.c_str());
        }
        c.check(path);
    }
}

// A keybinds.ini a newer release wrote (a higher "format") is neither read nor written: the
// default keys play, the file stays as it is through a save, and one line says so.
TEST_F(Input, KeybindsOfANewerFormatAreKeptAsTheyAre) {
    const std::string ini = "# written by a newer release\nformat = 2\n[player1]\ncross = C\n";
    const std::filesystem::path path = dir_.path() / "keybinds.ini";
    write_text(path, ini);
    testing::internal::CaptureStderr();
    load_input_config(s_exe_path.c_str());
    EXPECT_EQ(psx_keybinds_save(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quillmere: " + path.string() +
                       " was written by a newer release (format 2; this release reads 1); it is kept as it is and not "
                       "changed this run, and the default keys are used\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("newer release", err.find("newer release") + 1), std::string::npos) << "said once";
    EXPECT_EQ(psx_keybinds_get_button(1, ROW_CROSS), SDL_SCANCODE_X);
    EXPECT_EQ(read_file(path), ini);
}

// What keybinds.ini and config.ini bind but cannot be: a key name that is none (the row binds
// nothing), a key bound to two hotkeys (the pump's order decides which runs) or to a menu key,
// and a pad key that a hotkey takes. Each is named in one line as the files load.
TEST_F(Input, UnknownAndDoubledKeysAreNamed) {
    const std::string ini = dir_.path() / "keybinds.ini";
    const std::string config = (dir_.path() / "config.ini").string();
    struct Case {
        const char *keybinds, *keymap;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // The defaults bind no key twice that the player did not choose.
        {"", "", {}},
        {"", "[KeyMap]\nScanlines = F6\nSaveStateMenu = F6\n",
         {"host_keymap: F6 is bound to SaveStateMenu and Scanlines; a press runs SaveStateMenu\n"}},
        {"", "[KeyMap]\nDisplayPerf = F1, Alt+F1\nTurbo = Tab\nVolumeUp = Tab\n",
         {"host_keymap: Tab is bound to Turbo and VolumeUp; a press runs both\n",
          "host_keymap: F1 is bound to Game settings and DisplayPerf; a press runs Game settings\n"}},
        {"[player1]\nl3 = F6\n[player2]\nr3 = F7\n", "[KeyMap]\nSaveStateMenu = F8\n",
         {"host_keymap: F8 is bound to Controllers menu and SaveStateMenu; a press runs Controllers menu\n",
          "host_keymap: F6 runs Scanlines and is also l3 of player 1 in keybinds.ini; a press runs Scanlines and "
          "does not reach the pad\n"}},
        {"[player1]\nl3 = Foo\ncross = X, Bar\nsquare = none\n", "",
         {"[Keybinds] " + ini + ": unknown key 'Foo' for l3 of player 1; it binds nothing\n",
          "[Keybinds] " + ini + ": unknown key 'Bar' for cross of player 1; it binds nothing\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keybinds) + c.keymap);
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        write_text(ini, c.keybinds);
        write_text(config, c.keymap);
        testing::internal::CaptureStderr();
        load_input_config(s_exe_path.c_str());
        host_keymap_load(config.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        std::string want;
        for (const std::string &l : c.lines) want += l;
        EXPECT_EQ(err, want);
    }
    EXPECT_EQ(psx_keybinds_get_button(1, ROW_L3), 0);
    host_keymap_load(nullptr);
}

TEST_F(Input, SuppressedKeyStaysOffUntilSeenReleased) {
    keys_[SDL_SCANCODE_X] = 1;
    psx_keybinds_suppress_control(1, SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    u8 host[512];
    psx_keybinds_host_keys(keys_, host);
    EXPECT_EQ(host[SDL_SCANCODE_X], 0);
    keys_[SDL_SCANCODE_X] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, SDL_SCANCODE_X), 0);
    keys_[SDL_SCANCODE_X] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xBFFF);
    // Stick rows never reach the pad word: the arrows press the D-pad and deflect the stick.
    keys_[SDL_SCANCODE_X] = 0;
    keys_[SDL_SCANCODE_LEFT] = keys_[SDL_SCANCODE_UP] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFF6F);
    u8 sticks[4] = {0x80, 0x80, 0x80, 0x80};
    psx_keybinds_sticks(keys_, 1, sticks);
    EXPECT_EQ(sticks[0], 0);
    EXPECT_EQ(sticks[1], 0);
    EXPECT_EQ(sticks[2], 0x80);
}

TEST_F(Input, HotkeyMapFileAndMatching) {
    constexpr unsigned kCtrl = KMOD_LCTRL, kShift = KMOD_LSHIFT, kAlt = KMOD_RALT;
    struct Match {
        unsigned action;
        int keycode, scancode;
        unsigned mods;
        int expect;
    };
    struct Case {
        const char *config;  // null: no file
        std::vector<Match> matches;
        std::vector<std::pair<unsigned, const char *>> labels;
    };
    const Case cases[] = {
        {nullptr,
         {{HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0, 1},
          {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kCtrl, 1},
          {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, kCtrl, 0},
          {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kShift, 0},
          {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, kShift, 0},
          {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kCtrl | kShift, 0},
          {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 1},
          {HOTKEY_TURBO_TOGGLE, SDLK_F9, SDL_SCANCODE_F9, 0, 1},
          {HOTKEY_TURBO_TOGGLE, SDLK_F9, SDL_SCANCODE_F9, kCtrl, 0},
          {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, KMOD_GUI | kCtrl, 1}},
         {{HOTKEY_FULLSCREEN, "Alt+RETURN"}, {HOTKEY_VOLUME_UP, "KEYPAD +"}, {HOTKEY_SAVE_STATE_MENU, "F7"},
          {HOTKEY_REWIND, ""}, {HOTKEY_CAPTURE_MARK, "Ctrl+M"}}},
        {"Fullscreen = F11\n[keymap]\n  Fullscreen = f11\nRewind = None\nSaveStateMenu = None\nBogus = F3\n",
         {{HOTKEY_FULLSCREEN, SDLK_F11, SDL_SCANCODE_F11, 0, 1},
          {HOTKEY_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kCtrl, 0},
          {HOTKEY_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt, 0},
          {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0, 1},
          {HOTKEY_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0, 0}},
         {{HOTKEY_FULLSCREEN, "F11"}, {HOTKEY_SAVE_STATE_MENU, ""}, {HOTKEY_TURBO, "TAB"}}},
        {"[KeyMap]\r\nDisplayPerf = Shift+Ctrl+P, alt+p\r\nScanlines = F6,F6,F6,F6,F6\nTurbo = [\n",
         {{HOTKEY_DISPLAY_PERF, SDLK_p, SDL_SCANCODE_P, kCtrl | kShift, 1},
          {HOTKEY_DISPLAY_PERF, SDLK_p, SDL_SCANCODE_P, kAlt, 1},
          {HOTKEY_DISPLAY_PERF, SDLK_p, SDL_SCANCODE_P, kCtrl, 0},
          {HOTKEY_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0, 0},
          // By keycode or by the physical position: a layout that types "q" elsewhere.
          {HOTKEY_TURBO, SDLK_LEFTBRACKET, 0, 0, 1}},
         {{HOTKEY_DISPLAY_PERF, "Ctrl+Shift+P"}, {HOTKEY_TURBO, "LBRK"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(no file)");
        std::string path;
        if (c.config) {
            path = (dir_.path() / "config.ini").string();
            write_text(path, c.config);
        }
        host_keymap_load(c.config ? path.c_str() : nullptr);
        for (const Match &m : c.matches)
            EXPECT_EQ(host_keymap_match_event(m.action, m.keycode, m.scancode, m.mods), m.expect)
                << "action " << m.action << " key " << m.keycode << " mods " << m.mods;
        for (const auto &[action, label] : c.labels) {
            char buf[32];
            EXPECT_STREQ(host_keymap_label(action, buf, sizeof buf), label) << "action " << action;
        }
    }
    EXPECT_EQ(host_keymap_binding_count(HOTKEY_SCANLINES), 4);
    // A key bound by name Q matches the key that types q and the physical Q position.
    write_text(dir_.path() / "config.ini", "[KeyMap]\nRewind = Q\n");
    host_keymap_load((dir_.path() / "config.ini").string().c_str());
    EXPECT_EQ(host_keymap_match_event(HOTKEY_REWIND, SDLK_q, SDL_SCANCODE_A, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOTKEY_REWIND, SDLK_a, SDL_SCANCODE_Q, 0), 1);
    u8 keys[512] = {};
    keys[SDL_SCANCODE_Q] = 1;
    EXPECT_EQ(host_keymap_down(HOTKEY_REWIND, keys, 0), 1);
    EXPECT_EQ(host_keymap_down(HOTKEY_REWIND, keys, KMOD_LSHIFT), 0);
    char tiny[4];
    host_keymap_load(nullptr);
    EXPECT_STREQ(host_keymap_label(HOTKEY_FULLSCREEN, tiny, sizeof tiny), "Alt");
}

TEST_F(Input, UnknownHotkeyNameIsReported) {
    write_text(dir_.path() / "config.ini", "[KeyMap]\nTurbo = Ctrl+NoSuchKey, Tab\nRewind = NoSuchKey\n");
    ::testing::internal::CaptureStderr();
    host_keymap_load((dir_.path() / "config.ini").string().c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "host_keymap: unknown key 'NoSuchKey'\nhost_keymap: unknown key 'NoSuchKey'\n");
    EXPECT_EQ(host_keymap_binding_count(HOTKEY_TURBO), 1);
    // Only unknown names leave the action unbound; no default returns.
    EXPECT_EQ(host_keymap_binding_count(HOTKEY_REWIND), 0);
    write_text(dir_.path() / "config.ini", "[KeyMap]\nSaveStateMenu = Bogus\n");
    ::testing::internal::CaptureStderr();
    host_keymap_load((dir_.path() / "config.ini").string().c_str());
    ::testing::internal::GetCapturedStderr();
    char buf[16];
    EXPECT_STREQ(host_keymap_label(HOTKEY_SAVE_STATE_MENU, buf, sizeof buf), "");
}

// What stands at config.ini and is not a file gives the default hotkeys and is named: never
// waited on (a FIFO), read without end (a link to /dev/zero), also when it is swapped in after
// start-up looked at the path. Each load runs in a child with a deadline.
TEST_F(Input, AHotkeyFileThatIsNotAFileGivesTheDefaults) {
    host_keymap_load(nullptr);
    const int defaults = host_keymap_binding_count(HOTKEY_FULLSCREEN);
    ASSERT_GT(defaults, 0);
    const std::filesystem::path config = dir_.path() / "config.ini";
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        odd.make(config);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                host_keymap_load(config.c_str());
                return host_keymap_binding_count(HOTKEY_FULLSCREEN);
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "quillmere: '" + config.string() + "' " + odd.what + "; the default hotkeys are used\n");
        EXPECT_EQ(r.exit_code, defaults);
        std::filesystem::remove_all(config);
    }
    write_text(dir_.path() / "real.ini", "[KeyMap]\nRewind = Q\n");
    const qmtest::FlippingPath flipping(config, dir_.path() / "real.ini");
    const qmtest::ChildResult r = qmtest::run_in_child(
        {},
        [&] {
            for (int i = 0; i < 5000; ++i) host_keymap_load(config.c_str());
            std::printf("answered every time\n");
            return 0;
        },
        std::chrono::seconds(60));
    EXPECT_NE(r.output.find("answered every time\n"), std::string::npos) << r.output.substr(0, 400);
}

TEST_F(Input, StickConversionDeadZoneAndFullDeflection) {
    struct Case {
        int x, y, dz, anti;
        int lx, ly;  // expected bytes; -1: within one step of centre
    } const cases[] = {
        {32767, 0, 3277, 0, 0xFF, 0x80},   {-32768, 0, 3277, 0, 0x00, 0x80}, {0, -32768, 3277, 0, 0x80, 0x00},
        {3277, 0, 3277, 0, 0x80, 0x80},    {0, -3277, 3277, 0, 0x80, 0x80},  {3300, 0, 3277, 0, -1, 0x80},
        {-3300, 0, 3277, 0, -1, 0x80},     {20000, 0, 32767, 0, 0x80, 0x80}, {0, 0, 0, 0, 0x80, 0x80},
        {32767, 32767, 3277, 0, 0xDA, 0xDA}, {3300, 0, 3277, 16384, 0xC0, 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti);
        u8 lx = 0, ly = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &lx, &ly);
        if (c.lx < 0) EXPECT_LE(std::abs(lx - 0x80), 1);
        else EXPECT_EQ(lx, c.lx);
        EXPECT_EQ(ly, c.ly);
    }
}

TEST_F(Input, SameGuidPadsFillTheSlotsInOrderAndWheelsAreJogCons) {
    const SDL_JoystickID first = attach(), second = attach();
    g_players[0].kind = g_players[1].kind = 2;
    ASSERT_EQ(refresh_player_devices(), 1);
    EXPECT_EQ(g_players[0].instance, first);
    EXPECT_EQ(g_players[1].instance, second);
    EXPECT_STREQ(g_players[0].guid, g_players[1].guid);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    // A refresh keeps both where they are.
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance, first);
    EXPECT_EQ(g_players[1].instance, second);

    for (const char *name : {"wheel", "Logitech G29 Racing", "logitech g29", "MOZA R5", "Thrustmaster T300RS"})
        EXPECT_EQ(psx_controller_name_is_wheel(name), 1) << name;
    for (const char *name : {"", "Xbox Controller", "G2 pad"}) EXPECT_EQ(psx_controller_name_is_wheel(name), 0) << name;
    EXPECT_EQ(psx_controller_name_is_wheel(nullptr), 0);

    close_controller();
    g_players[1].kind = 0;
    g_players[0].mode = 2;
    const SDL_JoystickID wheel = attach("LOGITECH g29 Racer");
    // The configured GUID picks the wheel over the pads listed before it.
    SDL_GUIDToString(SDL_JoystickGetGUID(hostpads::joystick(hostpads::count() - 1)), g_players[0].guid, sizeof g_players[0].guid);
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance, wheel);
    EXPECT_EQ(g_players[0].wheel, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 2);
    EXPECT_EQ(pad_supports_config[0], 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
}

TEST_F(Input, DigitalModeStickPressesTheDpadAndMappedSticksComposeDigitally) {
    load("");
    attach();
    g_players[0].kind = 2;
    refresh_player_devices();
    axis(0, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    PsxNetPad pad{};
    g_players[0].mode = 2;
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.buttons, 0xFF7F);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.axes[0], 0x80);
    g_players[0].mode = 1;
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.axes[0], 0x00);
    EXPECT_EQ(pad.axes[1], 0x80);

    // ls_up on the D-pad: the left stick is composed from the rows, its axes are not read.
    close_controller();
    load("[mapping]\nls_up = dpup\n");
    refresh_player_devices();
    axis(0, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.axes[0], 0x00);  // x still from leftx- as a digital row
    EXPECT_EQ(pad.axes[1], 0x80);
    button(0, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    ASSERT_EQ(capture_pad_slot_view(0, &pad, false, false), 1);
    EXPECT_EQ(pad.axes[1], 0x00);
    EXPECT_EQ(pad.buttons, 0xFFEF);
}

TEST_F(Input, HostFrameSamplesTheVirtualPadIntoTheSerialPort) {
    load("");
    attach();
    attach();
    g_players[0].kind = g_players[1].kind = 2;
    refresh_player_devices();
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    HostFrameOutcome out{};
    sdl_vblank_present_body(&out);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);

    // A button claimed for a host shortcut presses nothing on slot 0 but still works on slot 1.
    button(1, SDL_CONTROLLER_BUTTON_A, true);
    g_p1_claimed_buttons = 1u << SDL_CONTROLLER_BUTTON_A;
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
    g_p1_claimed_buttons = 0;

    // One offline pad: slot 1 keeps what it had (also for 0 or less).
    for (int count : {1, 0, -3}) {
        g_offline_pad_count = count;
        sio_set_pad_state_slot(1, 0x1234);
        sample_pad_into_sio();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF) << count;
        EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234) << count;
    }
    g_offline_pad_count = 2;
}

// The pad a netplay session would stage for the local player, noted to the start-bisect lines:
// the host's Start and the captured word's Start, with the session's readings absent.
TEST_F(Input, LocalHumanPadCaptureIsNotedToTheStartBisect) {
    load("");
    attach();
    g_players[0].kind = 2;
    g_players[1].kind = 0;
    refresh_player_devices();
    setenv("PSX_START_BISECT", "1", 1);
    psx_start_diag_reset();
    for (const bool held : {true, false}) {
        button(0, SDL_CONTROLLER_BUTTON_START, held);
        PsxNetPad pad{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(capture_local_human_pad(0, &pad), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ((pad.buttons & 0x0008) == 0, held);
        EXPECT_NE(log.find(" mode=offline path=cap wall_ms="), std::string::npos) << log;
        const std::string s = held ? "1" : "0";
        EXPECT_NE(log.find(" sim=0 sdl=" + s + " cap=" + s + " deb=na sio=na latch=0 tip_hold=0 resim=0\n"),
                  std::string::npos)
            << log;
    }
    unsetenv("PSX_START_BISECT");
    psx_start_diag_reset();
}

TEST_F(Input, HoldPadsSwitch) {
    load("");
    attach();
    g_players[1].kind = 2;
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    struct Case {
        const char *value;
        u16 slot0, slot1;
        bool slot1_connected;
        bool refused = false;
    } const cases[] = {{"fffe", 0xFFFE, 0xBFFF, true},
                       {"ffff,bfff", 0xFFFF, 0xBFFF, true},
                       {"zz", 0xFFFF, 0xBFFF, true},
                       // A word past a pad's 16 bits holds nothing, not the pad its low bits make,
                       // and the line says why.
                       {"1fffe", 0xFFFF, 0xBFFF, true, true}, {"fffe,1bfff", 0xFFFF, 0xBFFF, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        platform_env_set("PSX_HOLD_PADS", c.value, 0);
        env_pad_hold_forget();
        sio_init();
        refresh_player_devices();
        testing::internal::CaptureStderr();
        sample_pad_into_sio();
        env_pad_hold_apply();
        const std::string said = testing::internal::GetCapturedStderr();
        const size_t line = said.find(std::string("quillmere: PSX_HOLD_PADS=") + c.value + " ignored (");
        EXPECT_EQ(line, c.refused ? 0 : std::string::npos) << said;
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.slot0);
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.slot1);
        EXPECT_EQ(sio_get_pad_connected(1), c.slot1_connected ? 1 : 0);
    }
    // Two words connect slot 1 even when no player sits there.
    close_controller();
    g_players[1].kind = 0;
    sio_init();
    refresh_player_devices();
    ASSERT_EQ(sio_get_pad_connected(1), 0);
    platform_env_set("PSX_HOLD_PADS", "ffff,bfff", 0);
    env_pad_hold_forget();
    sample_pad_into_sio();
    env_pad_hold_apply();
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
    platform_env_set("PSX_HOLD_PADS", "", 0);
    env_pad_hold_forget();
}

// A self-check replays the pad words it was told of, so each slot's noted word is the one the
// guest reads once the frame's input is in place: the held word where PSX_HOLD_PADS covers the
// slot, for sampled pads and for the mash word alike.
TEST_F(Input, TheSelfCheckIsToldTheWordTheHoldLeaves) {
    load("");
    attach();
    g_players[0].kind = 1;  // the keyboard, nothing pressed
    g_players[1].kind = 2;  // the gamepad, Cross held
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    const struct {
        const char *hold;
        bool mash;
    } cases[] = {{"", false}, {"fffe", false}, {"fffe,7fff", false}, {"", true}, {"fffe", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "hold " << c.hold << (c.mash ? " mash" : " sampled"));
        platform_env_set("PSX_HOLD_PADS", c.hold, 0);
        env_pad_hold_forget();
        sio_init();
        refresh_player_devices();
        inputdbl::g_noted.clear();
        if (c.mash) apply_input_override_to_sio(0xFFEF);
        else sample_pad_into_sio();
        env_pad_hold_apply();
        ASSERT_EQ(inputdbl::g_noted.size(), c.mash ? 1u : 2u);
        for (const auto &[slot, word] : inputdbl::g_noted) EXPECT_EQ(word, sio_get_pad_buttons_slot(slot)) << slot;
    }
    g_players[0].kind = 0;
    platform_env_set("PSX_HOLD_PADS", "", 0);
    env_pad_hold_forget();
}

struct HookScript {
    int guard = 0;
    PsxNetPad captured{0xBFFF, {0x10, 0x20, 0x30, 0x40}, 1, 1};
    int transform = 0;
    PSXModPadOutput result{40, 0x0000, 1, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    PSXModPadFrame frame{};
    PSXModPadOutput initial{};
    int folds = 0, resets = 0;
};
HookScript s_hooks;

int script_guard(void *) { return s_hooks.guard; }
int script_capture(void *, unsigned, PsxNetPad *pad, int guard) {
    *pad = s_hooks.captured;
    if (guard) *pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, s_hooks.captured.type, 1};
    return 1;
}
int script_transform(void *, unsigned, const PSXModPadFrame *frame, const PSXModPadOutput *initial, PSXModPadOutput *out) {
    s_hooks.frame = *frame;
    s_hooks.initial = *initial;
    *out = s_hooks.result;
    return s_hooks.transform;
}
int script_host_pad(void *, unsigned, u16 *buttons, u8 sticks[4]) {
    *buttons = 0xFFFE;
    for (int i = 0; i < 4; ++i) sticks[i] = static_cast<u8>(0x11 * (i + 1));
    return 1;
}
void script_extras(void *, unsigned, u32 *flags, u32 *left, u32 *right) {
    *flags = 7;
    *left = 200;
    *right = 100;
}
void script_fold(void *, int, int, u16, u8 *rx, u8 *) {
    ++s_hooks.folds;
    *rx = 0x99;
}
void script_reset(void *) { ++s_hooks.resets; }

TEST_F(Input, PadPipelineGuardTransformAndMouseFold) {
    const PadExtHooks hooks{nullptr, script_guard,       script_capture, nullptr,   nullptr,       nullptr,
                            script_reset, script_fold, script_extras, script_transform, script_host_pad};
    struct Case {
        const char *what;
        int guard, transform;
        u8 capture_type, result_type;
        PsxNetPad expect;
        u32 frame_lx, frame_buttons, frame_left_trigger;
        int folds, resets;
    } const cases[] = {
        {"guard with a transform: released and centred, the transform's type", 1, 1, 1, 3,
         {0xFFFF, {0x80, 0x00, 0x00, 0x00}, 3, 1}, 0x80, 0xFFFF, 0, 0, 1},
        {"guard with a transform to analogue", 1, 1, 0, 1, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1}, 0x80, 0xFFFF, 0, 0, 1},
        {"no guard, digital pad: the frame sees the host sticks", 0, 0, 0, 1, {0xBFFF, {0x10, 0x20, 0x99, 0x40}, 0, 1},
         0x11, 0xFFFE, 200, 1, 0},
        {"no guard, transform result applies", 0, 1, 1, 2, {0x0000, {0x01, 0x02, 0x99, 0x04}, 2, 1}, 0x10, 0xBFFF, 200, 1, 0},
        {"transform to digital centres the sticks", 0, 1, 1, 0, {0x0000, {0x80, 0x80, 0x99, 0x80}, 0, 1}, 0x10, 0xBFFF, 200,
         1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s_hooks = HookScript{};
        s_hooks.guard = c.guard;
        s_hooks.transform = c.transform;
        s_hooks.captured.type = c.capture_type;
        s_hooks.result.type = c.result_type;
        PsxNetPad pad{};
        ASSERT_EQ(pad_ext_resolve(&hooks, 0, &pad), 1);
        EXPECT_EQ(pad.buttons, c.expect.buttons);
        EXPECT_EQ(pad.type, c.expect.type);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.axes[i], c.expect.axes[i]) << i;
        EXPECT_EQ(s_hooks.frame.lx, c.frame_lx);
        EXPECT_EQ(s_hooks.frame.buttons, c.frame_buttons);
        EXPECT_EQ(s_hooks.frame.left_trigger, c.frame_left_trigger);
        EXPECT_EQ(s_hooks.initial.lx, c.guard ? 0x80u : s_hooks.captured.axes[0]);
        EXPECT_EQ(s_hooks.folds, c.folds);
        EXPECT_EQ(s_hooks.resets, c.resets);
    }
}

TEST_F(Input, MashOverrideSteersTheLeftStickInAnalogueMode) {
    g_players[0].kind = 1;
    struct Case {
        int mode;
        int word;
        u8 lx, ly;
        int type;
    } const cases[] = {{1, 0xFFEF, 0x80, 0x00, 1}, {1, 0xFF5F, 0xFF, 0x80, 1}, {1, 0xFF3F, 0x00, 0xFF, 1},
                       {2, 0xFFEF, 0x80, 0x80, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        g_players[0].mode = c.mode;
        sio_init();
        apply_input_override_to_sio(c.word);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.word);
        u8 sticks[4];
        sio_get_pad_sticks(0, sticks);
        EXPECT_EQ(sticks[0], c.lx);
        EXPECT_EQ(sticks[1], c.ly);
        EXPECT_EQ(sticks[2], 0x80);
    }
}

HostFrameOutcome s_outcome;
void vblank_frame() { sdl_vblank_present_body(&s_outcome); }

TEST_F(Input, GuestReadsCrossThroughTheSerialPortWhileSouthIsHeld) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("pad_read"));
    ASSERT_FALSE(exe.payload.empty());
    load("");
    attach();
    guest_harness::Machine m;
    m.boot();
    g_players[0].kind = 2;
    g_players[0].mode = 2;
    refresh_player_devices();
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    gpu_set_vblank_callback(vblank_frame);
    m.load(exe);
    m.run();
    gpu_set_vblank_callback(nullptr);
    ASSERT_EQ(m.mailbox(1), 0x600DC0DEu);
    EXPECT_EQ(m.mailbox(0), 0xBFFFu);
}

void push_key(SDL_Keycode key, SDL_Scancode sc, Uint16 mod = 0, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    e.key.state = SDL_PRESSED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

struct ExitCalled {
    int status;
};
void throwing_exit(int status) { throw ExitCalled{status}; }
std::vector<int> s_shutdown_steps;

TEST_F(Input, WindowCloseShutsDownAndExitsWithItsOrigin) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (int i = 0; i < 8; ++i)
        QuillmereV4::launcher_set_shutdown_step(i, [] { s_shutdown_steps.push_back(static_cast<int>(s_shutdown_steps.size())); });
    launcher_set_exit(throwing_exit);
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    int status = -1;
    try {
        drain_host_events();
    } catch (const ExitCalled &x) {
        status = x.status;
    }
    launcher_set_exit(nullptr);
    for (int i = 0; i < 8; ++i) QuillmereV4::launcher_set_shutdown_step(i, nullptr);
    // The run's end quits SDL; the tests after this one in the same process need it back.
    SetUpTestSuite();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s_shutdown_steps.size(), 8u);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
}

TEST_F(Input, FixedMenuKeysAndTheInputGuard) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    host_keymap_load(nullptr);
    host_hotkey_actions_reset();
    kestrix_port.path = dir_.path() / "kestrix-port.ini";
    g_video_scale = 3;
    const std::string settings = kestrix_port.path.string();

    // F9: the diagnostics notice, never the TurboToggle default (F9 without modifiers).
    const u32 before = static_cast<u32>(SDL_GetTicks64());
    push_key(SDLK_F9, SDL_SCANCODE_F9);
    drain_host_events();
    const u32 after = static_cast<u32>(SDL_GetTicks64());
    ASSERT_EQ(inputdbl::g_notices.size(), 1u);
    const std::string prefix = "Native port diagnostics\nWindow: 0 x 0\nRenderer: Software fallback\nInternal scale: 3x\n"
                               "Settings: " + settings + "\nSDL: ";
    EXPECT_EQ(inputdbl::g_notices[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(g_manual_turbo_latched, 0);
    EXPECT_TRUE(inputdbl::g_toasts.empty());
    EXPECT_GE(g_savestate_input_guard_min_until, before + 90);
    EXPECT_LE(g_savestate_input_guard_min_until, after + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
    EXPECT_EQ(freeze_heartbeat_paused(), 0);
    EXPECT_EQ(savestate_input_guard_active(), 1);

    struct Case {
        SDL_Keycode key;
        SDL_Scancode sc;
        Uint16 mod;
        Uint8 repeat;
        int answer;
        std::vector<std::string> dialogs, notices, menus;
    };
    const std::string game_settings =
        "Game settings|F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\nF9: Diagnostics\n"
        "F5: Cheat status\nChanges are saved separately for this game.";
    const Case cases[] = {
        {SDLK_F1, SDL_SCANCODE_F1, KMOD_LSHIFT, 0, -1, {game_settings}, {}, {}},
        {SDLK_F1, SDL_SCANCODE_F1, KMOD_LCTRL, 0, -1, {}, {}, {}},
        {SDLK_F1, SDL_SCANCODE_F1, 0, 1, -1, {}, {}, {}},
        {SDLK_F1, SDL_SCANCODE_F1, 0, 0, 0, {game_settings}, {}, {"display"}},
        {SDLK_F1, SDL_SCANCODE_F1, 0, 0, 1, {game_settings}, {}, {"controller"}},
        {SDLK_F1, SDL_SCANCODE_F1, 0, 0, 2, {game_settings}, {"Settings file:\n" + settings}, {}},
        {SDLK_F5, SDL_SCANCODE_F5, 0, 0, -1, {},
         {"Cheats are not implemented in this build.\nThis menu does not apply cheat codes."}, {}},
        {SDLK_F2, SDL_SCANCODE_F2, KMOD_NUM, 0, -1, {}, {}, {"display"}},
        {SDLK_F8, SDL_SCANCODE_F8, 0, 0, -1, {}, {}, {"controller"}},
        {SDLK_F8, SDL_SCANCODE_F8, KMOD_RALT, 0, -1, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " mod " << c.mod << " repeat " << int(c.repeat));
        inputdbl::clear();
        inputdbl::g_dialog_answer = c.answer;
        push_key(c.key, c.sc, c.mod, c.repeat);
        drain_host_events();
        EXPECT_EQ(inputdbl::g_dialogs, c.dialogs);
        EXPECT_EQ(inputdbl::g_notices, c.notices);
        EXPECT_EQ(inputdbl::g_menus, c.menus);
    }
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
}

TEST_F(Input, HeldKeysRepeatVolumeButToggleOnce) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    host_keymap_load(nullptr);
    host_hotkey_actions_reset();
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 1);
    push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 1);
    push_key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, 1);
    push_key(SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL);
    push_key(SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, 1);
    push_key(SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL, 1);
    push_key(SDLK_f, SDL_SCANCODE_F, 0, 1);  // a repeated DisplayPerf does nothing
    push_key(SDLK_F6, SDL_SCANCODE_F6);
    push_key(SDLK_m, SDL_SCANCODE_M, KMOD_RCTRL);
    drain_host_events();
    EXPECT_EQ(inputdbl::g_volume, (std::vector<int>{5, 5, 5, -5}));
    // No window here, so the one toggle reports its failure.
    EXPECT_EQ(inputdbl::g_toasts, (std::vector<std::string>{"Fullscreen change failed", "Scanlines on",
                                                             "Capture mark needs a debug-tools build"}));

    // Ctrl+C reinserts the disc with its own debug line, on repeats too.
    inputdbl::clear();
    push_key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
    push_key(SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL, 1);
    ::testing::internal::CaptureStdout();
    drain_host_events();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n";
    EXPECT_EQ(line.size(), 39u);
    EXPECT_EQ(out, line + line);
    EXPECT_EQ(inputdbl::g_toasts, (std::vector<std::string>{"CD reinsert", "CD reinsert"}));

    // F7 opens the save-state menu, a second press closes it; F using DisplayPerf flips the readout.
    inputdbl::clear();
    push_key(SDLK_F7, SDL_SCANCODE_F7);
    drain_host_events();
    EXPECT_TRUE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_open_key, SDLK_F7);
    push_key(SDLK_F7, SDL_SCANCODE_F7);
    push_key(SDLK_f, SDL_SCANCODE_F);
    drain_host_events();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(inputdbl::g_toasts, (std::vector<std::string>{"Save states closed", "FPS readout on"}));
}

// A key press that completes a hotkey is the hotkey's: Return pressed with Alt held (Alt+Return,
// the full-screen key) leaves pad 1's Start up until Return is released; Return held as Start
// stays Start when Alt joins it (its repeats are no new press); a key bound to the held fast
// forward does not press the pad either.
TEST_F(Input, AKeyThatCompletesAHotkeyIsNotThePads) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    host_keymap_load(nullptr);
    host_hotkey_actions_reset();
    keys_[SDL_SCANCODE_RETURN] = 1;
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    drain_host_events();
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    keys_[SDL_SCANCODE_RETURN] = 0;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    keys_[SDL_SCANCODE_RETURN] = 1;
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
    drain_host_events();
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFF7);
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, 1);
    drain_host_events();
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFF7);
    keys_[SDL_SCANCODE_RETURN] = 0;

    psx_keybinds_set_button(1, ROW_CROSS, SDL_SCANCODE_TAB);
    keys_[SDL_SCANCODE_TAB] = 1;
    push_key(SDLK_TAB, SDL_SCANCODE_TAB);
    drain_host_events();
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
    u8 host[512];
    psx_keybinds_host_keys(keys_, host);
    EXPECT_EQ(host[SDL_SCANCODE_TAB], 1) << "the fast forward still sees its key";
    keys_[SDL_SCANCODE_TAB] = 0;
}

// Presses of the full-screen key that arrive while a switch waits on the window system make one
// more switch after it, not one each (each would hold the game as long again); a press after
// that switch switches once more.
TEST_F(Input, FullScreenPressesDuringASwitchMakeOneMore) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    host_keymap_load(nullptr);
    host_hotkey_actions_reset();
    psx_window_fullscreen_reset(&s_window_fullscreen);
    std::vector<int> modes;
    inputdbl::g_window_switch = [&](PsxWindowFullscreen *st, int mode) {
        modes.push_back(mode);
        // The first switch takes a while, and three more presses come meanwhile.
        if (modes.size() == 1)
            for (int i = 0; i < 3; ++i) push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
        SDL_Delay(20);
        st->mode = mode;
        return 0;
    };
    SDL_Delay(2);
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    // Two frames' pumps: the presses that came during the switch may wait for the next one.
    drain_host_events();
    drain_host_events();
    EXPECT_EQ(modes, (std::vector<int>{1, 0}));
    EXPECT_EQ(inputdbl::g_toasts, (std::vector<std::string>{"Fullscreen", "Windowed"}));
    SDL_Delay(2);
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    drain_host_events();
    EXPECT_EQ(modes, (std::vector<int>{1, 0, 1}));
    inputdbl::g_window_switch = nullptr;
    psx_window_fullscreen_reset(&s_window_fullscreen);
}

TEST_F(Input, RemovingAnUnheldGamepadKeepsBothSlots) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const SDL_JoystickID a = attach(), b = attach(), c = attach();
    g_players[0].kind = g_players[1].kind = 2;
    refresh_player_devices();
    SDL_GameController *held0 = g_players[0].gamepad, *held1 = g_players[1].gamepad;
    SDL_Event e{};
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    e.cdevice.which = c;
    SDL_PushEvent(&e);
    drain_host_events();
    EXPECT_EQ(g_players[0].instance, a);
    EXPECT_EQ(g_players[1].instance, b);
    EXPECT_EQ(g_players[0].gamepad, held0);
    EXPECT_EQ(g_players[1].gamepad, held1);
    // A device added is offered to a slot still waiting for one.
    close_controller();
    g_players[1].kind = 0;
    e.type = SDL_CONTROLLERDEVICEADDED;
    e.cdevice.which = 0;
    SDL_PushEvent(&e);
    drain_host_events();
    EXPECT_EQ(g_players[0].instance, a);
}

TEST_F(Input, GamepadShortcutCodes) {
    attach();
    g_players[0].kind = 2;
    refresh_player_devices();
    struct Case {
        int index, code;
        u32 allowed;
        int rewind;
        std::vector<int> held;
        int axis_value;  // on the axis the code reads, or on left X
        int expect;
    };
    const int back = SDL_CONTROLLER_BUTTON_BACK;
    const Case cases[] = {
        {1, 1, 0, 0, {0}, 0, 0},
        {1, 1, 0, 0, {0, back}, 0, 1},
        {1, 26, 0, 0, {back, 25}, 0, 0},  // SDL2 has no buttons 21..25: never pressed
        {1, 15, 0, 0, {back, 14}, 0, 1},
        {1, 27, 0xF, 0, {back, 0, 1, 2, 3}, 0, 0},
        {1, 99, 0xF, 0, {back, 0, 1, 2, 3}, 0, 0},
        {1, 101, 0, 0, {back}, 16001, 1},
        {1, 101, 0, 0, {back}, 16000, 0},
        {1, 101, 0, 0, {}, 32767, 0},
        {1, 100, 0, 0, {back}, -16001, 1},
        {1, 100, 0, 0, {back}, -16000, 0},
        {1, 111, 0, 0, {back}, 32767, 1},
        {1, 112, 0xF, 0, {back, 0}, 32767, 0},
        {1, 1000, 0xF, 0, {back, 0}, 0, 0},
        {3, 1004, 0, 0, {2}, 0, 0},
        {3, 1004, 0, 0, {2, back}, 0, 1},
        {3, 1004, 1u << 3, 0, {2}, 0, 1},
        {3, 1012, 0, 0, {2, 3}, 0, 1},
        {3, 1012, 0, 0, {2}, 0, 0},
        {3, 1000 + (1 << 26) + 4, 0xF, 0, {2, back}, 0, 0},
        {0, 1004, 1, 0, {2}, 0, 0},
        {0, 1004, 1, 1, {2}, 0, 1},
        {2, 0, 0xF, 1, {back, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " code " << c.code << " allowed " << c.allowed);
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) button(0, b, false);
        for (int b : c.held)
            if (b < SDL_CONTROLLER_BUTTON_MAX) button(0, b, true);
        const int ax = c.code >= 100 && c.code <= 111 ? (c.code - 100) / 2 : 0;
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) axis(0, a, a == ax ? c.axis_value : 0);
        g_direct_shortcut_allowed = c.allowed;
        g_rewind_enabled = c.rewind;
        EXPECT_EQ(hotkey_shortcut_down(c.index, c.code), c.expect);
    }
    g_direct_shortcut_allowed = 0;
    g_rewind_enabled = 0;
    close_controller();
    EXPECT_EQ(hotkey_shortcut_down(1, 1), 0);
}

TEST_F(Input, LatchedFastForwardMultiplierText) {
    struct Case {
        const char *value;
        const char *toast;
    } const cases[] = {{"0", "Fast forward: max (locked)"}, {"max", "Fast forward: max (locked)"},
                       {"1", "Fast forward: 4x (locked)"},  {"17", "Fast forward: 4x (locked)"},
                       {"16", "Fast forward: 16x (locked)"}, {"", "Fast forward: 4x (locked)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        inputdbl::clear();
        host_hotkey_actions_reset();
        platform_env_set("PSX_FAST_FORWARD_SPEED", c.value, 0);
        fast_forward_toggle_flip();
        EXPECT_EQ(g_manual_turbo_latched, 1);
        fast_forward_toggle_flip();
        EXPECT_EQ(g_manual_turbo_latched, 0);
        EXPECT_EQ(inputdbl::g_toasts, (std::vector<std::string>{c.toast, "Fast forward: off"}));
    }
    host_hotkey_actions_reset();
}

TEST_F(Input, PortIniPlayerKeysAndGuidMaps) {
    load("");
    g_players[0].kind = 1;
    kestrix_port.values = {{"player0.kind", "2"},      {"player0.guid", "abc"},   {"player0.deadzone", "12000"},
                           {"player0.mode", "2"},      {"player1.mode", "7"},     {"player1.deadzone", "99999"},
                           {"map.abc.cross", "y, b"}, {"map.abc.bogus", "x"},   {"map.nodot", "x"}};
    EXPECT_EQ(kestrix_apply_players(), 1);
    kestrix_port.values.clear();
    EXPECT_EQ(g_players[0].kind, 2);
    EXPECT_STREQ(g_players[0].guid, "abc");
    EXPECT_EQ(g_players[0].deadzone, 12000);
    EXPECT_EQ(g_players[0].mode, 2);
    EXPECT_EQ(g_players[1].kind, 0);
    EXPECT_EQ(g_players[1].mode, 1);
    EXPECT_EQ(g_players[1].deadzone, 3277);
    ASSERT_TRUE(controller_maps_by_guid.count("abc"));
    EXPECT_EQ(sources_of(controller_maps_by_guid.at("abc")[ROW_CROSS]), (Sources{{SOURCE_BUTTON, 3}, {SOURCE_BUTTON, 1}}));
    EXPECT_EQ(sources_of(controller_maps_by_guid.at("abc")[ROW_CIRCLE]), (Sources{{SOURCE_BUTTON, 1}}));
    EXPECT_EQ(controller_maps_by_guid.size(), 1u);
}

// Start-up sets each player's pad mode from the settings before it applies the port settings:
// a port file without a mode key keeps that mode (as a missing dead zone keeps the dead zone),
// so a player's digital choice in settings.toml is not turned back to analogue.
TEST_F(Input, APortFileWithoutAModeKeepsTheModeTheSettingsChose) {
    load("");
    g_players[0].mode = 2;
    g_players[1].mode = 1;
    kestrix_port.values = {{"player1.deadzone", "100"}};
    kestrix_apply_players();
    kestrix_port.values.clear();
    EXPECT_EQ(g_players[0].mode, 2);
    EXPECT_EQ(g_players[1].mode, 1);
    g_players[0].mode = 1;
}

}  // namespace
