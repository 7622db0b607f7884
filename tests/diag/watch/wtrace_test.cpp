// Byte watchpoints, the write-trace range table, the empty trace rings and the CD-ROM timing
// dump, in process from the tables the server's start sets up, and against a served guest.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "core/bus/bus.h"
#include "core/bios/psx_exe.h"
#include "debug_client.h"
#include "diag/debug_watch_state.h"
#include "guest_harness/guest_harness.h"
#include "run_line.h"
#include "support.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;
namespace fs = std::filesystem;

namespace {

// Checks the watch and trace commands by the replies a client would read: range table edits, empty
// rings, the range text parser, the CD-ROM timing filter and byte watchpoints. Most tests run
// request lines in process on global tables, which the fixture sets up again before each of its
// tests, so each starts from the 22 default ranges. One test instead starts the headless program
// and talks to it over a port, where requests build on each other until the quit.
class WriteTrace : public ::testing::Test {
protected:
    void SetUp() override { debug_watch_tables_init(0); }
};

// Asks through the command instead of reading the table, so the count is the one a client sees.
u64 range_count() { return run_json(R"({"id":1,"cmd":"wtrace_stats"})")["ranges"].u64(); }

TEST_F(WriteTrace, RangeTableEdits) {
    EXPECT_EQ(range_count(), 22u);
    // An empty range (lo equal to hi) clears the whole table and adds nothing: 22 ranges become 0,
    // though the reply still echoes the bounds.
    Json r = run_json(R"({"id":2,"cmd":"wtrace_range","lo":"1000","hi":"1000"})");
    EXPECT_EQ(r["lo"].text, "0x00001000");
    EXPECT_EQ(range_count(), 0u);
    run(R"({"id":3,"cmd":"wtrace_range","lo":"1000","hi":"2000"})");
    EXPECT_EQ(range_count(), 1u);

    run(R"({"id":4,"cmd":"wtrace_disarm_all"})");
    // Both bounds are masked to physical addresses, so two different mirrors of the same memory,
    // 0x80001000 and 0xA0001010, give the range 0x1000 to 0x1010.
    r = run_json(R"({"id":5,"cmd":"wtrace_add","lo":"0x80001000","hi":"0xA0001010"})");
    EXPECT_EQ(r["slot"].u64(), 0u);
    EXPECT_EQ(r["lo"].text, "0x00001000");
    EXPECT_EQ(r["hi"].text, "0x00001010");
    run(R"({"id":6,"cmd":"wtrace_arm","lo":"2000","hi":"2010"})");
    run(R"({"id":7,"cmd":"wtrace_arm","lo":"3000","hi":"3010"})");
    // Deleting a slot closes the gap: the ranges at 2000 and 3000 move from slots 1 and 2 to slots
    // 0 and 1. A client that remembers slot numbers must read them again after a delete.
    EXPECT_EQ(run(R"({"id":8,"cmd":"wtrace_del","slot":0})"), "{\"id\":8,\"ok\":true}\n");
    r = run_json(R"({"id":9,"cmd":"wtrace_ranges"})");
    ASSERT_EQ(r["count"].u64(), 2u);
    EXPECT_EQ(r["ranges"][0]["lo"].text, "0x00002000");
    EXPECT_EQ(r["ranges"][1]["slot"].u64(), 1u);
    EXPECT_EQ(r["ranges"][1]["lo"].text, "0x00003000");

    // Two ranges are left, in slots 0 and 1, so slot 2 is the first one past the end.
    const struct {
        const char *line, *error;
    } refused[] = {
        {R"({"id":1,"cmd":"wtrace_disarm","slot":2})", "invalid slot"},
        {R"({"id":1,"cmd":"wtrace_disarm","slot":"x"})", "invalid slot"},
        {R"({"id":1,"cmd":"wtrace_disarm","slot":-1})", "invalid slot"},
        {R"({"id":1,"cmd":"wtrace_arm","hi":"10"})", "missing lo"},
        {R"({"id":1,"cmd":"wtrace_range","lo":"10"})", "missing hi"},
    };
    for (const auto &c : refused) EXPECT_EQ(run_json(c.line)["error"].text, c.error) << c.line;
    // A refused request leaves the table as it was.
    EXPECT_EQ(range_count(), 2u);

    // Two slots are taken, so 62 more requests fill the table to 64. They all name the same range:
    // duplicates are not merged, and each takes its own slot.
    for (int i = 2; i < 64; ++i) EXPECT_EQ(run_json(R"({"id":1,"cmd":"wtrace_arm","lo":"1","hi":"2"})")["ok"].b, true);
    // A full table refuses before it looks at the keys.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"wtrace_arm"})")["error"].text, "all write-trace range slots full (max 64)");
    EXPECT_EQ(range_count(), 64u);
}

TEST_F(WriteTrace, EmptyRingsAnswerEmptyListsWhateverTheKeys) {
    // The counts are deliberately odd (too large, zero, negative), and the filters match nothing.
    // With no records in the rings, each dump must still answer ok with an empty list.
    const char *const dumps[] = {
        R"({"id":1,"cmd":"wtrace_dump","count":99999,"addr_lo":"1","newest":1})",
        R"({"id":1,"cmd":"wtrace_boot_dump","count":0,"addr_hi":"5"})",
        R"({"id":1,"cmd":"wtrace_boot_summary","max_addrs":3})",
        R"({"id":1,"cmd":"wtrace_all_dump","count":-5})",
        R"({"id":1,"cmd":"wtrace_trans_dump","seq_lo":7})",
        R"({"id":1,"cmd":"call_focus_dump","func":"80010000","frame_lo":2})",
        R"({"id":1,"cmd":"gp1_dump","count":0,"newest":1})",
    };
    for (const char *line : dumps) {
        const Json r = run_json(line);
        EXPECT_TRUE(r["ok"].b) << line;
        // The kind is checked as well, since an empty item list alone would not tell an array from
        // some other value.
        EXPECT_EQ(r["entries"].kind, Json::Array) << line;
        EXPECT_TRUE(r["entries"].items.empty()) << line;
    }
    // The event-control-block walk ring, too, is there once the start set the rings up, whether
    // or not a socket is listening.
    EXPECT_EQ(run(R"({"id":1,"cmd":"evcb_walk_dump","count":5})"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[\n]}\n\n");
    // A missing upper bound defaults to the top of the 32-bit range. Unlike the bounds of a
    // write-trace range, the program counter is reported with its high bits kept.
    const Json d = run_json(R"({"id":1,"cmd":"wtrace_dump","pc_lo":"80010000"})");
    EXPECT_EQ(d["pc_lo"].text, "0x80010000");
    EXPECT_EQ(d["pc_hi"].text, "0xFFFFFFFF");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"wtrace_all_stats"})")["capacity"].u64(), 4194304u);
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"call_focus_stats"})")["capacity"].u64(), 1048576u);
    const Json boot = run_json(R"({"id":1,"cmd":"wtrace_boot_stats"})");
    EXPECT_EQ(boot["ranges"].u64(), 1u);
    EXPECT_EQ(boot["env_error"].text, "");
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"wtrace_trans_stats"})")["ranges"].u64(), 1u);
    // These resets leave the range table alone: it still has its 22 defaults after each one.
    for (const char *reset : {"wtrace_reset", "wtrace_clear", "wtrace_boot_reset", "wtrace_all_reset",
                              "wtrace_trans_reset", "call_focus_reset"}) {
        EXPECT_EQ(run(std::string("{\"id\":4,\"cmd\":\"") + reset + "\"}"), "{\"id\":4,\"ok\":true}\n") << reset;
        EXPECT_EQ(range_count(), 22u);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A reset without memory for a fresh block zeroes the ring where it is: the ring stays, and its
// dump answers (before, the ring was freed and its commands answered "not initialized").
TEST_F(WriteTrace, AResetWithoutMemoryKeepsTheRing) {
    // The memory limit applies to a whole process, so the check runs in a child and the later
    // tests keep their memory. The fixture has already set up the rings by then.
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        // Room for what the process maps now and a little more, less than one 64 MiB ring.
        if (!qmtest::limit_address_space(32u << 20)) return 1;
        int failed = 0;
        for (const char *cmd : {"wtrace_all", "call_focus"}) {
            const std::string reset = run(std::string("{\"id\":4,\"cmd\":\"") + cmd + "_reset\"}");
            const Json dump = run_json(std::string("{\"id\":5,\"cmd\":\"") + cmd + "_dump\"}");
            if (reset != "{\"id\":4,\"ok\":true}\n" || !dump["ok"].b) {
                std::printf("%s: %s then %s\n", cmd, reset.c_str(), dump["error"].text.c_str());
                ++failed;
            }
        }
        // The number of rings that failed becomes the exit code, so 0 means the limit was set and
        // both rings still answered. The lines printed above show up in the parent's failure
        // message.
        return failed;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}
#endif

TEST(TraceRangeList, ParsesPairsOrRefusesTheText) {
    struct Case {
        const char *text;
        // The result is the number of pairs stored, or -1 for malformed text, or -2 for more pairs
        // than max.
        int max, result;
        std::vector<DebugRange> ranges;
    };
    const Case cases[] = {
        {"", 4, 0, {}},
        {" \t ", 4, 0, {}},
        {"0x1000,0x2000", 4, 1, {{0x1000, 0x2000}}},
        // Blanks around every element, any base, masked to physical addresses.
        {" 0x80001000 , 8192 ;\t010,0xA0000010 ", 4, 2, {{0x1000, 0x2000}, {8, 0x10}}},
        {"1,2;3,4;5,6", 3, 3, {{1, 2}, {3, 4}, {5, 6}}},
        {"1,2;3,4;5,6", 2, -2, {}},
        {"1,2;3,4;", 4, -1, {}},           // a trailing ";" with nothing after it
        {"1,2 3,4", 4, -1, {}},            // no ";" between pairs
        {"1 2", 4, -1, {}},                // no ","
        {"-1,2", 4, -1, {}},               // a "-" for a number
        {"1,", 4, -1, {}},
        {"0x100000000,0x100000001", 4, -1, {}},  // past 32 bits
        {"0x2000,0x1000", 4, -1, {}},      // lo not below hi
        {"0x80001000,0x1000", 4, -1, {}},  // equal once masked
        {"1,2;x", 1, -1, {}},              // malformed, however many pairs
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Four entries cover the largest max in the table above.
        DebugRange got[4] = {};
        ASSERT_EQ(psx_debug_parse_trace_ranges(c.text, got, c.max), c.result);
        // A refused text lists no ranges, so nothing is checked about what the array holds after a
        // refusal.
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(got[i].lo, c.ranges[i].lo);
            EXPECT_EQ(got[i].hi, c.ranges[i].hi);
        }
    }
    DebugRange one[1];
    // Null text is refused, while empty text above is a valid list of no pairs.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, one, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
}

