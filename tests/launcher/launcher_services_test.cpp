// The launcher's services in process: the argument joining, the path rules and side files,
// the disc roster rules, the BIOS file matching and the session's activation, the session's
// pads, the text image guard's sources, the cycle scale's RAM gate, the translator's place in
// the game.toml push, the settings' gamepad hotkeys, the exit trace and the order of the
// shutdown.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/check/cycle_scale.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/fntrace.h"
#include "core/time/device_service.h"
#include "util/hash.h"
#include "devices/sio/sio.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_test_seams.h"
#include "host/input_config.h"
#include "host/mod_pad_ext.h"
#include "host/pad_sampling.h"
#include "host/text_image_guard.h"
#include "launcher/launcher.h"
#include "launcher/launcher_cmdline.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_push.h"
#include "launcher/launcher_test_seams.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "platform/process.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/savestate_test_seams.h"
#include "full_disk.h"
#include "headless_tool.h"
#include "kill_at_each_call.h"
#include "noting_wrap.h"
#include "odd_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

void touch(const fs::path &p, const std::string &text = "x") {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The parsed values point into the argument list, as into main's argv: it lives with them.
struct Parsed {
    std::vector<std::string> words;
    LaunchArgs args;
    std::string err;
};

Parsed parse(const std::vector<std::string> &words) {
    Parsed p;
    p.words = words;
    p.words.insert(p.words.begin(), "quillmere");
    std::vector<char *> argv;
    for (std::string &w : p.words) argv.push_back(w.data());
    g_headless = 0;
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    parse_command_line(static_cast<int>(argv.size()), argv.data(), p.args);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

TEST(LauncherCommandLine, EdgeCases) {
    qmtest::TempDir dir(true);
    touch("My Game.cue");
    touch("x -y");
    fs::create_symlink("nowhere", "Lost Game");  // a link that names nothing
    struct Case {
        std::vector<std::string> argv;
        const char *bios, *disc;
        int renderer, headless;
        const char *err;
    } cases[] = {
        {{"--disc", "My", "Game.cue", "--headless"}, nullptr, "My Game.cue", -1, 1, ""},
        {{"--disc", "a.cue", "--headless"}, nullptr, "a.cue", -1, 1, ""},
        {{"--disc", "x", "-y"}, nullptr, "x -y", -1, 0, ""},
        // A dangling link is no object: nothing existed, so the value is the first argument
        // and the next is parsed on its own.
        {{"--disc", "Lost", "Game", "--headless"}, "Game", "Lost", -1, 1, ""},
        {{"bios.bin", "extra.bin"}, "bios.bin", nullptr, -1, 0,
         "quillmere: ignoring unexpected positional argument after BIOS selection: extra.bin\n"},
        {{"--bios", "a.bin", "b.bin"}, "a.bin", nullptr, -1, 0,
         "quillmere: ignoring unexpected positional argument after BIOS selection: b.bin\n"},
        {{"--renderer", "opengl", "--renderer", "software"}, nullptr, nullptr, 0, 0, ""},
        // A BIOS dump is 512 KiB whatever its first bytes; a bare path that does not exist
        // is left to the BIOS selection to report.
        {{"bios512.bin"}, "bios512.bin", nullptr, -1, 0, ""},
        {{"absent.bin"}, "absent.bin", nullptr, -1, 0, ""},
    };
    std::ofstream("bios512.bin", std::ios::binary) << std::string(512 * 1024, '\0');
    for (const Case &c : cases) {
        const Parsed &p = parse(c.argv);
        SCOPED_TRACE(c.argv.front());
        EXPECT_EQ(p.args.refusal, "");
        EXPECT_STREQ(p.args.bios, c.bios);
        EXPECT_STREQ(p.args.disc, c.disc);
        EXPECT_EQ(p.args.renderer, c.renderer);
        EXPECT_EQ(g_headless, c.headless);
        EXPECT_EQ(p.err, c.err);
    }
    g_headless = 0;
}

// What the program cannot use is refused in one line naming it, and parsing stops there.
TEST(LauncherCommandLine, RefusesUnknownOptionsBadValuesAndADiscWhereTheBiosGoes) {
    qmtest::TempDir dir(true);
    // Disc images by their content: raw sectors (the sync pattern) and an ISO 9660 image.
    std::string raw(2352 * 2, '\0');
    raw.replace(0, 12, std::string("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12));
    touch("track01.bin", raw);
    std::string iso(18 * 2048, '\0');
    iso.replace(16 * 2048, 6, "\x01" "CD001");
    touch("game.img", iso);
    const std::string use_disc = " is a disc image, but the first bare argument is the BIOS image; give the disc with --disc ";
    struct Case {
        std::vector<std::string> argv;
        std::string refusal;
    } cases[] = {
        {{"--frobnicate"}, "quillmere: unknown option --frobnicate (quillmere --help lists the options)"},
        {{"--headless", "-x"}, "quillmere: unknown option -x (quillmere --help lists the options)"},
        {{"--renderer", "banana"}, "quillmere: --renderer banana: not a renderer (software, opengl or vulkan)"},
        {{"--renderer", "metal", "--renderer", "software"},
         "quillmere: --renderer metal: not a renderer (software, opengl or vulkan)"},
        {{"--renderer"}, "quillmere: --renderer needs a value (quillmere --help lists the options)"},
        {{"--headless", "--net-slot"}, "quillmere: --net-slot needs a value (quillmere --help lists the options)"},
        {{"Game.CUE", "--headless"}, "quillmere: Game.CUE" + use_disc + "Game.CUE"},
        {{"game.chd"}, "quillmere: game.chd" + use_disc + "game.chd"},
        {{"track01.bin"}, "quillmere: track01.bin" + use_disc + "track01.bin"},
        {{"game.img"}, "quillmere: game.img" + use_disc + "game.img"},
    };
    for (const Case &c : cases) {
        const Parsed &p = parse(c.argv);
        SCOPED_TRACE(c.argv.front());
        EXPECT_EQ(p.args.refusal, c.refusal);
        EXPECT_EQ(p.args.renderer, -1);
        EXPECT_EQ(p.args.bios, nullptr);
    }
    // After --bios a bare disc image is only the extra argument the line already names.
    const Parsed &p = parse({"--bios", "a.bin", "game.cue"});
    EXPECT_EQ(p.args.refusal, "");
    EXPECT_EQ(p.err, "quillmere: ignoring unexpected positional argument after BIOS selection: game.cue\n");
    g_headless = 0;
}

TEST(LauncherPaths, SideFilesAndSearches) {
    qmtest::TempDir root;
    const fs::path exe_dir = root.path() / "a" / "b" / "game";
    fs::create_directories(exe_dir);
    static fs::path s_exe;
    s_exe = exe_dir / "quillmere";
    launcher_set_self_exe_reader([] { return s_exe.string(); });
    const char *argv0 = "quillmere";

    // A side file stored relative to the program's folder survives the folder moving; CR LF
    // endings read the same.
    touch(exe_dir / "discs" / "d.cue");
    write_cached_path(argv0, "disc.cfg", exe_dir / "discs" / "d.cue");
    std::ifstream in(exe_dir / "disc.cfg");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "discs/d.cue");
    for (const char *ending : {"\n", "\r\n", "\r\r\n"}) {
        touch(exe_dir / "bios.cfg", std::string("discs/d.cue") + ending);
        EXPECT_EQ(read_cached_path(argv0, "bios.cfg"), exe_dir / "discs" / "d.cue");
    }
    // The whole folder moved elsewhere: the remembered disc moves with it.
    const fs::path moved = root.path() / "moved";
    fs::rename(exe_dir, moved);
    s_exe = moved / "quillmere";
    EXPECT_EQ(read_cached_path(argv0, "disc.cfg"), moved / "discs" / "d.cue");
    fs::rename(moved, exe_dir);
    s_exe = exe_dir / "quillmere";

    // find_upward from a file searches from its folder; a name found nowhere gives empty.
    touch(root.path() / "a" / "up.toml");
    EXPECT_EQ(find_upward(exe_dir / "discs" / "d.cue", "up.toml"), root.path() / "a");
    EXPECT_TRUE(find_upward(exe_dir, "nowhere-7f3a.toml").empty());
    EXPECT_EQ(resolve_existing_runtime_path("up.toml", argv0), root.path() / "a" / "up.toml");
    EXPECT_TRUE(resolve_existing_runtime_path("/nonexistent/x.toml", argv0).empty());
    EXPECT_EQ(anchor_on_exe_dir(argv0, "/srv/cards"), fs::path("/srv/cards"));
    EXPECT_EQ(anchor_on_exe_dir(argv0, "cards"), exe_dir / "cards");

    // The BIOS search: two levels up, and below a quillmere-v4 folder of an ancestor.
    touch(root.path() / "a" / "two.bin");
    EXPECT_EQ(resolve_bios_path("two.bin", argv0), root.path() / "a" / "two.bin");
    touch(root.path() / "quillmere-v4" / "v4.bin");
    EXPECT_EQ(resolve_bios_path("v4.bin", argv0), root.path() / "quillmere-v4" / "v4.bin");
    EXPECT_EQ(resolve_bios_path("lost-9d.bin", argv0), fs::path("lost-9d.bin"));

    // exe_dir_from_argv: APPIMAGE, then the program path, then ".".
    launcher_set_self_exe_reader([] { return std::string(); });
    unsetenv("APPIMAGE");
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
    EXPECT_EQ(exe_dir_from_argv("/opt/q/quillmere"), fs::path("/opt/q"));
    setenv("APPIMAGE", "/apps/Q.AppImage", 1);
    EXPECT_EQ(exe_dir_from_argv("/opt/q/quillmere"), fs::path("/apps"));
    unsetenv("APPIMAGE");
    launcher_set_self_exe_reader(nullptr);
}

// A side file that is not a file is passed over at once and named. A remembered path with any
// byte a file name may hold comes back as it went in (a line feed or carriage return in it
// included), stored relative inside the program's folder and as given outside it. A write that
// meets a full disk leaves the previous file; a side file that is a link stays a link.
TEST(LauncherPaths, SideFilesAreReadAsFilesAndPublishedWhole) {
    qmtest::TempDir root;
    const fs::path exe_dir = root.path() / "game";
    fs::create_directories(exe_dir);
    static fs::path s_exe;
    s_exe = exe_dir / "quillmere";
    launcher_set_self_exe_reader([] { return s_exe.string(); });
    const char *argv0 = "quillmere";
    const fs::path cfg = exe_dir / "bios.cfg";
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        odd.make(cfg);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                std::printf("[%s]\n", read_cached_path(argv0, "bios.cfg").c_str());
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "quillmere: '" + cfg.string() + "' " + odd.what + "; no remembered path is read from it\n[]\n");
        fs::remove_all(cfg);
    }

    for (const std::string name : {"line\nfeed.bin", "cr\r.bin", "ends in cr\r", "ends in lf\n", "back\\slash.bin",
                                   "quo\"te.bin", "\xff\xfe.bin", "\xc3\xa9\xe6\x97\xa5.bin", " lead.bin"}) {
        SCOPED_TRACE(name);
        for (const fs::path &chosen : {exe_dir / "bios" / name, root.path() / "elsewhere" / name}) {
            write_cached_path(argv0, "bios.cfg", chosen);
            EXPECT_EQ(read_cached_path(argv0, "bios.cfg"), chosen);
        }
    }
    // A path without line breaks keeps the one-line form.
    write_cached_path(argv0, "bios.cfg", exe_dir / "bios" / "good.bin");
    EXPECT_EQ(qmtest::read_text(cfg), "bios/good.bin\n");
    {
        const qmtest::FullDisk full;
        write_cached_path(argv0, "bios.cfg", exe_dir / "bios" / "other.bin");
    }
    EXPECT_EQ(qmtest::read_text(cfg), "bios/good.bin\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(exe_dir), fs::directory_iterator()), 1) << "a temporary file is left";
    // A kill at any moment of a write (as each of its system calls begins, in turn) leaves the
    // next start a remembered path: the previous one or the new one, never none; and the next
    // write goes through.
    const fs::path good = exe_dir / "bios" / "good.bin", next = exe_dir / "bios" / "next.bin";
    const int runs = qmtest::kill_at_each_call([&] { write_cached_path(argv0, "bios.cfg", good); },
                                               [&] { write_cached_path(argv0, "bios.cfg", next); },
                                               [&](int, bool killed) {
                                                   const fs::path now = read_cached_path(argv0, "bios.cfg");
                                                   EXPECT_TRUE(now == good || now == next) << now;
                                                   if (!killed) {
                                                       EXPECT_EQ(now, next);
                                                   }
                                               });
    EXPECT_GT(runs, 5);

    const fs::path mine = root.path() / "mine.cfg";
    fs::rename(cfg, mine);
    fs::create_symlink(mine, cfg);
    write_cached_path(argv0, "bios.cfg", exe_dir / "bios" / "third.bin");
    EXPECT_TRUE(fs::is_symlink(cfg));
    EXPECT_EQ(read_cached_path(argv0, "bios.cfg"), exe_dir / "bios" / "third.bin");
    EXPECT_EQ(qmtest::read_text(mine), "bios/third.bin\n");
}


TEST(LauncherDisc, RosterRules) {
    const std::vector<fs::path> roster = {"/d/GAME_D1.cue", "/d/game_d2.cue"};
    EXPECT_EQ(disc_key("/x/GAME_D2.CUE"), "GAME_D2");
    EXPECT_EQ(disc_key("/x/game_d2.bin"), "GAME_D2");
    EXPECT_EQ(roster_index_for_disc(roster, "/e/Game_D2.bin"), 1);
    EXPECT_EQ(roster_index_for_disc(roster, ""), -1);
    EXPECT_EQ(resolve_selected_disc(roster, 0, "/s.cue"), fs::path("/s.cue"));
    EXPECT_EQ(resolve_selected_disc(roster, 3, "/s.cue"), fs::path("/s.cue"));
    EXPECT_EQ(resolve_selected_disc({"/only.cue"}, 1, "/s.cue"), fs::path("/s.cue"));
    EXPECT_EQ(resolve_selected_disc(roster, 2, "/mine/GAME_D1.bin"), fs::path("/d/game_d2.cue"));
    EXPECT_EQ(resolve_selected_disc(roster, 2, "/mine/GAME_D2.bin"), fs::path("/mine/GAME_D2.bin"));

    launcher_disc_maps_fill(roster, {}, {});
    EXPECT_EQ(expected_serial_for_disc("/any/thing.cue", "SLXQ-1"), "SLXQ-1");
    launcher_disc_maps_fill(roster, {"SLXQ-1", "SLXQ-2"}, {});
    EXPECT_EQ(expected_serial_for_disc("/z/game_d2.iso", "X"), "SLXQ-2");
    EXPECT_EQ(expected_serial_for_disc("/z/other.iso", "X"), "");
    launcher_disc_maps_fill({}, {}, {});
}

TEST(LauncherBios, FileMatchingReadsWholeFilesInBlocks) {
    qmtest::TempDir dir;
    // An empty file and a file that cannot be opened: no backend, length as known.
    u64 length = 99;
    u32 crc = 0;
    touch(dir.path() / "empty.bin", "");
    EXPECT_EQ(bios_backend_for_file(dir.path() / "empty.bin", &crc, &length), nullptr);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(bios_backend_for_file(dir.path() / "none.bin", &crc, &length), nullptr);
    EXPECT_EQ(length, 99u);
    // A large file's CRC equals the CRC of its bytes.
    std::string big(3 * 65536 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    touch(dir.path() / "big.bin", big);
    EXPECT_EQ(bios_backend_for_file(dir.path() / "big.bin", &crc, &length), nullptr);
    EXPECT_EQ(length, big.size());
    EXPECT_EQ(crc, crc32_compute(big.data(), big.size()));
    s_bios_exe_dir.clear();
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
}

// A netplay session whose title profile asks for the boot skip boots every peer alike: the
// shell skipped and no native kernel calls, whatever the configuration asks for. Outside
// netplay, or with a profile that does not ask, the configuration stands.
TEST(LauncherBios, ANetplayProfileWithTheBootSkipBootsEveryPeerAlike) {
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    LaunchConfig cfg;
    cfg.entry = 0x80010000u;
    cfg.bios_hle = true;
    cfg.keep_intro = true;
    struct Case {
        bool netplay;
        s32 boot_skip;
        int call_hle, shell_skipped;
    };
    const Case cases[] = {{false, 1, 1, 0}, {true, 0, 1, 0}, {true, 1, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.netplay << " " << c.boot_skip);
        psx_mod_netplay_profile_reset_for_tests();
        PSXModNetplayProfile profile{};
        profile.name = "test.np";
        profile.version = "1";
        profile.aspect_mask = 1u;
        profile.boot_skip = c.boot_skip;
        ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
        testing::internal::CaptureStdout();
        push_bios_hle(cfg, c.netplay);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_bios_hle_enabled(), c.call_hle) << out;
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), c.shell_skipped) << out;
    }
    psx_mod_netplay_profile_reset_for_tests();
    psx_bios_hle_configure(0, 0);
}

