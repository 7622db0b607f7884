// quit on the stand-in title: the program's own ordered shutdown runs, the client gets its ok
// line and the run report names the debug client as what ended the run. A run that halted is
// ended by a signal with status 1.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

// The title halted from inside a debug command (write_ram starting DMA channel 4 with an
// impossible block count) stays up for post-mortem queries; SIGTERM then ends it, and a run
// that halted ends with status 1 (not the 0 of a normal end), its run report naming the halt.
TEST(DebugServedTitle, AHaltedRunEndedByASignalExitsWithStatusOne) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const std::pair<unsigned, unsigned> writes[] = {{0x1F8010F2u, 0x0Du}, {0x1F8010C4u, 0xFFu}, {0x1F8010C5u, 0xFFu},
                                                    {0x1F8010C6u, 0xFFu}, {0x1F8010C7u, 0xFFu}, {0x1F8010C9u, 0x02u},
                                                    {0x1F8010CBu, 0x01u}};
    std::string last;
    for (const auto &[addr, val] : writes) {
        char req[128];
        std::snprintf(req, sizeof req, "{\"id\":5,\"cmd\":\"write_ram\",\"addr\":\"%08X\",\"val\":\"%02X\"}\n", addr, val);
        last = qmtest::debug_request(prog.port, req).text;
    }
    EXPECT_EQ(last.rfind("{\"id\":5,\"ok\":false,\"error\":\"fatal halt: DMA ch4 insane transfer length ", 0), 0u) << last;
    EXPECT_EQ(qmtest::debug_request(prog.port, "{\"id\":6,\"cmd\":\"frame\"}\n").text.rfind("{\"id\":6,\"ok\":true,", 0), 0u);
    ASSERT_EQ(::kill(prog.pid, SIGTERM), 0);
    EXPECT_EQ(prog.wait(30000), 1);
    qmtest::Json report;
    ASSERT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report));
    EXPECT_EQ(report["reason"].text.rfind("DMA ch4 insane transfer length", 0), 0u) << report["reason"].text;
}
