// What a player's system puts around the program, each started as a player would under it: a
// limit on file sizes (a save state that cannot be written whole, a memory card at start), a
// limit on processes for an ordinary user, a console-signal thread that cannot be made, no
// display, values with a line feed in the environment, and the X server going away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_client.h"
#include "headless_tool.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;
const std::string k_limit = "Resource temporarily unavailable (the limit on processes for this user)";

// The names of the files below dir whose name holds part.
std::vector<std::string> files_named(const fs::path &dir, const std::string &part) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(part) != std::string::npos) out.push_back(it->path().string());
    return out;
}

// The save state files of slot 1 below dir.
std::vector<fs::path> slot1_states(const fs::path &dir) {
    std::vector<fs::path> out;
    for (const std::string &f : files_named(dir, "_slot01.pst"))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".pst") == 0) out.push_back(f);
    return out;
}

std::string ask(int port, const std::string &line) { return qmtest::debug_request(port, line + "\n").text; }

// The frame count a served program answers with.
unsigned long long frame_of(int port) {
    const std::string r = ask(port, "{\"id\":9,\"cmd\":\"frame\"}");
    const size_t at = r.find("\"frame\":");
    return at == std::string::npos ? 0 : std::strtoull(r.c_str() + at + 8, nullptr, 10);
}

