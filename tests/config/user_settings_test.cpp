/*
 * Tests how settings.toml is loaded and saved, and how one [controller] boolean is edited in
 * game.toml as text. Load tests write TOML into a temporary directory and inspect the record from
 * load_user_settings, where a has_ flag tells a value taken from the file from a default. Save
 * tests go from a record to exact bytes, and some load the result again to show that both
 * directions agree. Tests that capture messages, could block or must give up privileges run in a
 * child process and are judged by its output or exit code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include <toml.hpp>

#include "config/toml_input.h"
#include "config/user_settings.h"
#include "odd_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

// The text is handed on as bytes with its full length, so CR LF and bytes outside UTF-8 are not
// altered on the way.
void write_text(const fs::path &p, const std::string &text) {
    qmtest::write_file(p, std::vector<unsigned char>(text.begin(), text.end()));
}

// Binary mode keeps line endings, so comparisons are byte for byte. A file that cannot be opened
// gives an empty string, just as an empty file does.
std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// googletest builds a new fixture for each test, so a test starts with its own directory and no
// settings.toml. read() and written() share one path: written() replaces what read() put there,
// and a later load_user_settings(file()) sees the saved text.
class Settings : public testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "settings.toml"; }
    UserSettings read(const std::string &text) {
        write_text(file(), text);
        return load_user_settings(file());
    }
    // EXPECT_TRUE does not leave the function, so after a failed save this still returns whatever
    // the file holds.
    std::string written(const UserSettings &s) {
        EXPECT_TRUE(save_user_settings(file(), s));
        return read_text(file());
    }
    qmtest::TempDir tmp_;
};

// The two comment lines and the [video] and [audio] headers are written even for a record with no
// flags set. Other tables appear once they have a line to hold.
const char *const k_minimum =
    "# quillmere user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n"
    "[video]\n"
    "\n"
    "[audio]\n";

}  // namespace

TEST_F(Settings, FileLevelOutcomes) {
    // Missing and empty files both give the defaults, which write as the bare minimum.
    UserSettings s = load_user_settings(file());
    EXPECT_FALSE(s.parse_failed);
    // Saving the record looks at many flags at once: one set by mistake, such as has_renderer,
    // would show up as an extra line.
    EXPECT_EQ(written(s), k_minimum);
    s = read("");
    EXPECT_FALSE(s.parse_failed);
    EXPECT_EQ(written(s), k_minimum);
    EXPECT_FALSE(load_user_settings(fs::path()).parse_failed);

    // A syntax error late in the file discards the valid lines before it.
    s = read("[video]\nrenderer = \"software\"\n[audio]\nfrequency = 48000\nbroken = = 1\n");
    EXPECT_TRUE(s.parse_failed);
    EXPECT_FALSE(s.has_renderer);
    // The file said "software", which is stored as 0, so this 1 is the default: a failed parse
    // leaves no half-filled record.
    EXPECT_EQ(s.renderer, 1);
    EXPECT_FALSE(s.has_frequency);

    // A directory cannot be read as a file.
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_TRUE(load_user_settings(file()).parse_failed);
}

// What stands at the path but is not a file to read is named, not taken for a file with a
// syntax error (which the launcher would set aside); a file that parsed or failed to parse has no
// such reason. Each read runs in a child with a deadline: a FIFO would otherwise hold it.
TEST_F(Settings, WhatIsNotAFileIsNamedNotTakenForBrokenToml) {
    // The cases pick entries of kOddFiles by position, so a change of order there has to be
    // matched by the flags here. The dangling link at position 3 is no parse failure, like a
    // missing file, yet read_failure still says what stands at the path.
    const struct {
        const qmtest::OddFile &odd;
        bool parse_failed;
    } cases[] = {
        {qmtest::kOddFiles[0], true},
        {qmtest::kOddFiles[1], true},
        {qmtest::kOddFiles[2], true},
        {qmtest::kOddFiles[3], false},  // nothing is behind the link: no file to call unreadable
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.odd.name);
        // The cases share one path, so the previous object must go before the next is made.
        fs::remove_all(file());
        c.odd.make(file());
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                const UserSettings s = load_user_settings(file());
                std::printf("%d %s\n", s.parse_failed ? 1 : 0, s.read_failure.c_str());
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, std::string(c.parse_failed ? "1" : "0") + " '" + file().string() + "' " + c.odd.what + "\n");
    }
    fs::remove_all(file());
    // Too large to be settings: named with its size, not parsed.
    write_text(file(), "");
    // resize_file needs an existing file, hence the empty write before it. Growing the file fills
    // it with zero bytes to one past the limit, the smallest size that must be refused.
    fs::resize_file(file(), cfg::kTomlMaxFileBytes + 1);
    const UserSettings big = load_user_settings(file());
    EXPECT_TRUE(big.parse_failed);
    EXPECT_EQ(big.read_failure, "'" + file().string() + "' is " + std::to_string(cfg::kTomlMaxFileBytes + 1) +
                                    " bytes, over the limit of " + std::to_string(cfg::kTomlMaxFileBytes));
    // An empty read_failure is what separates text that was read, broken or not, from a path that
    // could not be read.
    EXPECT_TRUE(read("a = = 1\n").read_failure.empty());
    EXPECT_TRUE(read("[video]\n").read_failure.empty());
}

TEST_F(Settings, TableNameBoundToPlainValueIsSkipped) {
    // The plain values must come before [audio], or TOML would make them keys of that table. A
    // name that should be a table but holds a number or string loses just its own settings, and
    // the file still counts as parsed.
    const UserSettings s = read("video = 3\ncontroller = \"x\"\n[audio]\nfrequency = 32000\n");
    EXPECT_FALSE(s.parse_failed);
    EXPECT_TRUE(s.has_frequency);
    EXPECT_EQ(s.frequency, 32000);
}

TEST_F(Settings, WrongTypeSkipsOnlyThatKey) {
    // Nothing is converted here: the string "2" is no integer for supersampling and the integer 1
    // is no boolean for antialiasing. Both keep their defaults with the flag off, while the keys
    // between and after them are still read.
    const UserSettings s = read("[video]\nsupersampling = \"2\"\nwindow_width = 1920\nantialiasing = 1\nfast_boot = true\n");
    EXPECT_FALSE(s.has_supersampling);
    EXPECT_EQ(s.supersampling, 1);
    EXPECT_TRUE(s.has_window_width);
    EXPECT_EQ(s.window_width, 1920);
    EXPECT_FALSE(s.has_antialiasing);
    EXPECT_TRUE(s.has_fast_boot);
}

TEST_F(Settings, ValueAcceptanceAndMapping) {
    using Get = std::function<std::pair<bool, double>(const UserSettings &)>;
    // Each getter reduces one setting to its flag and a double, so a single table can hold
    // integers, booleans, floats and derived values. The integers used, up to 2147483647, are
    // exact as doubles.
    const Get renderer = [](const UserSettings &s) { return std::pair{s.has_renderer, double(s.renderer)}; };
    const Get ir = [](const UserSettings &s) { return std::pair{s.has_internal_resolution, double(s.internal_resolution)}; };
    const Get dyn_min = [](const UserSettings &s) {
        return std::pair{s.has_dynamic_resolution_min, double(s.dynamic_resolution_min)};
    };
    const Get fullscreen = [](const UserSettings &s) { return std::pair{s.has_fullscreen, double(s.fullscreen)}; };
    const Get fi_fps = [](const UserSettings &s) {
        return std::pair{s.has_frame_interpolation_fps, double(s.frame_interpolation_fps)};
    };
    const Get depth = [](const UserSettings &s) { return std::pair{s.has_rewind_depth, double(s.rewind_depth)}; };
    const Get interval = [](const UserSettings &s) { return std::pair{s.has_rewind_interval, double(s.rewind_interval)}; };
    const Get freq = [](const UserSettings &s) { return std::pair{s.has_frequency, double(s.frequency)}; };
    const Get strength = [](const UserSettings &s) { return std::pair{s.has_scanline_strength, s.scanline_strength}; };
    const Get vsync = [](const UserSettings &s) { return std::pair{s.has_vsync, double(s.vsync)}; };
    const Get tex = [](const UserSettings &s) { return std::pair{s.has_texture_filtering, double(s.texture_filtering)}; };
    const Get pad = [](const UserSettings &s) { return std::pair{s.has_rewind_pad, double(s.rewind_pad)}; };
    const Get selected = [](const UserSettings &s) { return std::pair{s.has_disc_selected, double(s.disc_selected)}; };
    // The value is whether the path is empty, so an expected 1 means that no path was stored.
    const Get disc = [](const UserSettings &s) { return std::pair{s.has_disc_path, double(s.disc_path.empty())}; };
    const Get late = [](const UserSettings &s) { return std::pair{s.has_cadenzo_extra_late, double(s.cadenzo_extra_late)}; };
    const Get early = [](const UserSettings &s) {
        return std::pair{s.has_cadenzo_extra_early, double(s.cadenzo_extra_early)};
    };
    // Packs both numbers into one: 16:9 becomes 16 * 100 + 9 = 1609, and the 403 expected after
    // the refused 5:4 is the default 4:3.
    const Get aspect = [](const UserSettings &s) {
        return std::pair{s.has_aspect_ratio, double(s.aspect_num * 100 + s.aspect_den)};
    };
    const Get width = [](const UserSettings &s) { return std::pair{s.has_window_width, double(s.window_width)}; };

    struct Case {
        const char *text;
        const Get *get;
        bool has;
        double value;
    };
    // A refused value leaves the flag off and the default in place: window_width = 639 stays 1280.
    // Other values are accepted but changed: scanline_strength = 2 is cut to 1.0, fullscreen = 7
    // becomes 0 and selected = 0 becomes 1. The rewind numbers move to a nearby step, and a tie
    // goes down: 75, halfway between 50 and 100, gives 50, while 76 gives 100. internal_resolution
    // = 1 is refused as a number although the name "native" stores that same 1.
    const Case cases[] = {
        {"[video]\nrenderer = \"OpenGL\"", &renderer, false, 1},
        {"[video]\nrenderer = \"software\"", &renderer, true, 0},
        {"[video]\ninternal_resolution = 1", &ir, false, 0},
        {"[video]\ninternal_resolution = \"native\"", &ir, true, 1},
        {"[video]\ninternal_resolution = \"1440\"", &ir, true, 1440},
        {"[video]\ninternal_resolution = 8640", &ir, true, 8640},
        {"[video]\ninternal_resolution = 8641", &ir, false, 0},
        {"[video]\ndynamic_resolution_min = \"Display\"", &dyn_min, true, -1},
        {"[video]\nfullscreen = 7", &fullscreen, true, 0},
        {"[video]\nfullscreen = 2", &fullscreen, true, 2},
        {"[video]\nframe_interpolation_fps = 60", &fi_fps, false, 0},
        {"[video]\nframe_interpolation_fps = 0", &fi_fps, true, 0},
        {"[video]\nframe_interpolation_fps = 120", &fi_fps, true, 120},
        {"[video]\nrewind_depth = 75", &depth, true, 50},
        {"[video]\nrewind_depth = 76", &depth, true, 100},
        {"[video]\nrewind_depth = 125", &depth, true, 100},
        {"[video]\nrewind_interval = 100", &interval, true, 15},
        {"[video]\nrewind_interval = 6", &interval, true, 4},
        {"[video]\nrewind_interval = 10", &interval, true, 8},
        {"[video]\nscanline_strength = 2", &strength, true, 1.0},
        {"[video]\nscanline_strength = -0.5", &strength, true, 0.0},
        {"[video]\nscanline_strength = 0.25", &strength, true, 0.25},
        {"[video]\nvsync = \"adaptive\"", &vsync, true, -1},
        {"[video]\nvsync = \"off\"", &vsync, true, 0},
        {"[video]\nvsync = \"On\"", &vsync, false, 1},
        {"[video]\ntexture_filtering = \"xbr\"", &tex, true, 3},
        {"[video]\ntexture_filtering = \"sharp\"", &tex, false, 0},
        {"[video]\naspect_ratio = \"16:9\"", &aspect, true, 1609},
        {"[video]\naspect_ratio = \"5:4\"", &aspect, false, 403},
        {"[video]\nwindow_width = 639", &width, false, 1280},
        {"[audio]\nfrequency = 22050", &freq, false, 44100},
        {"[audio]\nfrequency = 32040", &freq, true, 32040},
        {"[hotkeys]\nrewind_pad = -1", &pad, false, 1272},
        {"[hotkeys]\nrewind_pad = 2098151", &pad, true, 2098151},
        {"[hotkeys]\nrewind_pad = 2098152", &pad, false, 1272},
        {"[disc]\nselected = 0", &selected, true, 1},
        {"[disc]\nselected = 3", &selected, true, 3},
        {"[disc]\npath = \"\"", &disc, false, 1},
        {"[cadenzo_timing]\nextra_late = 61", &late, false, 0},
        {"[cadenzo_timing]\nextra_late = 60", &late, true, 60},
        {"[cadenzo_timing]\nextra_early = -1", &early, false, 0},
        // A 32-bit key refuses a number past 32 bits rather than reading its low 32 bits (here
        // 1, 0, 90, 200, 1 and 3); the range's own ends are still numbers of the key.
        {"[video]\nfullscreen = 4294967297", &fullscreen, false, 0},
        {"[video]\nfullscreen = -4294967295", &fullscreen, false, 0},
        {"[video]\nframe_interpolation_fps = 4294967296", &fi_fps, false, 0},
        {"[video]\nframe_interpolation_fps = 4294967386", &fi_fps, false, 0},
        {"[video]\nframe_interpolation_fps = 2147483647", &fi_fps, true, 2147483647},
        {"[video]\nrewind_depth = 4294967496", &depth, false, 50},
        {"[video]\nrewind_interval = 4294967297", &interval, false, 15},
        {"[disc]\nselected = 4294967299", &selected, false, 1},
        {"[disc]\nselected = -2147483648", &selected, true, 1},
        // A text holding a NUL is not the number before it.
        {"[video]\ninternal_resolution = \"1080\\u0000junk\"", &ir, false, 0},
        {"[video]\ndynamic_resolution_min = \"4k\\u0000\"", &dyn_min, false, 720},
    };
    for (const Case &c : cases) {
        const UserSettings s = read(c.text);
        // A text that fails to parse also leaves the flag off and the default in place, so without
        // this stop a typing mistake in a row that expects a refusal would go unnoticed.
        ASSERT_FALSE(s.parse_failed) << c.text;
        const auto [has, value] = (*c.get)(s);
        EXPECT_EQ(has, c.has) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

TEST_F(Settings, ControllerModesAndDeadZones) {
    const UserSettings s = read(
        "[controller]\n"
        "p1_device = \"gamepad0\"\n"
        "p2_analog = false\np2_mode = \"analog\"\n"
        "p3_mode = \"joystick\"\n"
        "p4_analog = false\n"
        "p5_mode = \"HYBRID\"\n"
        "p1_deadzone = 100\n"
        "deadzone = 5000\n"
        "multitap = false\n");
    EXPECT_TRUE(s.has_pad_device[0]);
    EXPECT_EQ(s.pad_device[0], "gamepad0");
    EXPECT_FALSE(s.has_pad_device[1]);
    EXPECT_EQ(s.pad_device[1], "none");
    EXPECT_FALSE(s.has_pad_mode[0]);
    // Mode 1 is analog and 2 is digital; index 0 is player 1. Player 2 has both keys, and p2_mode
    // wins over p2_analog = false. The names joystick and HYBRID both give 1. Player 4 has just
    // p4_analog = false, which gives 2. Player 1 names no mode, so its flag is off and the loop
    // starts at index 1.
    const int modes[] = {1, 1, 1, 2, 1};
    for (int p = 1; p < 5; ++p) {
        EXPECT_TRUE(s.has_pad_mode[p]) << p;
        EXPECT_EQ(s.pad_mode[p], modes[p]) << p;
    }
    // p1_deadzone = 100 stands although the shared deadzone = 5000 follows it in the table. The
    // shared value fills the other four players and flags them as if they had lines of their own.
    EXPECT_EQ(s.pad_deadzone[0], 100);
    for (int p = 0; p < 5; ++p) {
        EXPECT_TRUE(s.has_pad_deadzone[p]) << p;
        if (p != 0) {
            EXPECT_EQ(s.pad_deadzone[p], 5000) << p;
        }
    }
    EXPECT_TRUE(s.has_deadzone);
    EXPECT_EQ(s.deadzone, 5000);
    EXPECT_TRUE(s.has_multitap);
    EXPECT_FALSE(s.multitap);

    // A refused shared dead zone flags nobody.
    const UserSettings t = read("[controller]\ndeadzone = 40000\n");
    EXPECT_FALSE(t.has_deadzone);
    for (bool f : t.has_pad_deadzone) EXPECT_FALSE(f);
}

TEST_F(Settings, StringsPathsAndCadenzoMode) {
    const UserSettings s = read(
        "[cadenzo_timing]\nmode = \"PermISSive\"\n"
        "[netplay]\nplayer_name = \"\"\nlobby_url = \"tcp://x\"\n"
        "[memcard]\ndir = \"cards\"\ncard2 = \"\"\nenable2 = false\n"
        "[localization]\nlanguage = \"de\"\n");
    // Mode names are matched without regard to case and stored in lower case; an unknown name such
    // as "hard" is refused. An empty player_name or card2 counts as not set, and the relative
    // memcard dir is stored as written, not joined to the settings folder.
    EXPECT_TRUE(s.has_cadenzo_mode);
    EXPECT_EQ(s.cadenzo_mode, "permissive");
    EXPECT_FALSE(s.has_player_name);
    EXPECT_EQ(s.lobby_url, "tcp://x");
    EXPECT_EQ(s.memcard_dir, fs::path("cards"));
    EXPECT_FALSE(s.has_card2);
    EXPECT_TRUE(s.has_enable2);
    EXPECT_FALSE(s.enable2);
    EXPECT_EQ(s.language, "de");
    EXPECT_FALSE(read("[cadenzo_timing]\nmode = \"hard\"\n").has_cadenzo_mode);

    // A path holding a NUL would open the file named by the text before it: ignored.
    const UserSettings nul = read(
        "[bios]\npath = \"bios.bin\\u0000x\"\n[disc]\npath = \"\\u0000\"\n"
        "[memcard]\ndir = \"c\\u0000\"\ncard1 = \"a\\u0000b\"\ncard2 = \"ok.mcd\"\n");
    EXPECT_FALSE(nul.has_bios_path);
    EXPECT_FALSE(nul.has_disc_path);
    EXPECT_FALSE(nul.has_memcard_dir);
    EXPECT_FALSE(nul.has_card1);
    // The check is per key: dir and card1 are dropped, while card2 in the same table is kept.
    EXPECT_TRUE(nul.has_card2);
    EXPECT_EQ(nul.card2, fs::path("ok.mcd"));
}

TEST_F(Settings, FullRecordGoldenAndRoundTrip) {
    // Some flags below are set with no value beside them, as for perspective_texturing,
    // low_latency_input and save_state_menu_pad. Their golden lines hold the defaults of
    // UserSettings, so changing such a default means changing the expected text too.
    UserSettings s;
    const fs::path outside = "/elsewhere/cards/c1.mcd";
    s.has_renderer = true, s.renderer = 0;
    s.has_supersampling = true, s.supersampling = 2;
    s.has_internal_resolution = true, s.internal_resolution = 2160;
    s.has_dynamic_resolution = true, s.dynamic_resolution = true;
    s.has_dynamic_resolution_min = true, s.dynamic_resolution_min = 900;
    s.has_window_width = true, s.window_width = 1920;
    s.has_antialiasing = true, s.antialiasing = false;
    // Settings held as numbers are written as names: texture_filtering 2 gives "bilinear",
    // fmv_filter 9 gives "bicubic", crt_filter 7 gives "raw" and vsync 2 gives "vrr".
    s.has_texture_filtering = true, s.texture_filtering = 2;
    s.has_fmv_filter = true, s.fmv_filter = 9;
    s.has_geometry_correction = true, s.geometry_correction = true;
    s.has_perspective_texturing = true;
    s.has_crt_filter = true, s.crt_filter = 7;
    s.has_scanlines = true, s.scanlines = true;
    s.has_scanline_strength = true, s.scanline_strength = 0.25;
    s.has_fov_scale = true, s.fov_scale = 1.0;
    s.has_auto_skip_fmv = true;
    // Flagged and true, yet the golden text has no line for it: the writer leaves turbo_loads out,
    // and the record read back has its flag off.
    s.has_turbo_loads = true, s.turbo_loads = true;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true;
    s.has_frame_generation = true;
    s.has_vsync = true, s.vsync = 2;
    s.has_frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_adaptive_view = true;
    s.has_rewind = true;
    s.has_rewind_depth = true, s.rewind_depth = 150;
    s.has_rewind_interval = true, s.rewind_interval = 4;
    s.has_rewind_pad = true, s.rewind_pad = 7;
    s.has_save_state_menu_pad = true;
    s.has_fast_forward_pad = true;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 2098151;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_frequency = true, s.frequency = 48000;
    s.has_skip_launcher = true, s.skip_launcher = true;
    s.has_player_name = true, s.player_name = "Ann \"Ace\" C:\\x\ty";
    s.has_lobby_url = true, s.lobby_url = "https://lobby.example";
    // A path under the folder of settings.toml is written relative to it, so this one becomes
    // bios/scph.bin. A path elsewhere, such as `outside`, keeps its absolute form, and card2,
    // already relative, is written unchanged.
    s.has_bios_path = true, s.bios_path = tmp_.path() / "bios" / "scph.bin";
    s.has_disc_path = true, s.disc_path = tmp_.path() / "disc.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = tmp_.path() / "cards";
    s.has_card1 = true, s.card1 = outside;
    s.has_card2 = true, s.card2 = "rel/c2.mcd";
    s.has_enable1 = true;
    s.has_enable2 = true, s.enable2 = false;
    s.has_pad_device[0] = true, s.pad_device[0] = "keyboard";
    s.has_pad_mode[0] = true, s.pad_mode[0] = 2;
    s.has_pad_deadzone[0] = true, s.pad_deadzone[0] = 100;
    s.has_pad_mode[2] = true, s.pad_mode[2] = 1;
    s.has_pad_device[4] = true, s.pad_device[4] = "pad 4";
    // As the reader leaves them: a shared dead zone flags every player.
    for (int p = 1; p < 5; ++p) s.has_pad_deadzone[p] = true, s.pad_deadzone[p] = 5000 + p;
    // The golden text expects deadzone = 100, the value of pad_deadzone[0], not the 5000 stored
    // here. Players 2 to 5 have lines of their own, 5001 to 5004, so reading the text back gives
    // all five the same dead zones again.
    s.has_deadzone = true, s.deadzone = 5000;
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true;
    s.has_language = true, s.language = "fr";
    s.has_cadenzo_mode = true, s.cadenzo_mode = "custom";
    s.has_cadenzo_extra_early = true, s.cadenzo_extra_early = 3;
    s.has_cadenzo_extra_late = true, s.cadenzo_extra_late = 60;

    // The padding before = differs from key to key and is part of the comparison. The card1 path
    // is spliced in from `outside`; the other paths are relative, so the text does not depend on
    // where the temporary directory is.
    const std::string golden = std::string(
                                   "# quillmere user settings - written by the launcher. Safe to hand-edit.\n"
                                   "# Overrides the bundled game.toml; the command line overrides this file.\n"
                                   "\n"
                                   "[video]\n"
                                   "renderer          = \"software\"\n"
                                   "supersampling     = 2\n"
                                   "internal_resolution = \"4k\"\n"
                                   "dynamic_resolution = true\n"
                                   "dynamic_resolution_min = 900\n"
                                   "window_width      = 1920\n"
                                   "antialiasing      = false\n"
                                   "texture_filtering = \"bilinear\"\n"
                                   "fmv_filter        = \"bicubic\"\n"
                                   "geometry_correction   = true\n"
                                   "perspective_texturing = false\n"
                                   "crt_filter        = \"raw\"\n"
                                   "scanlines         = true\n"
                                   "scanline_strength = 0.25\n"
                                   "fov_scale         = 1\n"
                                   "auto_skip_fmv     = false\n"
                                   "fast_boot         = true\n"
                                   "bios_hle          = false\n"
                                   "fullscreen        = 2\n"
                                   "low_latency_input = true\n"
                                   "render_thread = true\n"
                                   "present_thread = false\n"
                                   "frame_generation = false\n"
                                   "vsync             = \"vrr\"\n"
                                   "frame_interpolation = false\n"
                                   "frame_interpolation_fps = 120\n"
                                   "aspect_ratio      = \"16:9\"\n"
                                   "adaptive_view     = false\n"
                                   "rewind            = false\n"
                                   "rewind_depth      = 150\n"
                                   "rewind_interval   = 4\n"
                                   "\n[audio]\nfrequency = 48000\nspu_hq = true\n"
                                   "\n[hotkeys]\nrewind_pad = 7\nsave_state_menu_pad = 2040\nfast_forward_pad = 1528\n"
                                   "fast_forward_toggle_pad = 2098151\n"
                                   "\n[launcher]\nskip_launcher = true\n"
                                   "\n[netplay]\nplayer_name = \"Ann \\\"Ace\\\" C:\\\\x\\ty\"\nlobby_url = \"https://lobby.example\"\n"
                                   "\n[bios]\npath = \"bios/scph.bin\"\n"
                                   "\n[disc]\npath = \"disc.cue\"\nselected = 2\n"
                                   "\n[memcard]\ndir     = \"cards\"\ncard1   = \"") +
                               outside.string() +
                               "\"\ncard2   = \"rel/c2.mcd\"\nenable1 = true\nenable2 = false\n"
                               "\n[controller]\n"
                               "p1_device = \"keyboard\"\np1_mode   = \"digital\"\np1_deadzone = 100\n"
                               "p2_deadzone = 5001\n"
                               "p3_mode   = \"analog\"\np3_deadzone = 5002\n"
                               "p4_deadzone = 5003\n"
                               "p5_device = \"pad 4\"\np5_deadzone = 5004\n"
                               "multitap  = false\nmultitap_analog = true\ndeadzone  = 100\n"
                               "\n[localization]\nlanguage = \"fr\"\n"
                               "\n[cadenzo_timing]\nmode = \"custom\"\nextra_early = 3\nextra_late = 60\n";
    const std::string text = written(s);
    EXPECT_EQ(text, golden);

    // What was written reads back to a record that writes the same text again.
    const UserSettings back = load_user_settings(file());
    ASSERT_FALSE(back.parse_failed);
    EXPECT_EQ(back.player_name, s.player_name);
    // The reader returns the relative text as it stands, so `back` and `s` differ in their paths
    // while both write the same bytes.
    EXPECT_EQ(back.bios_path, fs::path("bios/scph.bin"));
    EXPECT_EQ(back.pad_mode[0], 2);
    EXPECT_FALSE(back.has_turbo_loads);
    EXPECT_EQ(written(back), golden);
}

TEST_F(Settings, WriterValueEncodings) {
    struct Case {
        std::function<void(UserSettings &)> set;
        const char *line;  // null: no line beginning with `key`
        const char *key;
    };
    // Heights with a name are written by name: 1080 gives "1080p" and -1 gives "display", while
    // 900 has none and stays a number. 9000 is above the 8640 that the reader accepts, so no line
    // is written. vsync = 5 comes out as "on", and fov_scale keeps six significant digits,
    // 1.2345678 becoming 1.23457. A flagged but empty player_name brings neither its line nor the
    // [netplay] header.
    const Case cases[] = {
        {[](UserSettings &s) { s.has_internal_resolution = true, s.internal_resolution = 1080; },
         "internal_resolution = \"1080p\"\n", "internal_resolution"},
        {[](UserSettings &s) { s.has_internal_resolution = true, s.internal_resolution = 900; },
         "internal_resolution = 900\n", "internal_resolution"},
        {[](UserSettings &s) { s.has_internal_resolution = true, s.internal_resolution = 9000; }, nullptr,
         "internal_resolution"},
        {[](UserSettings &s) { s.has_internal_resolution = true, s.internal_resolution = -1; },
         "internal_resolution = \"display\"\n", "internal_resolution"},
        {[](UserSettings &s) { s.has_internal_resolution = true, s.internal_resolution = 1; },
         "internal_resolution = \"native\"\n", "internal_resolution"},
        {[](UserSettings &s) { s.has_vsync = true, s.vsync = -1; }, "vsync             = \"adaptive\"\n", "vsync"},
        {[](UserSettings &s) { s.has_vsync = true, s.vsync = 0; }, "vsync             = \"immediate\"\n", "vsync"},
        {[](UserSettings &s) { s.has_vsync = true, s.vsync = 5; }, "vsync             = \"on\"\n", "vsync"},
        {[](UserSettings &s) { s.has_turbo_loads = true, s.turbo_loads = true; }, nullptr, "turbo_loads"},
        {[](UserSettings &s) { s.has_player_name = true; }, nullptr, "[netplay]"},
        {[](UserSettings &s) { s.has_deadzone = true, s.deadzone = 4000; }, "\n[controller]\ndeadzone  = 4000\n",
         "deadzone"},
        {[](UserSettings &s) { s.has_fov_scale = true, s.fov_scale = 1.2345678; }, "fov_scale         = 1.23457\n",
         "fov_scale"},
    };
    for (const Case &c : cases) {
        UserSettings s;
        c.set(s);
        const std::string text = written(s);
        if (c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            // Absence is checked in the whole text, the two comment lines at the top included, so
            // `key` must not be a word that stands there.
            EXPECT_EQ(text.find(c.key), std::string::npos) << text;
        }
    }
}

// A backslash is a character of a file name on this system: a stored path keeps it, and reads
// back naming the same file (as "/" it would name a folder "cards" and a file in it).
TEST_F(Settings, ABackslashInAStoredPathIsKept) {
    UserSettings s;
    s.has_memcard_dir = true;
    s.memcard_dir = tmp_.path() / "cards\\old";
    s.has_card1 = true;
    s.card1 = "/elsewhere/a\\b.mcd";
    const std::string text = written(s);
    // A TOML basic string escapes a backslash, so the one in the name is two in the file and four
    // in this C++ literal. The folder lies below the settings folder and is written relative;
    // card1 covers the absolute form.
    EXPECT_NE(text.find("dir     = \"cards\\\\old\"\n"), std::string::npos) << text;
    const UserSettings back = load_user_settings(file());
    EXPECT_EQ(back.memcard_dir, fs::path("cards\\old"));
    EXPECT_EQ(back.card1, fs::path("/elsewhere/a\\b.mcd"));
}

// Text that TOML cannot hold (bytes that are not UTF-8, as a Latin-1 name or file name has)
// is refused whole with one line: the file is untouched and the next start still reads
// every setting in it. UTF-8 text round-trips.
TEST_F(Settings, TextTomlCannotHoldIsNotWritten) {
    UserSettings good;
    good.has_frequency = true, good.frequency = 48000;
    // \xc3\xa9 is an accented e in UTF-8. The cases below use \xe9, the same letter in Latin-1,
    // which is not valid UTF-8 before a plain ASCII letter.
    good.has_player_name = true, good.player_name = "Andr\xc3\xa9s";
    good.has_bios_path = true, good.bios_path = tmp_.path() / "bios" / "\xc3\xa9t\xc3\xa9.bin";
    const std::string before = written(good);
    const UserSettings kept = load_user_settings(file());
    ASSERT_FALSE(kept.parse_failed);
    EXPECT_EQ(kept.player_name, good.player_name);
    EXPECT_EQ(kept.bios_path, fs::path("bios/\xc3\xa9t\xc3\xa9.bin"));

    // A C++ \x escape takes in all hex digits that follow, so the next character must not be one:
    // in "Andr\xe9s" the s ends it. The first two cases overwrite fields that `good` already
    // flags; the last two have to set the flag as well, because unflagged settings are not
    // written.
    const struct {
        const char *where;
        std::function<void(UserSettings &)> set;
    } cases[] = {
        {"[netplay] player_name", [](UserSettings &s) { s.player_name = "Andr\xe9s"; }},
        {"[bios] path", [&](UserSettings &s) { s.bios_path = tmp_.path() / "Bi\xe9nvenue.bin"; }},
        {"[memcard] card1", [](UserSettings &s) { s.has_card1 = true, s.card1 = "/cartes/m\xe9moire.mcd"; }},
        {"[controller] p2_device", [](UserSettings &s) { s.has_pad_device[1] = true, s.pad_device[1] = "pad \xff"; }},
    };
    for (const auto &c : cases) {
        UserSettings s = good;
        // A valid change rides along with the bad text. A writer that dropped just the bad field
        // would store 44100, and the checks for the old bytes and for 48000 would catch it.
        s.frequency = 44100;
        c.set(s);
        // The exit code carries the save result, 0 for refused, and the output carries the
        // message, which must name the table and key.
        const auto r = qmtest::run_in_child({}, [&] { return save_user_settings(file(), s) ? 1 : 0; });
        EXPECT_EQ(r.exit_code, 0) << c.where;
        EXPECT_EQ(r.output, "quillmere: " + file().string() + " not written: " + c.where +
                                " is not UTF-8 text, which a TOML file cannot hold\n");
        EXPECT_EQ(read_text(file()), before) << c.where;
        const UserSettings back = load_user_settings(file());
        ASSERT_FALSE(back.parse_failed) << c.where;
        EXPECT_EQ(back.frequency, 48000);
        EXPECT_EQ(back.player_name, good.player_name);
        EXPECT_EQ(back.bios_path, kept.bios_path);
    }
    EXPECT_FALSE(fs::exists(tmp_.path() / "settings.toml.tmp"));
}

TEST_F(Settings, FailedPublicationKeepsTheOldFile) {
    write_text(file(), "old = 1\n");
    // The directory occupies the name of the writer's temporary file, so that file cannot be
    // created. It is empty, and fs::remove would delete it, so the later check shows that the
    // writer does not remove what it did not make.
    fs::create_directory(tmp_.path() / "settings.toml.tmp");
    UserSettings s;
    s.has_frequency = true;
    EXPECT_FALSE(save_user_settings(file(), s));
    EXPECT_EQ(read_text(file()), "old = 1\n");
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "settings.toml.tmp"));
    // The editor meets the same obstacle at the same ".tmp" name. The text parses and could take a
    // new [controller] table, so the directory is what makes this fail.
    EXPECT_FALSE(upsert_game_toml_controller_bool(file(), "p1_analog", true));
    EXPECT_EQ(read_text(file()), "old = 1\n");
}

// ---- game.toml [controller] upsert ----

class Upsert : public testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "game.toml"; }
    qmtest::TempDir tmp_;
};

TEST_F(Upsert, EditsTable) {
    struct Case {
        const char *before;
        const char *after;
    };
    // A matching line is rewritten whole, so its indent and trailing comment are lost, whereas the
    // header line keeps both. A new table is set off by a blank line, even when the file was
    // empty.
    const Case cases[] = {
        // Written without blanks: replaced.
        {"[controller]\np1_analog=false\nmultitap = true\n", "[controller]\np1_analog = true\nmultitap = true\n"},
        // Indented, trailing comment: becomes the bare line.
        {"[controller]\n  p1_analog = false # first pad\n", "[controller]\np1_analog = true\n"},
        // Blanks or a tab before "=": still the same key, so no duplicate.
        {"[controller]\np1_analog  = false\n", "[controller]\np1_analog = true\n"},
        {"[controller]\np1_analog\t= false\n", "[controller]\np1_analog = true\n"},
        // Only in another table, in a comment, or as a longer key: a new line after the
        // table's last non-blank line.
        {"[video]\np1_analog = false\n\n[controller]\n# p1_analog = false\nmultitap = true\np1_analog_x = 1\n\n"
         "[audio]\nx = 1\n",
         "[video]\np1_analog = false\n\n[controller]\n# p1_analog = false\nmultitap = true\np1_analog_x = 1\n"
         "p1_analog = true\n\n[audio]\nx = 1\n"},
        // An empty table: directly after the header, before the blank line.
        {"  [controller] # pads\n\n[audio]\n", "  [controller] # pads\np1_analog = true\n\n[audio]\n"},
        // No [controller] (a dotted sub-table does not count); a final LF is added first.
        {"[game]\nid = \"x\"", "[game]\nid = \"x\"\n\n[controller]\np1_analog = true\n"},
        {"[controller.extra]\na = 1\n", "[controller.extra]\na = 1\n\n[controller]\np1_analog = true\n"},
        {"", "\n[controller]\np1_analog = true\n"},
        // CR LF text comes back with LF.
        {"[controller]\r\np1_analog = false\r\n", "[controller]\np1_analog = true\n"},
        // A NaN elsewhere does not stop the edit (it equals itself in the check).
        {"x = nan\n[controller]\np1_analog = false\n", "x = nan\n[controller]\np1_analog = true\n"},
    };
    for (const Case &c : cases) {
        write_text(file(), c.before);
        ASSERT_TRUE(upsert_game_toml_controller_bool(file(), "p1_analog", true)) << c.before;
        const std::string after = read_text(file());
        EXPECT_EQ(after, c.after) << c.before;
        // The result is valid TOML with the key set once.
        const toml::value doc = cfg::parse_toml_text(after, "game.toml");
        // TOML forbids the same key twice in one table, so a leftover line for p1_analog would
        // already have failed the parse above.
        EXPECT_TRUE(toml::find<bool>(doc, "controller", "p1_analog")) << after;
    }
    EXPECT_FALSE(fs::exists(tmp_.path() / "game.toml.tmp"));
}

TEST_F(Upsert, MissingFileIsCreated) {
    // A missing file is handled as empty text, which is why the result opens with the same blank
    // line.
    ASSERT_TRUE(upsert_game_toml_controller_bool(file(), "multitap", false));
    EXPECT_EQ(read_text(file()), "\n[controller]\nmultitap = false\n");
}

// The edit is made on lines of text; where that cannot set [controller] `key` and nothing
// else (an inline or dotted controller table, a "[controller]" line inside a multi-line
// string, a file that does not parse now), the file is left byte for byte, with one line.
TEST_F(Upsert, TablesALineEditCannotReachAreRefused) {
    // An inline or dotted controller table would be defined a second time by an added [controller]
    // header, which TOML forbids. In the two texts with notes, the first line reading [controller]
    // belongs to a string, so an edit there would change the string instead of the table. The
    // unclosed array and the Latin-1 byte do not parse even before an edit, and controller = 1
    // leaves no room for a table of that name.
    const char *const cases[] = {
        "controller = { p1_analog = false }\n[game]\nid = 'x'\n",
        "controller = { multitap = true }\n",
        "controller.p1_analog = false\n",
        "notes = \"\"\"\n[controller]\n\"\"\"\n[controller]\np1_analog = false\n",
        "notes = '''\n[controller]\np1_analog = true\n'''\n[controller]\np1_analog = true\n",
        "[controller]\np1_analog = [\n",
        "[game]\ntitle = 'Andr\xe9'\n",
        "controller = 1\n",
    };
    for (const char *before : cases) {
        write_text(file(), before);
        const auto r = qmtest::run_in_child({}, [&] { return upsert_game_toml_controller_bool(file(), "p1_analog", false) ? 1 : 0; });
        EXPECT_EQ(r.exit_code, 0) << before;
        EXPECT_EQ(r.output.rfind("quillmere: " + file().string() + " not written: ", 0), 0u) << r.output;
        // The first line break has to be the last character, so there is exactly one line. For
        // empty output both sides would be npos, so the prefix check before this is needed to
        // demand a message at all.
        EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;
        EXPECT_EQ(read_text(file()), before);
    }
    EXPECT_FALSE(fs::exists(tmp_.path() / "game.toml.tmp"));
}

TEST_F(Upsert, RefusalsLeaveTheFileAlone) {
    const std::string text = "[controller]\np1_analog = false\n";
    write_text(file(), text);
    // The file exists and could be edited, so it is the empty or null key alone that is refused
    // here.
    EXPECT_FALSE(upsert_game_toml_controller_bool(file(), "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(file(), nullptr, true));
    EXPECT_EQ(read_text(file()), text);

    // An existing file that cannot be read is not replaced. Root reads anything, so the
    // attempt runs in a child that has given up its privileges, in a folder it may write.
    const fs::path dir = tmp_.path() / "open";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0777);
    // The folder is open to all users and the file, once its mode is 0, to none. Replacing a file
    // by renaming needs permission on the folder alone, so it has to be the failed read that stops
    // the edit.
    const fs::path locked = dir / "game.toml";
    write_text(locked, text);
    ::chmod(locked.c_str(), 0);
    const auto r = qmtest::run_in_child({}, [&] {
        // The group is changed first, because after setuid to an ordinary user the process may no
        // longer change it. Codes 3 and 4 mean that the setup failed, 1 that the file was edited
        // and 0 that the edit was refused, so just 0 passes.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
        if (::access(dir.c_str(), W_OK) != 0) return 4;  // it could write, were it allowed to
        return upsert_game_toml_controller_bool(locked, "p1_analog", true) ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    ::chmod(locked.c_str(), 0644);
    // The mode was restored first because read_text gives an empty string for a file it cannot
    // open, which would look like lost contents when the tests do not run as root.
    EXPECT_EQ(read_text(locked), text);
}
