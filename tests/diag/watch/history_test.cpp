// Save-state request refusals, the turbo flag, the removed run-control rows, the dirty break and
// the frame history rows on the empty history the server's start creates.
#include <gtest/gtest.h>

#include "diag/debug_server.h"
#include "run_line.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

// Sends debug commands in process and compares the replies, mostly refusals and the answers given
// when there is nothing to report. What a command sets stays in the server for the next one, so a
// refused request is followed by a look at the state it had to leave alone. The frame history has
// to be created before its rows are asked.
TEST(SaveStateCommands, RefusalsAndTurbo) {
    EXPECT_EQ(run(R"({"id":1,"cmd":"savestate","slot":12,"op":"save"})"),
              "{\"id\":1,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n");
    // A slot past 32 bits is refused as every key that applies its number refuses one, never
    // with the 2147483647 the reader holds it at; one below is a negative slot.
    for (const char *slot : {"4294967296", "2147483648", "\"0x100000000\"", "99999999999999999999"})
        EXPECT_EQ(run_json(std::string(R"({"id":1,"cmd":"savestate","op":"save","slot":)") + slot + "}")["error"].text,
                  "slot lies outside the 32-bit range")
            << slot;
    // The low 32 bits of -4294967296 are all zero, so cutting the number down would turn it into
    // the valid slot 0. It has to count as negative instead.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"savestate","op":"save","slot":-4294967296})")["error"].text, "missing slot");
    const struct {
        const char *line, *error;
    } refused[] = {
        {R"({"id":1,"cmd":"savestate","slot":-1,"op":"save"})", "missing slot"},
        {R"({"id":1,"cmd":"savestate","slot":3})", "missing op"},
        {R"({"id":1,"cmd":"savestate","slot":3,"op":"Save"})", "op must be save|load"},
        {R"({"id":1,"cmd":"savestate","slot":3,"op":"saves"})", "op must be save|load"},
        {R"({"id":1,"cmd":"turbo","enabled":-1})", "missing enabled"},
    };
    for (const auto &c : refused) EXPECT_EQ(run_json(c.line)["error"].text, c.error) << c.line;
    // The flag is reported as 0 or 1, so 5 comes back as 1. The next request uses the key on in
    // place of enabled and switches turbo off again.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"turbo","enabled":5})")["enabled"].u64(), 1u);
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"turbo","on":0})")["enabled"].u64(), 0u);
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"snapshot_status"})").keys(),
              (std::vector<std::string>{"id", "ok", "callback_active", "host_call_depth", "site", "pc", "safe"}));
}

TEST(RunControl, RemovedRowsAndTheDirtyBreak) {
    for (const char *cmd : {"pause", "continue", "step", "run_to_frame"}) {
        const Json r = run_json(std::string("{\"id\":1,\"cmd\":\"") + cmd + "\"}");
        EXPECT_FALSE(r["ok"].b);
        // rfind with position 0 can match only at the start, so this is a prefix test and the rest
        // of the message is free to change.
        EXPECT_EQ(r["error"].text.rfind(std::string(cmd) + " is removed", 0), 0u) << r["error"].text;
    }
    EXPECT_TRUE(run_json(R"({"id":1,"cmd":"dirty_break_range","lo":"80010000","hi":"80020000"})")["active"].b);
    // Equal bounds make an empty range. The refusal must not touch the break armed just before,
    // which is why the state below still shows 0x80010000.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"dirty_break_range","lo":"80030000","hi":"80030000"})")["error"].text,
              "invalid range");
    const Json st = run_json(R"({"id":1,"cmd":"dirty_break_state"})");
    EXPECT_TRUE(st["active"].b);
    EXPECT_EQ(st["lo"].text, "0x80010000");
    EXPECT_FALSE(st["paused"].b);
    run(R"({"id":1,"cmd":"dirty_break_clear"})");
    EXPECT_FALSE(run_json(R"({"id":1,"cmd":"dirty_break_state"})")["active"].b);
}

TEST(FrameHistory, EmptyHistoryAnswers) {
    ASSERT_TRUE(debug_server_frame_history_create());
    const Json h = run_json(R"({"id":1,"cmd":"history"})");
    EXPECT_EQ(h["count"].u64(), 0u);
    EXPECT_EQ(h["oldest"].u64(), 0u);
    EXPECT_EQ(h["newest"].u64(), 0u);
    // Both ends are included: 10 to 210 is 201 frames, one too many, while 10 to 209 is exactly
    // 200.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"frame_range","start":10,"end":210})")["error"].text, "max 200 frames per request");
    const Json range = run_json(R"({"id":1,"cmd":"frame_range","start":10,"end":209})");
    ASSERT_EQ(range["frames"].items.size(), 200u);
    // A frame that is not held still takes its place in the list, marked unavailable, so index 199
    // stands for frame 209.
    EXPECT_FALSE(range["frames"][199]["available"].b);
    // An end before the start gives an empty list, not an error.
    EXPECT_TRUE(run_json(R"({"id":1,"cmd":"frame_range","start":5,"end":4})")["frames"].items.empty());
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"frame_timeseries","start":0,"end":1})")["ts"][1].kind, Json::Null);
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"read_frame_ram","frame":0,"addr":"80010000"})")["error"].text,
              "frame not in buffer");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"get_frame","frame":0})")["error"].text, "frame not in buffer");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"first_failure"})")["message"].text, "no failures found");

    run(R"({"id":1,"cmd":"set_snapshot","slot":1,"addr":"80010000"})");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"get_snapshots"})")["snapshots"][1]["active"].u64(), 1u);
    // Address 0 switches the slot off, so the same command both sets and clears a snapshot.
    run(R"({"id":1,"cmd":"set_snapshot","slot":1,"addr":0})");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"get_snapshots"})")["snapshots"][1]["active"].u64(), 0u);
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"set_snapshot","slot":4,"addr":"1"})")["error"].text, "invalid slot (0-3)");
}

}  // namespace
