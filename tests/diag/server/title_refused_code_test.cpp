// The stand-in title with one instruction of its compiled code changed through the debug
// server to an equal one: the code guard refuses the function's native code from then on, and
// the title goes on playing with that function interpreted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "debug_client.h"
#include "headless_tool.h"
#include "json_reader.h"
#include "launcher_runner.h"

using qmtest::Json;

namespace {

Json ask(int port, const std::string &body) {
    const qmtest::DebugReply r = qmtest::debug_request(port, "{\"id\":7," + body + "}\n");
    std::string joined;
    for (char c : r.text)
        if (c != '\n') joined.push_back(c);
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(joined, &j, &error)) << joined.substr(0, 300) << ": " << error;
    return j;
}

// Frames counted by the running title; waits (up to five minutes: the opening movie alone takes
// a sanitizer build on a busy machine over a minute) until it reaches at least `frame`.
unsigned long long frames_reach(int port, unsigned long long frame) {
    unsigned long long now = 0;
    for (int i = 0; i < 3000; ++i) {
        const Json j = ask(port, "\"cmd\":\"frame\"");
        if (const Json *f = j.find("frame")) now = f->u64();
        else ADD_FAILURE() << "no frame";
        if (now >= frame) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return now;
}

TEST(DebugServedTitle, GameCodeTheGuardRefusesRunsInterpreted) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    ASSERT_GE(frames_reach(port, 30), 30u);

    // 0x800106C4 holds `or a2, v0, zero` in the title's largest function (0x800101C0-0x80010AA8);
    // its low byte 0x21 makes it `addu a2, v0, zero`, which does the same.
    EXPECT_TRUE(ask(port, "\"cmd\":\"write_ram\",\"addr\":\"800106C4\",\"val\":\"21\"")["ok"].b);
    const unsigned long long written = ask(port, "\"cmd\":\"frame\"")["frame"].u64();
    // Past the opening movie and into the game loop, which calls the function every frame.
    const unsigned long long until = std::max<unsigned long long>(written + 120, qmtest::kTitleBootFrames + 60);
    EXPECT_GE(frames_reach(port, until), until) << "the title stopped";

    EXPECT_EQ(ask(port, "\"cmd\":\"dispatch_stats\"")["miss_total"].u64(), 0u);  // no unknown dispatch
    // The guard found the changed byte, and the function ran through the interpreter.
    const Json stats = ask(port, "\"cmd\":\"dirty_ram_stats\",\"lo\":\"101C0\",\"hi\":\"10AA8\"");
    EXPECT_GT(stats["text_exact_mismatches"].u64(), 0u);
    EXPECT_EQ(stats["text_exact_last_mismatch"].text, "0x000106C4");
    EXPECT_GT(stats["text_native_blocked"].u64(), 0u);
    EXPECT_GT(stats["per_pc_matching"].u64(), 0u);
    EXPECT_GT(stats["insns_run"].u64(), 0u);

    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":8,\"cmd\":\"quit\"}\n").text, "{\"id\":8,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(30000), 0);
    EXPECT_EQ(qmtest::read_text(inst.dir() / "stderr.txt").find("FATAL"), std::string::npos);
}

}  // namespace
