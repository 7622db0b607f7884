// A slot file that is a FIFO nobody writes, loaded as PSX_LOAD_SLOT asks at start-up: the stand-in
// title run as a player starts it refuses the file at once, says what it found, and plays on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_runner.h"

namespace {

const std::string k_title = QM_TITLE_DIR;

TEST(LoadSlotFifoRun, AFifoAsTheSlotFileIsRefusedAndTheRunGoesOn) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    // The slot's path, as the failed load of a slot with no file names it.
    auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"PSX_LOAD_SLOT", "0"}}, 3);
    ASSERT_EQ(r.status, 0) << r;
    const std::string failed = "savestate: LOAD FAILED slot 0 ";
    const size_t at = r.err.find(failed);
    ASSERT_NE(at, std::string::npos) << r;
    const std::string why = ": no readable state in the slot\n";
    const size_t end = r.err.find(why, at);
    ASSERT_NE(end, std::string::npos) << r;
    const std::string pst = r.err.substr(at + failed.size(), end - at - failed.size());
    ASSERT_EQ(::mkfifo(pst.c_str(), 0600), 0) << pst;

    r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"PSX_LOAD_SLOT", "0"}}, 3, {}, 30000);
    EXPECT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("boot_state: reject \xE2\x80\x94 '" + pst + "' is a FIFO\n"), std::string::npos) << r;
    EXPECT_NE(r.err.find(failed + pst + why), std::string::npos) << r;
    EXPECT_TRUE(std::filesystem::is_fifo(pst));
}

}  // namespace
