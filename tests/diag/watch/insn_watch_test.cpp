// The instruction-watch rows: freeze, s3 and ra watches, the call/return window and its dump.
#include <gtest/gtest.h>

#include "core/dispatch/call_contract.h"
#include "core/dispatch/ram_dispatch.h"
#include "run_line.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

// Sets up watches by command and checks what the replies and the dispatcher's variables then hold.
// Settings last from one request to the next, and the tests depend on it, since several requests
// give only some keys to show which values are kept and which are reset. Counters, flags and call
// records are written straight into the variables, so no guest code has to run.
TEST(InsnWatch, FreezeStoresPhysicalAndRestartsTheCount) {
    Json r = run_json(R"({"id":1,"cmd":"insn_freeze","addr":"80012340","nth":2})");
    EXPECT_EQ(r["freeze_addr"].text, "0x00012340");
    g_insn_freeze_count = 5;
    g_insn_log_frozen = 1;
    r = run_json(R"({"id":2,"cmd":"insn_freeze","nth":3})");
    EXPECT_EQ(r["freeze_addr"].text, "0x00012340");
    EXPECT_EQ(r["nth"].u64(), 3u);
    const std::string status = run(R"({"id":3,"cmd":"insn_freeze_status"})");
    EXPECT_EQ(status.substr(status.size() - 2), "\n\n");  // the family's own newline
    ASSERT_TRUE(qmtest::json_parse(status, &r));
    EXPECT_EQ(r["count"].u64(), 0u);
    EXPECT_EQ(r["frozen"].u64(), 0u);
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"id", "ok", "freeze_addr", "nth", "count", "frozen", "insn_log_seq"}));
}

TEST(InsnWatch, SnapshotsNameTheRegisters) {
    const Json snap = run_json(R"({"id":1,"cmd":"insn_freeze_snapshot"})");
    const std::vector<std::string> names = snap["regs"].keys();
    // The keys follow the register numbers, so index 16 is s0 and index 31 is ra.
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names.front(), "zero");
    EXPECT_EQ(names[16], "s0");
    EXPECT_EQ(names.back(), "ra");
    const Json ra = run_json(R"({"id":2,"cmd":"ra_load_watch","value":"80010000"})");
    EXPECT_EQ(ra["watch"].text, "0x80010000");
    EXPECT_EQ(ra["regs"].keys(), names);
    EXPECT_EQ(run_json(R"({"id":3,"cmd":"insn_freeze_target","target":"801234"})")["freeze_on_target"].text, "0x00801234");
    const Json gate = run_json(R"({"id":4,"cmd":"dirty_insn_gate","hi":"2000"})");
    EXPECT_EQ(gate["gate_hi"].text, "0x00002000");
}

TEST(InsnWatch, S3WatchWithoutHiIsNotArmed) {
    Json r = run_json(R"({"id":1,"cmd":"s3_smear_watch","lo":"1000","hi":"2000","excl":"1500"})");
    EXPECT_TRUE(r["armed"].b);
    // Giving lo alone does not keep the earlier upper bound: hi and excl both fall back to 0,
    // which leaves the watch unarmed.
    r = run_json(R"({"id":2,"cmd":"s3_smear_watch","lo":"1000"})");
    EXPECT_FALSE(r["armed"].b);
    EXPECT_EQ(r["hi"].text, "0x00000000");
    EXPECT_EQ(r["excl"].text, "0x00000000");
    // A request with no bounds only reports, so lo is still the 0x1000 set before.
    EXPECT_EQ(run_json(R"({"id":3,"cmd":"s3_smear_watch"})")["lo"].text, "0x00001000");
}

TEST(InsnWatch, CallReturnWindow) {
    Json r = run_json(R"({"id":1,"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010000"})");
    // An empty window is accepted but not armed, so a client has to look at armed and not just at
    // ok.
    EXPECT_TRUE(r["ok"].b);
    EXPECT_FALSE(r["armed"].b);
    EXPECT_EQ(r["note"].text, "empty window (hi <= lo) - NOT recording");

    r = run_json(R"({"id":2,"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
    EXPECT_TRUE(r["armed"].b);
    EXPECT_EQ(r.find("note"), nullptr);
    r = run_json(R"({"id":3,"cmd":"callret_watch","lo":"80030000"})");
    EXPECT_FALSE(r["ok"].b);
    EXPECT_EQ(r["error"].text, "lo without hi");
    // The refused request leaves the earlier window armed, and the reply shows that window and not
    // the 80030000 asked for.
    EXPECT_TRUE(r["armed"].b);
    EXPECT_EQ(r["lo"].text, "0x80010000");
    EXPECT_EQ(g_callret_hi, 0x80020000u);

    // 100 recorded calls: the newest 64, oldest first.
    for (u32 i = 0; i < 100; ++i) {
        CallRetRecord rec{};
        rec.cycle = i;
        rec.call_pc = 0x80010000u + i;
        g_callret_ring[i % PSX_CALLRET_RING] = rec;
    }
    // The records were written past the recorder, so the sequence number has to be set by hand for
    // the dump to know that there are 100.
    g_callret_seq = 100;
    const std::string dump = run(R"({"id":4,"cmd":"callret_watch"})");
    EXPECT_NE(dump.substr(dump.size() - 2), "\n\n");  // one line
    ASSERT_TRUE(qmtest::json_parse(dump, &r));
    EXPECT_EQ(r["total"].u64(), 100u);
    ASSERT_EQ(r["entries"].items.size(), 64u);
    // The newest 64 of 100 start at record 100 - 64 = 36. The last is record 99, or 0x63, hence
    // the address ending in 63 below.
    EXPECT_EQ(r["entries"][0]["cyc"].u64(), 36u);
    EXPECT_EQ(r["entries"][63]["pc"].text, "0x80010063");

    r = run_json(R"({"id":5,"cmd":"callret_watch","lo":"0"})");
    EXPECT_EQ(r["note"].text, "disarmed (legacy lo=0 spelling; prefer disarm=true)");
    // Disarming also starts the sequence again from 0.
    EXPECT_EQ(g_callret_seq, 0u);

    // The word true disarms, as the notes tell clients to send it; so does 1.
    for (const char *line : {R"({"id":6,"cmd":"callret_watch","disarm":true})", R"({"id":6,"cmd":"callret_watch","disarm":1})"}) {
        // Armed again on each pass, so that both spellings have a window to take down.
        run(R"({"id":1,"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
        r = run_json(line);
        EXPECT_TRUE(r["ok"].b) << line;
        EXPECT_FALSE(r["armed"].b) << line;
        EXPECT_EQ(r.find("entries"), nullptr) << line;
        EXPECT_EQ(g_callret_hi, 0u) << line;
    }
}

}  // namespace