TEST(CdromTimingDump, FiltersByLbaAndTail) {
    // Of these four records two have LBA 100, and the neighbours 99 and 101 show that both bounds
    // of the filter are inclusive.
    for (s32 lba : {99, 100, 101, 100}) cdrom_detail::timing_open(1000u + static_cast<u64>(lba), lba);
    const std::string text = run(R"({"id":3,"cmd":"cdrom_timing_dump","lba_lo":100,"lba_hi":100})");
    EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
    Json r;
    ASSERT_TRUE(qmtest::json_parse(text, &r)) << text;
    // The total counts every record, not just those that pass the filter.
    EXPECT_EQ(r["total"].u64(), cdrom_timing_total());
    ASSERT_EQ(r["entries"].items.size(), 2u) << text;
    for (const Json &e : r["entries"].items) EXPECT_EQ(e["lba"].u64(), 100u);
    const Json one = run_json(R"({"id":3,"cmd":"cdrom_timing_dump","tail":1})");
    ASSERT_EQ(one["entries"].items.size(), 1u);
    // Sequence numbers start at 0, so the newest record has the total minus one.
    EXPECT_EQ(one["entries"][0]["seq"].u64(), cdrom_timing_total() - 1);
}

fs::path build_dir() {
    const char *b = std::getenv("QM_BUILD_DIR");
    return b ? fs::path(b) : fs::current_path();
}

