// quit on the stand-in title: the program's own ordered shutdown runs, the client gets its ok
// line and the run report names the debug client as what ended the run.
#include <gtest/gtest.h>

#include <filesystem>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

TEST(DebugServedTitle, QuitEndsTheRunInOrder) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const qmtest::DebugReply r = qmtest::debug_request(prog.port, "{\"id\":21,\"cmd\":\"quit\"}\n");
    EXPECT_EQ(r.text, "{\"id\":21,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(30000), 0);
    qmtest::Json report;
    ASSERT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report));
    EXPECT_EQ(report["reason"].text, "atexit");
    EXPECT_EQ(report["exit_origin"].text, "tcp_quit");
    // The ordered shutdown flushed the memory cards it owns.
    EXPECT_TRUE(fs::exists(inst.dir() / "card1.mcd"));
}
