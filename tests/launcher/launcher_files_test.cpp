// The files the program keeps for the player, as a player meets them: two copies of the
// program on one folder, a settings file that a killed save of an earlier version left only as
// its .tmp and .bak, and FIFOs standing where the program reads or writes at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "headless_tool.h"
#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string k_title = QM_TITLE_DIR;

}  // namespace

// Two copies of quillmere on one folder: the first holds the cards while it runs. For the
// second, started while the first runs, the cards are not in their slots: it says so in one line
// per card, its game finds no card (so it is never told that a save succeeded), it runs as usual
// and, saving as its run ends, leaves the card files as they were; the first's save at its end
// is the one the card keeps.
TEST(LauncherFiles, ASecondCopyOnOneFolderNeverWritesTheCardsTheFirstHolds) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const fs::path card2 = inst.dir() / "card2.mcd";
    std::atomic<bool> second_done{false};
    qmtest::LauncherRun first;
    std::thread first_run([&] {
        qmtest::LauncherSignals sig;
        sig.signals = {SIGINT};
        sig.when = [&] { return second_done.load(); };
        // Its game has looked at its card by then, however far the second copy's run got.
        sig.when_out = "EMBERWATCH: running\n";
        first = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"QM_TEST_CARD_AT_END", "1"}}, 0, {}, 170000, &sig);
    });
    // The watchdog's first heartbeat comes once the cards are bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(inst.dir() / "psx_freeze_heartbeat.json") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool first_up = fs::exists(inst.dir() / "psx_freeze_heartbeat.json");
    const std::string card_before = qmtest::read_text(card2);
    qmtest::LauncherRun second;
    // Long enough for its game to look for its save on the card.
    if (first_up)
        second = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"QM_TEST_CARD_AT_END", "1"}}, 400, {}, 120000);
    const std::string card_after_second = qmtest::read_text(card2);
    second_done = true;
    first_run.join();
    ASSERT_TRUE(first_up) << first;

    EXPECT_EQ(second.status, 0) << second;
    for (const char *card : {"1", "2"})
        EXPECT_EQ(qmtest::count_of(second.err, std::string("quillmere: memory card ") + card + ": \"" +
                                                   (inst.dir() / ("card" + std::string(card) + ".mcd")).string() +
                                                   "\" is in use by another copy of the program; the slot stays "
                                                   "empty and the file untouched\n"),
                  1u)
            << second.err;
    EXPECT_NE(second.out.find("EMBERWATCH: no save loaded (card 1)\n"), std::string::npos) << second.out;
    EXPECT_NE(first.out.find("EMBERWATCH: no save loaded (card 3)\n"), std::string::npos) << first.out;
    EXPECT_EQ(card_before.size(), 131072u);
    EXPECT_TRUE(card_after_second == card_before) << "the second copy wrote the card the first holds";

    EXPECT_EQ(first.status, 0) << first;
    EXPECT_EQ(first.err.find("is in use by another copy"), std::string::npos) << first.err;
    qmtest::Json report;
    std::string error;
    ASSERT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report, &error)) << error;
    const unsigned long long frame = report["frame"].kind == qmtest::Json::Number ? report["frame"].u64() : 0;
    EXPECT_GT(frame, 30u);
    EXPECT_EQ(qmtest::last_card_frame(card2), frame) << "the first copy's save at its end is kept";
}

// A save of kestrix-port.ini that an earlier version's kill stopped between its two renames
// left no kestrix-port.ini, its new text in kestrix-port.ini.tmp and the old one in .bak: the
// program puts the new text back, says so in one line, and runs with the player's settings.
TEST(LauncherFiles, SettingsLeftByAKilledSaveAreRestoredAtStart) {
    qmtest::LauncherInstall inst;
    inst.write("kestrix-port.ini.tmp", "# Brackenfold native port settings\naspect=16:9\nwidth=1280\n");
    inst.write("kestrix-port.ini.bak", "# Brackenfold native port settings\nwidth=640\n");
    const auto r = qmtest::run_launcher(inst.exe(), {"--kestrix-settings-info"}, {{"PS1_KESTRIX_FILL_SCREEN", ""}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("PS1_NATIVE_SETTINGS:1\naspect=16:9\nwidth=1280\neffective_fill="), std::string::npos)
        << r.out;
    const std::string ini = (inst.dir() / "kestrix-port.ini").string();
    EXPECT_EQ(r.err, "quillmere: '" + ini + "' was missing; restored from '" + ini + ".tmp'\n");
    EXPECT_EQ(qmtest::read_text(ini), "# Brackenfold native port settings\naspect=16:9\nwidth=1280\n");
    EXPECT_EQ(qmtest::read_text(ini + ".bak"), "# Brackenfold native port settings\nwidth=640\n");
}

// FIFOs with no writer or reader where the program reads its settings (kestrix-port.ini), its
// first card (card1.mcd) and where earlier versions wrote the mod selections (mods/state.toml.tmp):
// the program starts, says what stands at the first two, and runs its frames to the end.
TEST(LauncherFiles, FifosWhereItReadsAndWritesDoNotHoldTheStart) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    fs::create_directories(inst.dir() / "mods");
    for (const char *name : {"kestrix-port.ini", "card1.mcd", "mods/state.toml.tmp"})
        ASSERT_EQ(mkfifo((inst.dir() / name).c_str(), 0600), 0) << name;
    const auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 5, {}, 120000);
    ASSERT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("quillmere: '" + (inst.dir() / "kestrix-port.ini").string() +
                         "' is a FIFO; the port settings keep their defaults\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quillmere: main() entered\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quillmere: memory card 1: \"" + (inst.dir() / "card1.mcd").string() +
                         "\" is a FIFO; the slot stays empty and the file untouched\n"),
              std::string::npos)
        << r.err;
    for (const char *name : {"kestrix-port.ini", "card1.mcd", "mods/state.toml.tmp"})
        EXPECT_TRUE(fs::is_fifo(inst.dir() / name)) << name;
}