// The session's boot activates the chosen image again. A later session of the process (a
// rematch) says which image it activated; an image that cannot be activated ends the boot with
// the line that names it.
TEST(LauncherBios, TheSessionBootActivatesItsImageAndARematchSaysWhich) {
    const PSXBiosImage *image = psx_bios_bundled()->image;
    char rematch_line[256];
    std::snprintf(rematch_line, sizeof rematch_line,
                  "quillmere: rematch BIOS activated id=%s bundled=1 deliver_event_ret=0x%x shell_entry=0x%x\n",
                  image->image_id, image->deliver_event_ret, image->shell_entry_phys);
    qmtest::TempDir dir;
    const fs::path bios = qmtest::build_dir() / "quillbios.bin", missing = dir.path() / "none.bin";
    struct Case {
        fs::path path;
        bool rematch, ok;
        std::string out, err_line;
    };
    const Case cases[] = {
        {bios, false, true, "", ""},
        {bios, true, true, rematch_line, ""},
        {missing, true, false, "", "quillmere: BIOS activate failed for " + missing.string() + " (rematch)\n"},
        {missing, false, false, "", "quillmere: BIOS activate failed for " + missing.string() + "\n"},
    };
    const int headless = g_headless;
    g_headless = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.string() + (c.rematch ? " rematch" : ""));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(activate_session_bios(c.path, c.rematch), c.ok);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.out);
        if (!c.err_line.empty()) {
            EXPECT_NE(err.find(c.err_line), std::string::npos) << err;
        }
    }
    g_headless = headless;
}

