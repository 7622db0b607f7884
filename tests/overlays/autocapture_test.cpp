// The autocapture gates on a fake frame clock with a fake code provider: the activity
// thresholds and the sampling interval, the snapshot rate limit, the futility back-off and the
// retry of a refused request.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/dispatch/ram_dispatch.h"
#include "headless_tool.h"
#include "overlay_fixture.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlays_test_seams.h"

namespace overlay_test {
namespace {

int g_requests = 0, g_accept = 1;
int fake_configured() { return 1; }
int fake_request() {
    ++g_requests;
    return g_accept;
}
int fake_busy() { return 0; }
void fake_poll() {}
const CodeProvider k_fake = {"fake", fake_configured, fake_request, fake_busy, fake_poll};

class AutocaptureTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        g_requests = 0;
        g_accept = 1;
        const auto store = root.path() / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        overlay_autocapture_set_enabled(1);
        overlay_autocapture_set_provider_for_tests(&k_fake);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        g_dirty_window_dispatches = 0;  // the activity an earlier test counted
        g_dirty_ram_insns_run = 0;
    }
public:
    // One tick at frame f (10 ms a frame, so the frame limits bind first); true when it started a snapshot, which is then
    // written before this returns.
    bool tick(u64 f) {
        int state = 0;
        overlay_autocapture_tick_at(f, f * 10);
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        overlay_autocapture_wait_writer();
        return state != 0;
    }
    void busy(u64 dispatches, u64 insns) {
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
    }
};

TEST_F(AutocaptureTest, SnapshotsNeedActivityTheIntervalAndTheRateLimit) {
    EXPECT_FALSE(tick(1)) << "no activity";
    busy(1000, 0);
    EXPECT_FALSE(tick(50));
    EXPECT_EQ(overlay_autocapture_last_gate(), 6) << "within 120 frames and 2000 ms of the last check";
    EXPECT_STREQ(overlay_autocapture_gate_name(6), "interval");
    EXPECT_TRUE(tick(121)) << "128 dispatches since the last sample";
    EXPECT_FALSE(tick(122));
    EXPECT_EQ(overlay_autocapture_last_gate(), 1);
    EXPECT_EQ(g_requests, 1) << "the written snapshot is offered to the provider";

    busy(127, 99999);
    EXPECT_FALSE(tick(300)) << "below both thresholds";
    busy(0, 100000);
    EXPECT_FALSE(tick(420)) << "active, but within 300 frames and 5 s of the last snapshot";
    busy(0, 100000);
    EXPECT_TRUE(tick(540)) << "past the 300 frames";
}

// Frames from one snapshot to the next with the interpreter always busy.
u64 next_snapshot(AutocaptureTest &t, u64 &f) {
    const u64 start = f;
    for (;;) {
        ++f;
        g_dirty_window_dispatches += 1000;
        if (t.tick(f)) return f - start;
    }
}

TEST_F(AutocaptureTest, FutileRepeatsDoubleTheBackOffUpTo64) {
    u64 f = 0;
    next_snapshot(*this, f);
    tick(++f);  // accepted: the reference for futility
    ASSERT_EQ(g_requests, 1);
    std::vector<u64> gaps;
    for (int i = 0; i < 8; ++i) {
        gaps.push_back(next_snapshot(*this, f));
        tick(++f);  // joins the writer: same snapshot, no new shard
    }
    EXPECT_EQ(g_requests, 1) << "a futile snapshot is not offered";
    u32 backoff = 0, futile = 0;
    overlay_autocapture_get_futility(&backoff, &futile);
    EXPECT_EQ(backoff, 64u);
    EXPECT_EQ(futile, 8u);
    // The gap after n futile repeats is over 300 × 2^n frames (sampling every 120 frames
    // rounds it up), and stops growing at 64 × 300.
    const u64 want[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 19200};
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_GT(gaps[i], want[i]) << i;
        EXPECT_LE(gaps[i], want[i] + 120) << i;
    }
}

TEST_F(AutocaptureTest, ARefusedRequestRetriesAfterSixFramesPerAttemptUpToSixty) {
    g_accept = 0;
    u64 f = 0;
    next_snapshot(*this, f);
    std::vector<u64> at;
    for (u64 end = f + 400; f < end;) {
        const int before = g_requests;
        tick(++f);
        if (g_requests != before) at.push_back(f);
    }
    ASSERT_GE(at.size(), 12u);
    for (size_t i = 1; i < 12; ++i) EXPECT_EQ(at[i] - at[i - 1], std::min<u64>(6 * i, 60)) << i;
    u32 attempts = 0;
    int pending = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
    EXPECT_EQ(pending, 1) << "the signature stays pending";
}

// A long run as a player ends it: the overlay is captured by a periodic snapshot (which clears
// the bitmaps it took), then runs from its shard, so nothing marks the bitmaps again, and the
// run ends (the shutdown's three steps, as the end of a run by SIGTERM takes them). The store the
// builder reads still holds the overlay's window; before, the end's empty snapshot replaced it
// with "[\n\n]\n" while the history folder kept the content. A manual dump of an empty capture
// leaves it too. The store of a run that captured nothing is still written, as the empty list.
TEST_F(AutocaptureTest, TheEndOfARunNeverEmptiesTheStore) {
    const std::filesystem::path store = root.path() / "overlay_captures.json";
    const auto text = [&store] { return qmtest::read_text(store); };
    g_dirty_ram_exec_pc_bitmap[0x100000 >> 7] = 1;  // one executed word of an overlay at 0x100000
    u64 f = 0;
    next_snapshot(*this, f);
    const std::string captured = text();
    ASSERT_NE(captured.find("\"load_addr\": \"0x80100000\""), std::string::npos) << captured;
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100000 >> 7], 0u) << "the snapshot took the marks";

    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    EXPECT_TRUE(text() == captured) << "the store after the run's end: " << text().substr(0, 40);
    overlay_capture_write_json();  // the debug server's dump
    EXPECT_TRUE(text() == captured) << "the store after a dump: " << text().substr(0, 40);

    std::filesystem::remove(store);
    overlay_capture_write_json();
    EXPECT_EQ(text(), "[\n\n]\n");
}

}  // namespace
}  // namespace overlay_test
