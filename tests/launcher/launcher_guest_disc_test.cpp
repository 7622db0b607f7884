// Small guest programs booted from discs made here, run by the real program: a culling routine
// whose sites game.toml lists (the cull hooks fire there once widescreen is engaged), a pad
// whose motors the program drives (the rumble reaches an SDL gamepad, a virtual one) and a
// 24-bit picture whose display range starts above the visible area, shown in a window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "disc/disc_builder.h"
#include "elf_symbols.h"
#include "headless_tool.h"
#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;
const fs::path k_guest = QM_GUEST_DIR;
constexpr u32 kDone = 0x600DC0DEu;

std::vector<u8> read_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An ISO whose boot program is the guest program name, and a game.toml naming both (with
// extra tables appended).
void install_guest_disc(const LauncherInstall &inst, const std::string &name, const std::string &extra) {
    qmdisc::IsoOptions o;
    o.boot_exe = read_bytes(k_guest / (name + ".exe"));
    const qmdisc::IsoImage iso = qmdisc::build_iso(o);
    std::ofstream(inst.dir() / "guest.iso", std::ios::binary)
        .write(reinterpret_cast<const char *>(iso.bytes.data()), static_cast<std::streamsize>(iso.bytes.size()));
    // The program is no translated game text: its text window is put where nothing runs, so
    // the program runs as RAM code; its entry still marks the game's start.
    inst.write("game.toml", "[game]\nname = \"Guest\"\nid = \"SLXQ-07731\"\nexe = \"" +
                                (k_guest / (name + ".exe")).string() +
                                "\"\nload_address = \"0x80190000\"\ntext_size = \"0x1000\"\ndiscs = [\"" +
                                (inst.dir() / "guest.iso").string() + "\"]\ndisc_serials = [\"SLXQ-07731\"]\n\n" +
                                "[recompiler]\nseeds = \"" + k_title + "/seeds.txt\"\nout_stem = \"guest\"\n\n" +
                                // The BIOS boots the disc itself: the program is not translated.
                                "[runtime]\nbios_hle_keep_intro = true\n\n" + extra);
}

// The word of a read_ram reply's hex text at index (little-endian words).
u32 word_at(const std::string &reply, size_t index) {
    const size_t p = reply.find("\"hex\":\"");
    if (p == std::string::npos || reply.size() < p + 7 + 8 * (index + 1)) return 0;
    u32 w = 0;
    for (int b = 0; b < 4; ++b)
        w |= static_cast<u32>(std::stoul(reply.substr(p + 7 + 8 * index + 2 * b, 2), nullptr, 16)) << (8 * b);
    return w;
}

// Runs the culling program with the display aspect asked for through the debug server
// (widescreen is the mods' to choose; 4:3 asks for nothing); returns what the mailbox kept, or
// -1 when the program did not finish. gpu_state gets the server's widescreen state.
long run_cull(const LauncherInstall &inst, int num, int den, std::string *gpu_state) {
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    EXPECT_GT(prog.port, 0) << prog.out;
    if (prog.port <= 0) return -1;
    if (num * 3 != den * 4) {
        const std::string ask = "{\"id\":1,\"cmd\":\"display_aspect\",\"num\":" + std::to_string(num) +
                                ",\"den\":" + std::to_string(den) + "}\n";
        EXPECT_NE(qmtest::debug_request(prog.port, ask).text.find("\"ok\":true"), std::string::npos);
    }
    long kept = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        const std::string r =
            qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"read_ram\",\"addr\":\"0x80180000\",\"len\":8}\n").text;
        if (word_at(r, 1) == kDone) {
            kept = word_at(r, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (gpu_state) *gpu_state = qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"gpu_state\"}\n").text;
    EXPECT_NE(qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"quit\"}\n").text.find("\"ok\":true"),
              std::string::npos);
    EXPECT_EQ(prog.wait(30000), 0);
    return kept;
}

}  // namespace

TEST(LauncherGuestDisc, CullHooksFireAtTheSitesGameTomlLists) {
    const auto syms = test_support::read_elf_symbols(k_guest / "ws_cull_disc.elf");
    ASSERT_TRUE(syms.count("ws_site_bltz") && syms.count("ws_site_slti"));
    char sites[160];
    std::snprintf(sites, sizeof sites, "slti_sites = [\"0x%08X\"]\nbltz_sites = [\"0x%08X\"]\n", syms.at("ws_site_slti"),
                  syms.at("ws_site_bltz"));
    LauncherInstall listed, bare;
    install_guest_disc(listed, "ws_cull_disc", std::string("[widescreen]\ngte_game_mode = true\n\n[widescreen.cull]\n") + sites);
    install_guest_disc(bare, "ws_cull_disc", "[widescreen]\ngte_game_mode = true\n");

    // At 4:3 the routine keeps the 20 of its 32 positions inside [0, 320), listed or not.
    EXPECT_EQ(run_cull(listed, 4, 3, nullptr), 20);
    // Native-wide 16:9 widens the picture by 53 pixels a side: at the listed sites the hooks
    // keep the 26 positions inside [-53, 373); without the table the routine's own test stands.
    std::string state;
    EXPECT_EQ(run_cull(listed, 16, 9, &state), 26);
    EXPECT_NE(state.find("\"x_margin\":53"), std::string::npos) << state;
    EXPECT_EQ(run_cull(bare, 16, 9, nullptr), 20);
}