// The session's pads: offline as the players are set (pad 1 analogue for a gamepad player, pad
// 2 without a source not connected); a netplay session puts both into the one canonical state
// every peer starts from, whatever the players and the pads held before.
TEST(LauncherDevices, ANetplaySessionStartsBothPadsCanonical) {
    LaunchConfig cfg;
    cfg.p1_source = 2;
    cfg.p2_source = 0;
    cfg.p1_mode = 1;
    cfg.p2_mode = 2;
    for (bool netplay : {false, true}) {
        SCOPED_TRACE(netplay);
        sio_init();
        sio_set_pad_connected(1, 0);
        sio_set_pad_state_slot(0, 0x1234);
        sio_set_pad_sticks(0, 0, 0xFF, 0x10, 0x20);
        push_session_pads(cfg, netplay);
        u8 sticks[4];
        sio_get_pad_sticks(0, sticks);
        EXPECT_EQ(sio_get_pad_connected(0), 1);
        EXPECT_EQ(sio_get_pad_connected(1), netplay ? 1 : 0);
        EXPECT_EQ(sio_get_pad_analog(0) == 0, netplay) << "digital in a session";
        EXPECT_EQ(sio_get_pad_analog(1), 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), netplay ? 0xFFFF : 0x1234);
        EXPECT_EQ(sticks[0] == 0x80 && sticks[1] == 0x80 && sticks[2] == 0x80 && sticks[3] == 0x80, true);
    }
    sio_init();
}

