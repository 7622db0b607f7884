// The event ring rows, the instant-load budget and the CD-ROM DMA log on an empty log.
#include <gtest/gtest.h>

#include <fstream>

#include "core/core_test_seams.h"
#include "util/debug_rings.h"
#include "core/trace/event_ring.h"
#include "run_line.h"
#include "support.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

// Sends commands to the debug server through run and run_json and checks the replies, along with
// the file and the total they leave behind. The event ring is shared state, so the order counts:
// the rings are enabled, filled, read by the tail, dumped to a file and cleared last.
TEST(DiscCommands, EventRingRows) {
    psx_debug_rings_enable(1);  // as the debug server does when it starts
    for (int i = 0; i < 5000; ++i) event_ring_record(1, static_cast<u8>(i));
    const Json tail = run_json(R"({"id":1,"cmd":"event_ring_tail","n":100000})");
    ASSERT_TRUE(tail["ok"].b);
    // The 5000 events recorded and the 100000 asked for both exceed 4000, so the upper limit on a
    // reply is what bounds the list here.
    EXPECT_LE(tail["ring"]["events"].items.size(), 4000u);
    EXPECT_GT(tail["ring"]["events"].items.size(), 0u);

    const qmtest::TempDir dir;
    const std::string path = (dir.path() / "ring.json").string();
    const Json dump = run_json("{\"id\":2,\"cmd\":\"event_ring_dump\",\"path\":\"" + path + "\"}");
    EXPECT_EQ(dump["file"].text, path);
    Json file;
    ASSERT_TRUE(qmtest::json_read_file(path, &file));
    EXPECT_GT(dump["entries"].u64(), 0u);
    EXPECT_EQ(run_json(R"({"id":3,"cmd":"event_ring_dump","path":"/nonexistent/dir/x.json"})")["error"].text,
              "event_ring file open failed");
    EXPECT_TRUE(run_json(R"({"id":4,"cmd":"event_ring_clear"})")["cleared"].b);
    EXPECT_EQ(event_ring_total(), 0u);
}

TEST(DiscCommands, InstantRateAndEmptyReadLog) {
    // The budget ends at 4096 from both sides: 5000 is cut down to it, and 0 selects it too.
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"cdrom_instant_rate","n":5000})")["instant_max_per_frame"].u64(), 4096u);
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"cdrom_instant_rate","n":0})")["instant_max_per_frame"].u64(), 4096u);
    // Parsing would hide the trailing blank line, so the raw text is checked first.
    const std::string text = run(R"({"id":2,"cmd":"cd_read_log","tail":0})");
    EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
    Json r;
    ASSERT_TRUE(qmtest::json_parse(text, &r)) << text;
    EXPECT_EQ(r["count"].u64(), 0u);
    EXPECT_TRUE(r["entries"].items.empty());
}

}  // namespace