namespace {

int s_rumble_calls = 0, s_rumble_on = 0;

int virtual_rumble(void *, Uint16 low, Uint16 high) {
    ++s_rumble_calls;
    s_rumble_on += low == 0xC0C0 && high == 0xFFFF;
    return 0;
}

}  // namespace

TEST(LauncherGuestDisc, PadMotorsReachTheGamepad) {
    LauncherInstall inst;
    install_guest_disc(inst, "rumble", "[controller]\np1_device = \"gamepad\"\n");
    static fs::path s_exe;
    s_exe = inst.exe();
    const auto r = qmtest::run_in_child(
        {{"QM_TEST_FRAME_LIMIT", "120"}, {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, [&] {
            QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
            if (chdir(inst.dir().c_str()) != 0) return 126;
            // A virtual game controller stands in for the player's gamepad; its rumble callback
            // sees what SDL_GameControllerRumble sends.
            if (SDL_Init(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return 3;
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.name = "Quillmere test pad";
            desc.Rumble = virtual_rumble;
            if (SDL_JoystickAttachVirtualEx(&desc) < 0) return 4;
            std::string exe = s_exe.string(), flag = "--renderer", kind = "software";
            char *argv[] = {exe.data(), flag.data(), kind.data(), nullptr};
            const int rc = launcher_main(3, argv);
            std::printf("RUMBLE calls=%d on=%d\n", s_rumble_calls, s_rumble_on);
            return rc;
        });
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
    // Small motor on: full speed on the high-frequency motor; large 0xC0 scaled to 16 bits, sent
    // every frame while the program drives them.
    EXPECT_NE(r.output.find("RUMBLE calls="), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find(" on=0\n"), std::string::npos) << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("rejected rumble"), std::string::npos) << r.output.substr(0, 4000);
}

namespace {

// Polls the mailbox at 0x80180000 until its done marker is there (at most a minute).
bool wait_done(int port) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        const std::string r =
            qmtest::debug_request(port, "{\"id\":1,\"cmd\":\"read_ram\",\"addr\":\"0x80180000\",\"len\":8}\n").text;
        if (word_at(r, 1) == kDone) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The window as presented, through the debug server's present shot; an empty picture when the
// shot was not written.
qmtest::Picture present_shot(int port, const fs::path &png) {
    const std::string ask = "{\"id\":2,\"cmd\":\"present_shot\",\"path\":\"" + png.string() + "\"}\n";
    const std::string r = qmtest::debug_request(port, ask).text;
    const size_t at = r.find("\"seq\":");
    if (at == std::string::npos) {
        ADD_FAILURE() << r;
        return {};
    }
    const std::string done = "\"seq\":" + std::to_string(std::stoi(r.substr(at + 6)) + 1) + ",\"wrote\":1";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (qmtest::debug_request(port, "{\"id\":3,\"cmd\":\"present_shot_seq\"}\n").text.find(done) !=
            std::string::npos)
            return qmtest::read_png(png);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no present shot written";
    return {};
}

}  // namespace

// A movie picture in 24-bit mode whose vertical display range starts six lines above the first
// visible line: those six lines are cut, not moved down. The window, with the software and the
// OpenGL renderer, shows VRAM row 6 on its first line: the band of rows 6-127 at the top, the
// next band 122 lines further down, and none of the cut band's grey.
TEST(LauncherGuestDisc, A24BitPictureStartsAtItsFirstVisibleLine) {
    LauncherInstall inst;
    install_guest_disc(inst, "depth24_crop", "");
    for (const char *renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        qmtest::ServedProgram prog = qmtest::start_served(
            {inst.exe().string(), "--renderer", renderer}, inst.dir().string(),
            {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, {"PS1_KESTRIX_WINDOW_WIDTH", "640"},
             {"PS1_KESTRIX_WINDOW_HEIGHT", "480"}});
        ASSERT_GT(prog.port, 0) << prog.out;
        ASSERT_TRUE(wait_done(prog.port));
        const qmtest::Picture pic = present_shot(prog.port, inst.dir() / (std::string(renderer) + ".png"));
        EXPECT_NE(qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"quit\"}\n").text.find("\"ok\":true"),
                  std::string::npos);
        EXPECT_EQ(prog.wait(30000), 0) << prog.out;
        const char *require = std::getenv("TEST_REQUIRE_GL");
        if (std::string(renderer) == "opengl" && require && require[0] == '1') {
            EXPECT_NE(prog.out.find("KESTRIX_DISPLAY renderer=opengl "), std::string::npos) << prog.out;
        }
        ASSERT_EQ(pic.w, 640);
        ASSERT_EQ(pic.h, 480);
        // The greys down the picture's middle column, one per window row.
        std::vector<unsigned> grey;
        for (int y = 0; y < pic.h; ++y) grey.push_back(pic.rgb_at(pic.w / 2, y) & 0xFF);
        const auto near = [](unsigned v, unsigned want) { return v + 3 >= want && v <= want + 3; };
        int top = 0;
        while (top < pic.h && grey[static_cast<size_t>(top)] < 8) ++top;
        ASSERT_LT(top, pic.h);
        EXPECT_TRUE(near(grey[static_cast<size_t>(top) + 2], 0x20)) << grey[static_cast<size_t>(top) + 2];
        int second = top;
        while (second < pic.h && !near(grey[static_cast<size_t>(second)], 0x50)) ++second;
        // Two window rows a line: the second band begins 122 lines below the top.
        EXPECT_NEAR(second - top, 244, 2);
        EXPECT_EQ(std::count_if(grey.begin(), grey.end(), [&](unsigned v) { return near(v, 0x70); }), 0);
    }
}