// Saves slot 1 in a served program and waits for the save to be judged: the status reply.
std::string save_slot1(int port, unsigned generation) {
    EXPECT_NE(ask(port, "{\"id\":3,\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}").find("\"ok\":true"),
              std::string::npos);
    const std::string want = "\"generation\":" + std::to_string(generation) + ",\"pending\":0";
    std::string status;
    for (int i = 0; i < 600; ++i) {
        status = ask(port, "{\"id\":4,\"cmd\":\"savestate_status\"}");
        if (status.find(want) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

// An ordinary user for the runs a limit on processes must hold (the kernel does not hold root
// to it): the install is made theirs (its folders and files, not the program, which is a link
// to the build's), and the folders above it let them through. The limit counts every process of
// the user on the machine, so the user is one of this test's own, not "nobody", whose processes
// (another test's) would count against it.
const unsigned kNobody = 3000000u + static_cast<unsigned>(getpid());
// A sanitizer build checks for leaks at exit from a thread of its own, which the limit refuses
// too; the check is left out there (nothing else changes).
const std::map<std::string, std::string> k_no_leak_check = {{"ASAN_OPTIONS", "detect_leaks=0"}};

void give_to_nobody(const LauncherInstall &inst) {
    chmod(inst.top().c_str(), 0755);
    std::error_code ec;
    lchown(inst.dir().c_str(), kNobody, kNobody);
    for (auto it = fs::recursive_directory_iterator(inst.dir(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path() != inst.exe()) lchown(it->path().c_str(), kNobody, kNobody);
}

}  // namespace

// A file-size limit (ulimit -f) at the memory cards' first writing: each card says it cannot be
// created, with the system's reason, and the game plays without them, leaving no temporary
// file; the whole program was killed by SIGXFSZ there.
TEST(LauncherSurroundings, ACardPastTheFileSizeLimitIsAFailedWrite) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::LauncherRun r;
    {
        const qmtest::ScopedChildLimits limits({.file_size = 100 * 1024});
        r = run_launcher(inst.exe(), {"--headless"}, {}, 60);
    }
    EXPECT_EQ(r.status, 0) << r;
    for (int card : {1, 2}) {
        const std::string path = (inst.dir() / ("card" + std::to_string(card) + ".mcd")).string();
        EXPECT_NE(r.err.find("quillmere: memory card " + std::to_string(card) + ": cannot create \"" + path +
                             "\" (write: File too large)\n"),
                  std::string::npos)
            << r;
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_NE(r.err.find("qm-test: frame 60 "), std::string::npos) << r;
    EXPECT_TRUE(files_named(inst.dir(), ".tmp.").empty());
}

// A save state that would grow past the file-size limit: the save fails as any failed write
// does (SAVE FAILED, the reason), the slot's earlier state is kept as it was, no temporary file
// is left, and the game plays on and ends normally; the whole program was killed by SIGXFSZ
// (status 153) and its temporary file left.
TEST(LauncherSurroundings, AStatePastTheFileSizeLimitFailsAndTheGamePlaysOn) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    // The earlier state, without a limit.
    {
        qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
        ASSERT_GT(prog.port, 0) << prog.out;
        EXPECT_NE(save_slot1(prog.port, 1).find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos);
        ask(prog.port, "{\"id\":5,\"cmd\":\"quit\"}");
        EXPECT_EQ(prog.wait(30000), 0);
    }
    const std::vector<fs::path> states = slot1_states(inst.dir());
    ASSERT_EQ(states.size(), 1u);
    const std::string earlier = qmtest::read_text(states[0]);
    ASSERT_GT(earlier.size(), 4096u);

    // A limit the next state of the slot cannot fit in (the cards are there already).
    const qmtest::ScopedChildLimits limits({.file_size = static_cast<long long>(earlier.size() / 2)});
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    EXPECT_NE(save_slot1(prog.port, 1).find("\"last_ok\":0,\"last_op\":\"save\""), std::string::npos);
    const unsigned long long frame = frame_of(prog.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(frame_of(prog.port), frame) << "the game plays on";
    ask(prog.port, "{\"id\":6,\"cmd\":\"quit\"}");
    EXPECT_EQ(prog.wait(30000), 0);
    const std::string err = qmtest::read_text(inst.dir() / "stderr.txt");
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 1 @ pc="), std::string::npos) << err;
    EXPECT_NE(err.find(states[0].string() + ": File too large"), std::string::npos) << err;
    EXPECT_EQ(qmtest::read_text(states[0]), earlier) << "the earlier state is kept";
    EXPECT_TRUE(files_named(inst.dir(), ".tmp.").empty());
}

// An ordinary user's limit on processes: each thread the program cannot make is named with the
// limit (the log's own first, which then goes out directly). With room for the program alone, the game still plays headless (no console-signal
// thread, no watchdog), and a kill still ends it in order; with room for the console-signal
// thread but not the overlay set-up, the start ends naming that thread.
TEST(LauncherSurroundings, ThreadsALimitOnProcessesRefusesAreNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    {
        SCOPED_TRACE("room for the program alone");
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        give_to_nobody(inst);
        qmtest::LauncherSignals term;
        term.when_exists = "card1.mcd";
        term.signals = {SIGTERM};
        term.gap_ms = 1000;
        qmtest::LauncherRun r;
        {
            const qmtest::ScopedChildLimits limits({.processes = 1});
            r = run_launcher(inst.exe(), {"--headless"}, k_no_leak_check, 0, {}, 60000, &term, kNobody);
        }
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.err.find("quillmere: cannot start the console-signal thread: " + k_limit + "\n"), std::string::npos)
            << r;
        EXPECT_NE(r.err.find("quillmere: cannot start the freeze watchdog thread: " + k_limit + "\n"), std::string::npos)
            << r;
        // The log's own threads: the log goes out directly, and says so first.
        EXPECT_EQ(r.err.rfind("quillmere: cannot start the log writer thread: " + k_limit +
                                  "; the log is written directly\n",
                              0),
                  0u)
            << r;
        EXPECT_NE(qmtest::read_text(inst.dir() / "psx_last_run_report.json").find("\"exit_origin\": \"signal_sigterm\""),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("no room for the overlay set-up");
        LauncherInstall inst;
        qmtest::write_title_with_shard_cache(inst, k_title, QM_OVERLAY_TOOLCHAIN);
        give_to_nobody(inst);
        qmtest::LauncherRun r;
        {
            const qmtest::ScopedChildLimits limits({.processes = 2});
            r = run_launcher(inst.exe(), {"--headless"}, k_no_leak_check, 60, {}, 60000, nullptr, kNobody);
        }
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_NE(r.err.find("quillmere: overlay cache init failed: cannot start the overlay set-up thread: " + k_limit +
                             "\n"),
                  std::string::npos)
            << r;
    }
}

// Only the console-signal thread cannot be made: Ctrl+C, kill, a closed terminal and Ctrl+\ are
// still taken, each ending the run in order (status 0, its exit origin in the report); they
// stayed pending for good and only SIGKILL ended the run. A guest frozen in a host function
// takes no request: the run still ends about 2 s after the signal, with its report.
TEST(LauncherSurroundings, WithoutTheConsoleSignalThreadSignalsStillEndTheRun) {
    struct Case {
        int signo;
        const char *origin;
        bool frozen;
    } cases[] = {{SIGINT, "signal_sigint", false},
                 {SIGTERM, "signal_sigterm", false},
                 {SIGHUP, "console_close", false},
                 {SIGQUIT, "console_ctrl_break", false},
                 {SIGTERM, "signal_sigterm", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.origin) + (c.frozen ? " (frozen)" : ""));
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        std::map<std::string, std::string> env = {{"QM_TEST_NO_CONSOLE_SIGNAL_THREAD", "1"}};
        qmtest::LauncherSignals sig;
        if (c.frozen) {
            // The guest stops at its 30th frame; the signal comes well after that.
            env["QM_TEST_HANG_AT_FRAME"] = "30";
            const fs::path dir = inst.dir();
            sig.when = [dir] { return qmtest::heartbeat_frames(dir) >= 29; };
            sig.signals = {0, c.signo};
            sig.gap_ms = 1500;
        } else {
            sig.when_exists = "card1.mcd";
            sig.signals = {c.signo};
        }
        const qmtest::LauncherRun r = run_launcher(inst.exe(), {"--headless"}, env, 0, {}, 60000, &sig);
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.err.find("quillmere: cannot start the console-signal thread: " + k_limit + "\n"), std::string::npos)
            << r;
        const std::string report = qmtest::read_text(inst.dir() / "psx_last_run_report.json");
        EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 200);
        EXPECT_NE(report.find(std::string("\"exit_origin\": \"") + c.origin + "\""), std::string::npos)
            << report.substr(0, 200);
    }
}

// No display and no --headless: SDL would fall back to a driver that draws nowhere and the game
// would run unseen, holding the cards. The run is refused before anything is taken: no card,
// no lock, no mod state. Asking for that driver (SDL_VIDEODRIVER) is asking: the game plays.
TEST(LauncherSurroundings, AWindowWithNoDisplayIsRefusedBeforeAnythingIsTaken) {
    const std::string refusal = "quillmere: no display found (DISPLAY and WAYLAND_DISPLAY name none); start with "
                                "--headless to run without a window\n";
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        bool refused;
    };
    const Case cases[] = {
        {"DISPLAY unset", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, true},
        {"DISPLAY naming no server", {{"DISPLAY", ":9973"}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, true},
        {"the offscreen driver asked for",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        const qmtest::LauncherRun r = run_launcher(inst.exe(), {"--renderer", "software"}, c.env, 30);
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << r;
            EXPECT_NE(r.err.find(refusal), std::string::npos) << r;
            EXPECT_TRUE(files_named(inst.dir(), "card").empty()) << "no card file or lock";
            EXPECT_FALSE(fs::exists(inst.dir() / "mods" / "state.toml"));
            EXPECT_EQ(r.out.find("quillmere: loaded game config"), std::string::npos) << r;
        } else {
            EXPECT_EQ(r.status, 0) << r;
            EXPECT_EQ(r.err.find(refusal), std::string::npos) << r;
            EXPECT_NE(r.err.find("qm-test: frame 30 "), std::string::npos) << r;
        }
    }
}

// Values from the environment are echoed with their control characters escaped and cut at 256
// bytes: a line feed in PSX_AA_MODE or PSX_LOAD_SLOT starts no line of its own (no forged
// machine-readable line), and a 120 KB value is not one line of 120 KB.
TEST(LauncherSurroundings, EchoedValuesStartNoLineOfTheirOwn) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const std::string big(120 * 1024, 'v');
    const qmtest::LauncherRun r =
        run_launcher(inst.exe(), {"--headless"},
                     {{"PSX_AA_MODE", "x\nKESTRIX_DISPLAY renderer=forged"},
                      {"PSX_LOAD_SLOT", "7\nKESTRIX_TEXTURES failed: forged"},
                      {"PSX_SUPERSAMPLE", big}},
                     10);
    EXPECT_EQ(r.status, 0) << r;
    for (const std::string *text : {&r.out, &r.err}) {
        EXPECT_EQ(text->find("\nKESTRIX_DISPLAY renderer=forged"), std::string::npos) << *text;
        EXPECT_EQ(text->find("\nKESTRIX_TEXTURES failed: forged"), std::string::npos) << *text;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1024u) << line.substr(0, 80);
    }
    EXPECT_NE(r.out.find("quillmere: PSX_AA_MODE=x\\nKESTRIX_DISPLAY renderer=forged not understood"), std::string::npos)
        << r;
    EXPECT_NE(r.err.find("quillmere: PSX_LOAD_SLOT=7\\nKESTRIX_TEXTURES failed: forged ignored (not a slot number)\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.out.find("quillmere: PSX_SUPERSAMPLE=" + std::string(256, 'v') + "\xE2\x80\xA6 not understood"),
              std::string::npos)
        << r.out.substr(0, 400);
}

