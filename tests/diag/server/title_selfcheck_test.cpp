// The determinism self-check on the stand-in title while a debug client saves: a save served
// while a window records or re-simulates abandons that window, which then gives no verdict;
// a window no save falls into passes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "debug_client.h"
#include "launcher_runner.h"

namespace {

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The windows whose lines match re (its first group the window number).
std::set<unsigned> windows_matching(const std::string &text, const std::regex &re) {
    std::set<unsigned> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert(static_cast<unsigned>(std::stoul((*it)[1])));
    return out;
}

// The windows that gave a verdict with a save served between their snapshot and the verdict.
std::set<unsigned> judged_over_a_save(const std::string &text) {
    std::set<unsigned> out;
    const std::regex verdict(R"(selfcheck win#(\d+) (PASS|FAIL) )");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), verdict); it != std::sregex_iterator(); ++it) {
        const std::string win = "selfcheck win#" + (*it)[1].str() + " snap ";
        const size_t snap = text.rfind(win, static_cast<size_t>(it->position()));
        const size_t saved = text.find("savestate: SAVED slot", snap == std::string::npos ? 0 : snap);
        if (snap != std::string::npos && saved < static_cast<size_t>(it->position()))
            out.insert(static_cast<unsigned>(std::stoul((*it)[1])));
    }
    return out;
}

TEST(DebugServedTitle, SavesDuringASelfCheckWindowAbortIt) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served(
        {inst.exe().string(), "--headless"}, inst.dir().string(),
        {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_RB_SELFCHECK_SPAN", "60"}});
    ASSERT_GT(prog.port, 0) << prog.out;
    const std::string err_path = (inst.dir() / "stderr.txt").string();
    const std::regex aborted(R"(selfcheck win#(\d+) aborted \(user savestate during (record|replay)\)\n)");
    const std::regex verdict(R"(selfcheck win#(\d+) (PASS|FAIL) )");
    // Saves, a few a second, until three windows were abandoned; after each abandoned window
    // none until a later window gives its verdict. That takes about seven windows of the title
    // (ten seconds here, two minutes under the sanitizers on a busy machine); the bound only stops
    // a run that never gets there, inside the test program's limit.
    std::string err;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    unsigned waiting_after = 0;  // the abandoned window a verdict must follow; 0 while saving
    while (std::chrono::steady_clock::now() < until) {
        if (waiting_after == 0) {
            const qmtest::DebugReply r =
                qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":10}\n");
            ASSERT_EQ(r.text.rfind("{\"id\":3,\"ok\":true", 0), 0u) << r.text;
        }
        err = read_text(err_path);
        const std::set<unsigned> gone = windows_matching(err, aborted), judged = windows_matching(err, verdict);
        if (gone.size() >= 3 && !judged.empty() && *judged.rbegin() > *gone.rbegin()) break;
        if (waiting_after == 0 && !gone.empty() && (judged.empty() || *gone.rbegin() > *judged.rbegin()))
            waiting_after = *gone.rbegin();
        else if (waiting_after != 0 && !judged.empty() && *judged.rbegin() > waiting_after)
            waiting_after = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    qmtest::debug_request(prog.port, "{\"id\":4,\"cmd\":\"quit\"}\n");
    EXPECT_EQ(prog.wait(30000), 0);
    err = read_text(err_path);
    EXPECT_GE(windows_matching(err, aborted).size(), 3u) << err.substr(0, 6000);
    EXPECT_NE(err.find("savestate: SAVED slot 10 @ pc="), std::string::npos);
    EXPECT_TRUE(judged_over_a_save(err).empty()) << testing::PrintToString(judged_over_a_save(err));
    EXPECT_EQ(err.find(" FAIL warm-resim"), std::string::npos) << err.substr(0, 6000);
    EXPECT_NE(err.find(" PASS warm-resim"), std::string::npos) << err.substr(0, 6000);
}

}  // namespace