// The multitap is not modelled, so no pad is ever behind one; the link wrap below (this program
// is linked with --wrap=sio_pad_on_multitap) puts the pads of s_multitap_pads there, and the one
// of sio_set_pad_config_capable notes what each pad was last given. Both go on to the real call.
namespace {
int s_multitap_pads = 0;  // bit n: pad n is behind the multitap
int s_config_capable[2] = {-1, -1};
}  // namespace
extern "C" int __real_sio_pad_on_multitap(int);
extern "C" int __wrap_sio_pad_on_multitap(int pad) {
    if (pad >= 0 && pad < 2 && (s_multitap_pads >> pad & 1)) return 1;
    return __real_sio_pad_on_multitap(pad);
}
extern "C" void __real_sio_set_pad_config_capable(int, int);
extern "C" void __wrap_sio_set_pad_config_capable(int pad, int on) {
    if (pad >= 0 && pad < 2) s_config_capable[pad] = on;
    __real_sio_set_pad_config_capable(pad, on);
}

// A pad behind the multitap is digital and cannot be configured, as a player set to digital,
// unless the multitap is set to carry analogue pads; the pad beside it keeps its player's mode.
TEST(LauncherDevices, APadBehindTheMultitapIsDigitalUnlessItCarriesAnaloguePads) {
    LaunchConfig cfg;
    cfg.p1_source = 2;
    cfg.p2_source = 2;
    cfg.p1_mode = 1;
    cfg.p2_mode = 1;
    struct Case {
        int multitap_analog;
        int analog[2], capable[2];
    } const cases[] = {{0, {1, 0}, {1, 0}}, {1, {1, 1}, {1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.multitap_analog);
        sio_init();
        sio_set_multitap_analog(c.multitap_analog);
        s_multitap_pads = 1 << 1;
        s_config_capable[0] = s_config_capable[1] = -1;
        push_session_pads(cfg, false);
        s_multitap_pads = 0;
        for (int pad = 0; pad < 2; ++pad) {
            EXPECT_EQ(sio_get_pad_connected(pad), 1) << pad;
            EXPECT_EQ(sio_get_pad_analog(pad), c.analog[pad]) << pad;
            EXPECT_EQ(s_config_capable[pad], c.capable[pad]) << pad;
        }
    }
    sio_set_multitap_analog(0);
    sio_init();
}

TEST(LauncherTextGuard, SourcesAndTheOversizedBootFile) {
    qmtest::TempDir dir;
    std::string exe(2048, '\0');
    touch(dir.path() / "exact.exe", exe);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(arm_text_image_guard((dir.path() / "exact.exe").string(), 0x80010000u, ""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOT armed"), std::string::npos);

    // A local file larger than RAM + header is not a program image: refused, not read.
    std::string huge(8 * 1024 * 1024 + 2048 + 1, '\1');
    touch(dir.path() / "huge.exe", huge);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(arm_text_image_guard((dir.path() / "huge.exe").string(), 0x80010000u, ""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOT armed"), std::string::npos);

    exe += std::string(4096, '\2');
    touch(dir.path() / "ok.exe", exe);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(arm_text_image_guard((dir.path() / "ok.exe").string(), 0x80010000u, ""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quillmere: text image guard armed (0x80010000..0x80011000, local EXE)\n");

    // A missing local file whose name is on the disc arms from the disc.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(arm_text_image_guard("/nowhere/SLXQ_077.31", 0x80010000u, std::string(QM_TITLE_DIR) + "/emberwatch.iso"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(", disc SLXQ_077.31)"), std::string::npos);

    EXPECT_EQ(system_cnf_boot_name("BOOT = cdrom:\\SLUS_000.01;1\r\n"), "SLUS_000.01");
    EXPECT_EQ(system_cnf_boot_name("BOOT=CDROM:/DIR/NAME;1"), "NAME");
}

// The machine keeps pointers into the CPU it was bound to, and a later case in this process
// may start the launcher (in a child that inherits them): the bound CPU outlives the case.
TEST(LauncherCycleScale, RamGateReadsLittleEndianAndHoldsThePredicate) {
    static CPUState cpu;
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    u8 *ram = memory_get_ram_ptr();
    ram[0x10000] = 0x11;
    ram[0x10001] = 0x22;
    ram[0x10002] = 0x33;
    ram[0x10003] = 0x44;
    EXPECT_EQ(gcs_gate_read_ram(0x80010000u, 4), 0x44332211u);
    EXPECT_EQ(gcs_gate_read_ram(0x80010000u, 0), 0u);
    EXPECT_EQ(gcs_gate_read_ram(0x80010000u + memory_get_ram_bytes(), 2), 0x2211u);

    // The configured predicate reaches the core in its own argument order.
    GameConfig game;
    game.runtime.guest_cycle_scale = 2;
    game.runtime.guest_cycle_scale_gate.push_back({0x80001000u, 2, 0xFFFFu, 0x1234u});
    LaunchConfig cfg;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    push_game_config(game, {}, cfg);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[timing] guest_cycle_scale 2, RAM gate"), std::string::npos);
    PSXCycleScaleSnapshot snap{};
    ram[0x1000] = 0x34;
    ram[0x1001] = 0x12;
    psx_guest_cycle_scale_vblank();
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.ram_gate_open, 1u);
    ram[0x1000] = 0x35;
    psx_guest_cycle_scale_vblank();
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.ram_gate_open, 0u);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
}

// PSX_GUEST_CYCLE_SCALE replaces the configured scale when its number is above 0, and the scale
// setter takes any larger number as its highest scale, 64: also one too large for 32 bits.
TEST(LauncherCycleScale, TheEnvironmentsScaleReachesTheSetterWhole) {
    struct Case {
        const char *env;
        u32 scale;
    } cases[] = {{"3", 3}, {"0", 2}, {"-4", 2}, {"100", 64}, {"4294967298", 64}, {"99999999999999999999", 64}};
    for (const Case &c : cases) {
        setenv("PSX_GUEST_CYCLE_SCALE", c.env, 1);
        GameConfig game;
        game.runtime.guest_cycle_scale = 2;
        LaunchConfig cfg;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        push_game_config(game, {}, cfg);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_guest_cycle_scale_config(), c.scale) << c.env;
        EXPECT_NE(err.find("[timing] guest_cycle_scale " + std::to_string(c.scale) + " "), std::string::npos) << err;
    }
    unsetenv("PSX_GUEST_CYCLE_SCALE");
    psx_guest_cycle_scale_set(1);
}

// What the game.toml push had done when the translator was asked to load its tables (this
// program is linked with --wrap=text_xlate_init; the wrap goes on to the real call).
namespace {
struct XlateLoad {
    int calls = 0;
    int pad_count = 0;
    bool negotiation = false;
    std::string configured_disc, serial;
    int audio_sink = -1;
};
XlateLoad s_xlate_load;
const LaunchConfig *s_xlate_cfg = nullptr;  // while set, the loads are noted
}  // namespace
extern "C" void __real_text_xlate_init(const char *, const char *);
extern "C" void __wrap_text_xlate_init(const char *base, const char *lang) {
    if (s_xlate_cfg) {
        ++s_xlate_load.calls;
        s_xlate_load.pad_count = g_offline_pad_count;
        s_xlate_load.negotiation = mod_runtime_netplay_content_negotiation();
        s_xlate_load.configured_disc = s_xlate_cfg->configured_disc.string();
        s_xlate_load.serial = expected_serial_for_disc("/elsewhere/DISC2.bin", "");
        s_xlate_load.audio_sink = g_turbo_audio_sink_enabled;
    }
    __real_text_xlate_init(base, lang);
}

// The translator loads once, after the identity (the pad count), the netplay content
// negotiation and the disc roster with its serials are in place, and before the runtime block
// (the opt-in audio sink).
TEST(LauncherPush, TheTranslatorLoadsAfterTheRosterAndBeforeTheRuntimeBlock) {
    GameConfig game;
    game.players = 2;
    game.content_negotiation = true;
    game.discs = {"/discs/Disc1.cue", "/discs/disc2.cue"};
    game.disc_serials = {"SLXQ-07731", "SLXQ-07732"};
    game.runtime.turbo_audio_sink = true;
    g_offline_pad_count = 1;
    g_turbo_audio_sink_enabled = 0;
    mod_runtime_set_netplay_content_negotiation(false);
    LaunchConfig cfg;
    s_xlate_load = {};
    s_xlate_cfg = &cfg;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    push_game_config(game, {}, cfg);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    s_xlate_cfg = nullptr;
    EXPECT_EQ(s_xlate_load.calls, 1);
    EXPECT_EQ(s_xlate_load.pad_count, 2);
    EXPECT_TRUE(s_xlate_load.negotiation);
    EXPECT_EQ(s_xlate_load.configured_disc, "/discs/Disc1.cue");
    EXPECT_EQ(s_xlate_load.serial, "SLXQ-07732");
    EXPECT_EQ(s_xlate_load.audio_sink, 0);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
    g_turbo_audio_sink_enabled = 0;
    g_offline_pad_count = 1;
    mod_runtime_set_netplay_content_negotiation(false);
    launcher_disc_maps_fill({}, {}, {});
}

TEST(LauncherExit, TraceTailsAndStack) {
    static CPUState cpu;  // outlives the case, as above
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    cpu.gpr[29] = 0x801FFF00u;
    memory_get_ram_ptr()[0x1FFF00 - 64] = 0x5A;
    qmtest::TempDir dir(true);
    fntrace_clear();
    CPUState rec = cpu;
    for (u32 i = 0; i < 3; ++i) fntrace_record(&rec, 0x80010000u + 4 * i);
    const bool ring = g_fntrace_ring != nullptr;
    struct Case {
        u64 seq;
        size_t entries;
        const char *first;
    } cases[] = {{0, 0, nullptr}, {100, 100, "{\"seq\":0,"}, {1000000, 128, "{\"seq\":999872,"}};
    for (const Case &c : cases) {
        g_fntrace_seq = c.seq;
        ASSERT_TRUE(write_exit_trace("psx_cps_exit_trace.json", &cpu));
        std::ifstream in("psx_cps_exit_trace.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t entries = 0, words = 0;
        for (size_t p = 0; (p = text.find("{\"seq\":", p)) != std::string::npos; ++p) ++entries;
        for (size_t p = 0; (p = text.find("{\"addr\":", p)) != std::string::npos; ++p) ++words;
        EXPECT_EQ(entries, ring ? c.entries : 0u) << c.seq;
        EXPECT_EQ(words, 40u);
        if (ring && c.first) {
            EXPECT_NE(text.find(c.first), std::string::npos);
        }
        if (ring && c.seq == 1000000) {
            EXPECT_NE(text.find("{\"seq\":999999,"), std::string::npos);
        }
        EXPECT_NE(text.find("{\"addr\":\"0x801FFEC0\",\"val\":\"0x0000005A\"},"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 6), "  ]\n}\n");
        EXPECT_EQ(text.find(",\n  ]"), std::string::npos);  // no comma before a closing bracket
        std::string why;
        EXPECT_TRUE(qmtest::run_program({"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))",
                                         "psx_cps_exit_trace.json"},
                                        &why))
            << c.seq << ": " << why;
    }
    g_fntrace_seq = 0;
    // A directory in the way: nothing written, no failure beyond the result.
    fs::remove("psx_cps_exit_trace.json");
    fs::create_directory("psx_cps_exit_trace.json");
    EXPECT_FALSE(write_exit_trace("psx_cps_exit_trace.json", &cpu));
}

// Where the trace cannot go whole (a device that takes nothing, a FIFO nobody reads, a disk
// that fills), the end says so in a line and goes on at once; an earlier trace stays whole.
TEST(LauncherExit, ATraceThatCannotBeWrittenWholeIsNamed) {
    static CPUState cpu;
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    qmtest::TempDir dir(true);
    ASSERT_EQ(::mkfifo("trace.fifo", 0600), 0);
    const struct {
        const char *path, *line;
    } cases[] = {
        {"/dev/full", "quillmere: exit trace not written: '/dev/full' was not written whole: No space left on device\n"},
        {"trace.fifo", "quillmere: exit trace not written: 'trace.fifo' is a FIFO with no reader\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_exit_trace(c.path, &cpu));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    ASSERT_TRUE(write_exit_trace("psx_cps_exit_trace.json", &cpu));
    std::ifstream in("psx_cps_exit_trace.json");
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::internal::CaptureStderr();
    {
        const qmtest::FullDisk full;
        EXPECT_FALSE(write_exit_trace("psx_cps_exit_trace.json", &cpu));
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No space left on device"), std::string::npos);
    std::ifstream again("psx_cps_exit_trace.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
}

// The calls the ordered shutdown makes, noted by the link wraps below (this program is linked
// with --wrap for each of them) while a list is set; each wrap goes on to the real call.
namespace {
std::vector<std::string> *s_shutdown_calls = nullptr;
void note_shutdown_call(const char *name) {
    if (s_shutdown_calls) s_shutdown_calls->push_back(name);
}
}  // namespace

QM_NOTING_WRAP_VOID(psx_local_mouse_clear, note_shutdown_call)
QM_NOTING_WRAP_VOID(psx_netplay_shutdown, note_shutdown_call)
QM_NOTING_WRAP_VOID(psx_rewind_shutdown, note_shutdown_call)
QM_NOTING_WRAP_VOID(memcard_flush_all, note_shutdown_call)
QM_NOTING_WRAP_VOID(overlay_image_warm_stop, note_shutdown_call)
QM_NOTING_WRAP_VOID(autocompile_shutdown, note_shutdown_call)
QM_NOTING_WRAP_VOID(overlay_autocapture_shutdown, note_shutdown_call)
QM_NOTING_WRAP_VOID(overlay_capture_wait_pending, note_shutdown_call)
QM_NOTING_WRAP_VOID(overlay_capture_write_json, note_shutdown_call)
QM_NOTING_WRAP_VOID(host_audio_close, note_shutdown_call)
QM_NOTING_WRAP_VOID(host_resampler_free, note_shutdown_call)
QM_NOTING_WRAP_VOID(close_controller, note_shutdown_call)
QM_NOTING_WRAP_VOID(debug_server_shutdown, note_shutdown_call)
QM_NOTING_WRAP_VOID(freeze_heartbeat_stop, note_shutdown_call)

// The product's own step table, run once: its eight steps make their calls in this order (the
// overlay writers are stopped before the capture JSON is written, the audio device is closed
// before the resampler's buffers go).
TEST(LauncherExit, ShutdownRunsItsEightStepsInOrder) {
    for (int i = 0; i < 8; ++i) launcher_set_shutdown_step(i, nullptr);
    std::vector<std::string> calls;
    s_shutdown_calls = &calls;
    shutdown_runtime();
    s_shutdown_calls = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"psx_local_mouse_clear", "psx_netplay_shutdown", "psx_rewind_shutdown",
                                               "memcard_flush_all", "autocompile_shutdown",
                                               "overlay_autocapture_shutdown", "overlay_capture_wait_pending",
                                               "overlay_capture_write_json", "host_audio_close", "host_resampler_free",
                                               "close_controller", "debug_server_shutdown"}));
}

TEST(LauncherSettings, GamepadHotkeysOutsideTheCodeRangesFallBackToTheirDefaults) {
    struct Case {
        int code, rewind;  // settings value, resulting rewind code (default 1272)
    };
    const Case cases[] = {{0, 0},       {1, 1},       {26, 26},     {27, 1272},   {99, 1272},  {100, 100},
                          {111, 111},   {112, 1272},  {999, 1272},  {1000, 1272}, {1001, 1001}, {-5, 1272}};
    for (const Case &c : cases) {
        UserSettings s;
        s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
        s.rewind_pad = s.save_state_menu_pad = s.fast_forward_pad = s.fast_forward_toggle_pad = c.code;
        LaunchConfig cfg;
        push_user_settings(s, true, "quillmere", cfg);
        EXPECT_EQ(g_hotkey_pad_rewind, c.rewind) << c.code;
        const bool kept = c.rewind == c.code;
        EXPECT_EQ(g_hotkey_pad_save_state_menu, kept ? c.code : 2040) << c.code;
        EXPECT_EQ(g_hotkey_pad_fast_forward, kept ? c.code : 1528) << c.code;
        EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, kept ? c.code : 0) << c.code;
    }
    // A value the file leaves out keeps the one in force.
    g_hotkey_pad_rewind = 1001;
    LaunchConfig cfg;
    push_user_settings(UserSettings{}, true, "quillmere", cfg);
    EXPECT_EQ(g_hotkey_pad_rewind, 1001);
    g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = g_hotkey_pad_fast_forward_toggle = 0;
}

// A player's source from settings.toml: a text other than the kind words names the gamepad to
// look for, trimmed, lower-cased and cut to what the record holds.
TEST(LauncherSettings, ASourceThatNamesAGamepadIsKeptAsTheOneToUse) {
    const std::string guid = "03000000de280000ff11000001000000";
    const std::string long_name(50, 'w');
    struct Case {
        std::string text;
        int kind;
        std::string device;
    };
    const Case cases[] = {
        {" 03000000DE280000FF11000001000000\t", 2, guid},
        {long_name, 2, long_name.substr(0, 39)},
        {"Gamepad", 2, ""},
        {"auto", 2, ""},
        {"controller", 2, ""},
        {"KEYBOARD", 1, ""},
        {"none", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g_players[0] = PlayerInput{};
        g_players[0].remembered_instance = 3;
        UserSettings s;
        s.has_pad_device[0] = true;
        s.pad_device[0] = c.text;
        LaunchConfig cfg;
        cfg.p1_device = "earlier";  // a name game.toml gave is replaced
        push_user_settings(s, true, "quillmere", cfg);
        push_players(cfg);
        EXPECT_EQ(g_players[0].kind, c.kind);
        EXPECT_EQ(std::string(g_players[0].guid), c.device);
        EXPECT_EQ(g_players[0].remembered_instance, -1);
    }
    g_players[0] = PlayerInput{};
}

// A mod's controller mode for a player replaces the configured pad mode before the players'
// records are made; a player without one keeps the configured mode.
TEST(LauncherSettings, AModsControllerModeReplacesThePlayersPadMode) {
    LaunchConfig cfg;
    cfg.p1_mode = cfg.p2_mode = 1;
    g_mod_controller_mode_override[0] = 2;
    g_mod_controller_mode_override[1] = -1;
    push_mod_controller_modes(cfg);
    push_players(cfg);
    EXPECT_EQ(g_players[0].mode, 2);
    EXPECT_EQ(g_players[1].mode, 1);
    g_mod_controller_mode_override[0] = -1;
    g_players[0] = g_players[1] = PlayerInput{};
}

// The session record before a netplay start: the local pad when none was chosen, two seats,
// and with negotiated content the plan fingerprint, whose last eight digits a guest cycle scale
// other than 1 marks (a fingerprint of another length first becomes the fixed filler).
TEST(LauncherNetplay, TheSessionRecordCarriesThePadThePlanAndTheCycleScale) {
    const std::string plan = std::string(56, 'a') + "12345678";
    const std::string filler = [] {
        std::string f;
        for (int i = 0; i < 28; ++i) f += "0c";
        return f;
    }();
    struct Case {
        int input_player, p1, p2;
        bool negotiated;
        std::string plan;
        u32 scale;
        int want_player;
        std::string want_fp;
    };
    const Case cases[] = {
        {-1, 0, 1, false, plan, 1, 1, ""},
        {-1, 0, 0, true, plan, 1, 0, plan},
        {1, 1, 0, true, plan, 2, 1, std::string(56, 'a') + "7e34567a"},  // 12345678 ^ 6c000002
        {-1, 2, 0, true, "short", 3, 0, filler + "6c000003"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want_fp);
        PsxNetplayConfig np{};
        np.input_player = c.input_player;
        np.slots = 4;
        mod_runtime_set_netplay_content_negotiation(c.negotiated);
        mod_runtime_set_session_plan_fp(c.plan);
        psx_guest_cycle_scale_set(c.scale);
        testing::internal::CaptureStdout();
        netplay_prepare_session(np, c.p1, c.p2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(np.input_player, c.want_player);
        EXPECT_EQ(np.slots, 2);
        EXPECT_EQ(std::string(np.content_fp), c.want_fp);
        const bool said = out.find("quillmere: netplay requires guest_cycle_scale " + std::to_string(c.scale) +
                                   " on every peer\n") != std::string::npos;
        EXPECT_EQ(said, c.negotiated && c.scale != 1) << out;
    }
    mod_runtime_set_netplay_content_negotiation(false);
    mod_runtime_set_session_plan_fp("");
    psx_guest_cycle_scale_set(1);
}

// A started session's admission before the guest runs. Asked to return to the lobby, the game
// session is torn down (its renderers shut down, its present buffer freed with its window), the
// session's mod plan ended (the title's netplay simulation no longer active), the mod disc layer
// that the session's clear switched off switched on again and the run ends. Otherwise the peers play in lockstep with vsync, idle skipping and
// movie skipping off, and a rematch reports how its admission went.
TEST(LauncherNetplay, AdmissionReturnsToTheLobbyOrArmsLockstep) {
    struct Case {
        bool lobby, rematch;
    };
    const s32 idle_skip = g_idle_skip_enabled;
    psx_mod_netplay_profile_reset_for_tests();
    static PSXModNetplayProfile profile{};
    profile.name = "test.np";
    profile.version = "1";
    profile.aspect_mask = 1u;
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    for (const Case &c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << c.lobby << " " << c.rematch);
        psx_mod_netplay_set_active(1);
        g_idle_skip_enabled = 1;
        g_auto_skip_fmv = 1;
        g_netplay_vsync_forced_off = false;
        if (c.lobby) psx_request_return_to_lobby();
        QuillmereV4::runtime::state().disc_patches_enabled = false;  // as the session's clear leaves it
        ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(368640));
        g_vk_active = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ends = netplay_admission(c.rematch);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ends, c.lobby);
        EXPECT_EQ(psx_return_to_lobby_requested(), 0);
        EXPECT_EQ(psx_mod_netplay_is_active(), c.lobby ? 0 : 1);
        EXPECT_EQ(g_netplay_vsync_forced_off, !c.lobby);
        EXPECT_EQ(g_idle_skip_enabled, c.lobby ? 1 : 0);
        EXPECT_EQ(g_auto_skip_fmv, c.lobby ? 1 : 0);
        EXPECT_EQ(sdl_pixel_buf == nullptr, c.lobby);
        EXPECT_EQ(sdl_pixel_buf_capacity == 0, c.lobby);
        EXPECT_EQ(g_vk_active, c.lobby ? 0 : 1);
        EXPECT_EQ(QuillmereV4::runtime::state().disc_patches_enabled, c.lobby);
        g_vk_active = 0;
        EXPECT_NE(out.find("quillmere: netplay waiting for peer START + tick-0 admit"), std::string::npos) << out;
        EXPECT_EQ(out.find("quillmere: netplay lockstep armed (sim_tick=0, vsync off)\n") != std::string::npos, !c.lobby)
            << out;
        EXPECT_EQ(err.find("quillmere: rematch enter-guest sim=0 stall=off lead=0 ") != std::string::npos, c.rematch)
            << err;
    }
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_profile_reset_for_tests();
    g_netplay_vsync_forced_off = false;
    g_idle_skip_enabled = idle_skip;
    g_auto_skip_fmv = 0;
}

// Leaving a game session for the lobby closes the session's renderers, windows and buffers,
// each time a session ends, and keeps what the lobby lives on: SDL stays initialised and the
// freeze watchdog runs on.
TEST(LauncherNetplay, LeavingASessionForTheLobbyKeepsSdlAndTheWatchdog) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    std::vector<std::string> calls;
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(368640));
        g_vk_active = 1;
        s_shutdown_calls = &calls;
        teardown_game_session_keep_lobby();
        s_shutdown_calls = nullptr;
        EXPECT_EQ(g_vk_active, 0);
        EXPECT_EQ(sdl_pixel_buf, nullptr);
        EXPECT_NE(SDL_WasInit(SDL_INIT_EVENTS), 0u);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "freeze_heartbeat_stop"), 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "memcard_flush_all"), session);
    }
    g_vk_active = 0;
    SDL_Quit();
}

// A front end may start the program with SIGCHLD ignored, and that survives exec: the system
// would reap every child the moment it exits, and no build's or decode's exit status could be
// read. After start-up a child's status reads as the child ended.
TEST(LauncherStartup, ChildStatusesAreReadThoughTheProgramStartedWithSigchldIgnored) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignore, nullptr);
        char name[] = "quillmere", info[] = "--kestrix-runtime-info";
        char *argv[] = {name, info, nullptr};
        if (launcher_main(2, argv) != 0) return 90;
        SpawnRequest req;
        req.argv = {"/bin/sh", "-c", "exit 3"};
        const SpawnResult child = platform_spawn(req);
        std::printf("exit_code %d\n", child.exit_code);
        return child.exit_code == 3 ? 0 : 91;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