// Outside text that other lines echo starts no line of its own either: the netplay addresses of
// the command line (the start's failure line), PSX_CYC_WATCH, and a game.toml in a folder whose
// name holds a line feed, whose parser error (several lines, the file's path and text among
// them) is said as the one line of its refusal.
TEST(LauncherSurroundings, OutsideTextEchoedInOtherLinesStartsNoLineOfItsOwn) {
    const std::string forged = "\nKESTRIX_DISPLAY renderer=forged";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string line;  // the line that echoes the value, whole, as it is said
    };
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const std::string folder = "g" + forged;
    inst.write(folder + "/game.toml", "[game]\nname = \"x\n");
    const std::string game = (inst.dir() / folder / "game.toml").string();
    const std::string game_shown = (inst.dir() / "g\\nKESTRIX_DISPLAY renderer=forged" / "game.toml").string();
    const Case cases[] = {
        {"netplay addresses",
         {"--headless", "--net-bind", "0.0.0.0:7000" + forged, "--net-peer", "peer" + forged},
         {},
         1,
         "quillmere: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the netplay "
         "library. (slot=0 bind=0.0.0.0:7000\\nKESTRIX_DISPLAY renderer=forged peer=peer\\nKESTRIX_DISPLAY "
         "renderer=forged)\n"},
        {"PSX_CYC_WATCH",
         {"--headless"},
         {{"PSX_DEBUG_SERVER", "any"}, {"PSX_CYC_WATCH", "0x1FFFFFFFF" + forged}},
         0,
         "quillmere: PSX_CYC_WATCH='0x1FFFFFFFF\\nKESTRIX_DISPLAY renderer=forged' refused: an address lies outside "
         "the 32-bit range\n"},
        {"game.toml parser error",
         {"--headless", "--game", game},
         {},
         1,
         "quillmere: failed to load --game " + game_shown + ": TOML syntax error in " + game_shown +
             ": [error] toml::parse_basic_string: the next token is not a valid string\\n --> " + game_shown +
             "\\n   |\\n 2 | name = \"x\\n   |        ^--- here\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qmtest::LauncherRun r = run_launcher(inst.exe(), c.args, c.env, 10);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r;
        for (const std::string *text : {&r.out, &r.err})
            EXPECT_EQ(text->find(forged), std::string::npos) << *text;
    }
}

// The X server of a windowed run goes away (the player logs out): the run ends, and its report
// says why with the exit origin "display_lost" (it said "unknown").
TEST(LauncherSurroundings, TheDisplayGoingAwayIsTheRunsExitOrigin) {
    const std::string xvfb = "/usr/bin/Xvfb";
    if (access(xvfb.c_str(), X_OK) != 0) GTEST_SKIP() << "needs Xvfb";
    // An X server of this test's own, which it ends.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t server = fork();
    if (server == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch = 0;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb named no display";

    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::LauncherSignals end;
    // When the game has played some frames in its window, the server ends (the program is sent
    // no signal: 0 only asks whether it runs).
    end.when = [&] {
        if (qmtest::heartbeat_frames(inst.dir()) < 30) return false;
        kill(server, SIGTERM);
        return true;
    };
    end.signals = {0};
    const qmtest::LauncherRun r =
        run_launcher(inst.exe(), {"--renderer", "software"},
                     {{"DISPLAY", ":" + number}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, 0, {}, 60000,
                     &end);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    EXPECT_FALSE(r.timed_out) << r;
    const std::string report = qmtest::read_text(inst.dir() / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"exit_origin\": \"display_lost\""), std::string::npos) << report.substr(0, 300) << r;
}