Json served(int port, const std::string &line) {
    Json j;
    const std::string text = qmtest::debug_request(port, line + "\n").text;
    // A reply that does not parse marks the test as failed but does not stop it; the caller goes
    // on with whatever value it gets.
    EXPECT_TRUE(qmtest::json_parse(text, &j)) << line << " -> " << text;
    return j;
}

// On a running guest: the defaults right after the start, and watches of the loaded program.
TEST(WatchServed, DefaultsAndWatchpointsOnARunningGuest) {
    qmtest::TempDir dir;
    const fs::path exe_file = build_dir() / "guest" / "spin.exe";
    // The huge frame count keeps the guest running until the quit request below.
    qmtest::ServedProgram prog =
        qmtest::start_served({(build_dir() / "psx-headless-run").string(), exe_file.string(), "--frames", "100000000"},
                             dir.path().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    const Json ranges = served(port, R"({"id":1,"cmd":"wtrace_ranges"})");
    ASSERT_EQ(ranges["count"].u64(), 22u);
    // The table is not sorted by address: the last range ends at 0x7270, far below the start of
    // the first.
    EXPECT_EQ(ranges["ranges"][0]["lo"].text, "0x00079EB0");
    EXPECT_EQ(ranges["ranges"][21]["hi"].text, "0x00007270");
    EXPECT_EQ(served(port, R"({"id":2,"cmd":"wtrace_stats"})")["ranges"].u64(), 22u);

    std::string err;
    const auto exe = Quillmere::PS1ExeParser::parse_file(exe_file.string(), err);
    ASSERT_TRUE(exe.has_value()) << err;
    // The address comes from the header of the same program file, so it follows the build. The
    // added 1 makes the watch cover a single byte inside a word.
    const u32 at = exe->header.load_address + 1;
    char req[128];
    std::snprintf(req, sizeof req, R"({"id":3,"cmd":"watch","addr":"%08X"})", at);
    const Json w = served(port, req);
    EXPECT_EQ(w["slot"].u64(), 0u);
    char want[16];
    std::snprintf(want, sizeof want, "0x%08X", at);
    EXPECT_EQ(w["addr"].text, want);
    // Watching the same address again takes a new slot each time, so seven repeats fill slots 1 to
    // 7 and the ninth request is refused.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(served(port, req)["slot"].u64(), static_cast<u64>(i));
    EXPECT_EQ(served(port, req)["error"].text, "all watchpoint slots full (max 8)");
    std::snprintf(req, sizeof req, R"({"id":4,"cmd":"unwatch","addr":"%08X"})", at);
    EXPECT_TRUE(served(port, req)["ok"].b);
    std::snprintf(req, sizeof req, R"({"id":5,"cmd":"watch","addr":"%08X"})", at + 1);
    EXPECT_EQ(served(port, req)["slot"].u64(), 0u);  // the lower slot was freed
    EXPECT_EQ(served(port, R"({"id":6,"cmd":"unwatch","addr":"1"})")["error"].text, "watchpoint not found");
    EXPECT_EQ(served(port, R"({"id":7,"cmd":"watch"})")["error"].text, "missing addr");
    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":8,\"cmd\":\"quit\"}\n").text, "{\"id\":8,\"ok\":true}\n");
    prog.wait(20000);
}

// The byte a watch stores is the one at its address when armed.
TEST(Watchpoints, StoreTheByteAtTheAddress) {
    guest_harness::Machine m;
    m.boot();
    debug_watch_tables_init(0);
    // The byte is written before the watch is armed, because the slot takes its value at that
    // moment.
    psx_host_write_byte(0x80002001u, 0x5Au);
    const Json w = run_json(R"({"id":1,"cmd":"watch","addr":"80002001"})");
    EXPECT_EQ(w["slot"].u64(), 0u);
    EXPECT_EQ(s_watchpoints[0].value, 0x5Au);
    // The slot keeps the address as it was given, high bits included, whereas write-trace ranges
    // are masked.
    EXPECT_EQ(s_watchpoints[0].addr, 0x80002001u);
}

}  // namespace
