// The determinism self-check over Emberwatch as psx-headless-run runs it: 3,000 frames with a
// window every 300 frames, 32 frames each, one prime pass and random button mashing, across the
// opening movie, the XA music, the CD audio track, CD reads and card saves. Every window's cold
// and warm re-simulations agree frame by frame, and the first re-simulation from the window's
// snapshot agrees with the recorded run (no restore drift).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "headless_tool.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;

TEST(TitleSelfcheck, EveryWindowPassesWhileMashing) {
#ifdef QM_SANITIZED
    const char *frames = "1300";  // one window is enough under the sanitizers
    const size_t want_windows = 1;
#else
    const char *frames = "3000";
    const size_t want_windows = 5;
#endif
    qmtest::TempDir dir;
    const fs::path card = dir.path() / "card.mcd";
    // Rate 10 with seed 79 never holds Start and Select together, which quits the title.
    const std::map<std::string, std::string> env = {
        {"PSX_RB_SELFCHECK", "1"},           {"PSX_RB_SELFCHECK_INTERVAL", "300"},
        {"PSX_RB_SELFCHECK_SPAN", "32"},     {"PSX_RB_SELFCHECK_PRIME", "1"},
        {"PSX_RB_SELFCHECK_MASH", "1"},      {"PSX_RB_SELFCHECK_MASH_RATE", "10"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "79"}};
    const auto r = qmtest::run_in_child(env, [&] {
        const std::string tool = (build_dir() / "psx-headless-run").string();
        const std::string bios = (build_dir() / "quillbios.bin").string();
        const std::string disc = (build_dir() / "title" / "emberwatch.cue").string();
        const std::string card_path = card.string();
        const char *argv[] = {tool.c_str(), "--bios", bios.c_str(), "--disc", disc.c_str(), "--card",
                              card_path.c_str(), "--frames", frames, nullptr};
        execv(argv[0], const_cast<char *const *>(argv));
        return 127;
    });
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(0, 4000);
    ASSERT_NE(r.output.find(std::string("psx-headless-run: stopped after ") + frames + " frames"), std::string::npos)
        << "the title kept running";

    const std::regex verdict(R"(quillmere: selfcheck win#(\d+) (PASS|FAIL) [^\n]*)");
    const std::regex pass(R"(PASS warm-resim\(#2vs#3\) 32/32; cold\(#1vs#2\) mismatched=0/32; restore-drift 0/32 )");
    size_t windows = 0;
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), verdict); it != std::sregex_iterator(); ++it) {
        ++windows;
        const std::string line = it->str();
        EXPECT_TRUE(std::regex_search(line, pass)) << line;
    }
    EXPECT_EQ(windows, want_windows) << r.output.substr(0, 4000);
    EXPECT_EQ(r.output.find("aborted"), std::string::npos);
    EXPECT_NE(r.output.find("EMBERWATCH: save 1 at"), std::string::npos) << "a card save inside the run";
    EXPECT_NE(r.output.find("mash_edges="), std::string::npos);
}

}  // namespace
