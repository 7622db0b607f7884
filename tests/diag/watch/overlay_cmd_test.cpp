// The overlay loader and autocompile rows in process: switches, fixed errors, the wrapped
// reports, and a compile job that is already running.
#include <gtest/gtest.h>

#include "core/time/cycles.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_dumps.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlays_test_seams.h"
#include "run_line.h"
#include "support.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

// Sends debug request lines to the overlay loader and autocompile commands in process, then checks
// the parsed or raw replies, in places against the loader's own globals and dump functions. The
// commands act on state shared by the whole process, so the order of requests matters: a switch is
// flipped and then read back, and the block list is cleared before it is filled. The tests that
// set up a cache folder or a compile job undo that setup before they end.
TEST(OverlayCommands, SwitchesAndFixedAnswers) {
    EXPECT_EQ(run_json(R"({"id":1,"cmd":"overlay_native_off"})")["native_exec"].u64(), 0u);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    EXPECT_EQ(run_json(R"({"id":2,"cmd":"overlay_native_on"})")["native_exec"].u64(), 1u);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(run_json(R"({"id":3,"cmd":"overlay_static_entries"})")["error"].text,
              "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
    EXPECT_EQ(run_json(R"({"id":4,"cmd":"overlay_native_event_granularity"})")["error"].text,
              "missing mode (conservative|normal)");
    EXPECT_EQ(run_json(R"({"id":5,"cmd":"overlay_native_event_granularity","mode":"conservative"})")["event_granularity"].text,
              "conservative");
    EXPECT_EQ(g_event_step_conservative, 1);
    // The mode is matched with case: "Conservative" is answered as "normal". The flag was 1 just
    // before, so the 0 below shows that the request really wrote it.
    EXPECT_EQ(run_json(R"({"id":6,"cmd":"overlay_native_event_granularity","mode":"Conservative"})")["event_granularity"].text,
              "normal");
    EXPECT_EQ(g_event_step_conservative, 0);
    // A limit of 0 comes back as 1. The raw text is compared so that the empty line after the
    // reply is checked too.
    const std::string limit = run(R"({"id":7,"cmd":"overlay_irq_ratelimit","n":0})");
    EXPECT_EQ(limit, "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n");
    EXPECT_EQ(run_json(R"({"id":8,"cmd":"overlay_irq_suppress_off"})")["irq_suppress"].u64(), 0u);

    run(R"({"id":9,"cmd":"overlay_native_block","clear":1})");
    Json r;
    // Sends 65 different addresses to a list that holds 64, so the last reply still counts 64. The
    // addresses go out as decimal digits, and stay distinct in whatever base they are read.
    for (u32 i = 0; i <= 64; ++i)
        r = run_json(R"({"id":10,"cmd":"overlay_native_block","addr":")" + std::to_string(0x10000 + 4 * i) + R"("})");
    EXPECT_EQ(r["count"].u64(), 64u);
    EXPECT_EQ(r["blocked"].items.size(), 64u);
    EXPECT_EQ(run_json(R"({"id":11,"cmd":"overlay_native_block","clear":1})")["count"].u64(), 0u);

    // The native-call ring is the one report of the family with no empty line after it.
    static char ring[1 << 16];
    const int n = overlay_loader_dump_native_ring(ring, sizeof ring);
    EXPECT_EQ(run(R"({"id":19,"cmd":"overlay_native_ring"})"),
              "{\"id\":19,\"ok\":true,\"ring\":" + std::string(ring, static_cast<size_t>(n)) + "}\n");

    for (const char *line : {R"({"id":12,"cmd":"overlay_loader_status"})", R"({"id":13,"cmd":"overlay_native_ring"})",
                             R"({"id":14,"cmd":"autocompile_status"})", R"({"id":15,"cmd":"overlay_candidates","pc":"80100000","lazy":1})",
                             R"({"id":16,"cmd":"overlay_shadow_dump"})", R"({"id":17,"cmd":"overlay_cps_probe","addr":"80100000"})"})
        EXPECT_TRUE(run_json(line)["ok"].b) << line;
    // This request has no address, yet the reply shows the one id 17 sent, with its top bits
    // masked off: 0x80100000 becomes 0x00100000.
    EXPECT_EQ(run_json(R"({"id":18,"cmd":"overlay_cps_probe"})")["probe_pc"].text, "0x00100000");
}

// The status names the cache folder the loader reads, all of it: a player's install 600 bytes
// deep, its name holding a quote, a backslash, a line feed and "é日本", shows whole, as JSON.
TEST(OverlayCommands, TheStatusNamesTheWholeCacheFolder) {
    qmtest::TempDir dir;
    std::string root = (dir.path() / "odd \"q\" b\\s\nl \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC").string();
    while (root.size() + 101 < 599) root += "/" + std::string(100, 'p');
    // The loop stops with 498 to 598 bytes, so this last name takes 1 to 101 letters and the total
    // is exactly 600.
    root += "/" + std::string(600 - root.size() - 1, 'p');
    ASSERT_EQ(root.size(), 600u);
    overlay_loader_init(root.c_str(), "GAME", 0);
    const Json status = run_json(R"({"id":1,"cmd":"overlay_loader_status"})");
    overlay_loader_reset_for_tests();
    EXPECT_EQ(status["cache_dir"].text, root);
    EXPECT_EQ(status["game_id"].text, "GAME");
}

TEST(OverlayCommands, AutocompileRunWhileAJobRuns) {
    qmtest::TempDir dir;
    // The sleep outlasts the requests below, so the second run finds the first job still going and
    // starts nothing.
    autocompile_configure("sleep 5", dir.path().c_str());
    const Json first = run_json(R"({"id":1,"cmd":"autocompile_run"})");
    EXPECT_EQ(first["started"].u64(), 1u);
    EXPECT_EQ(first["backend"].text, "gcc");
    EXPECT_EQ(run_json(R"({"id":2,"cmd":"autocompile_run"})")["started"].u64(), 0u);
    EXPECT_TRUE(run_json(R"({"id":3,"cmd":"autocompile_status"})")["compile"].kind == Json::Object);
    autocompile_shutdown();
    autocompile_reset_for_tests();
}

}  // namespace
