// The render-thread ring alone: a stub executor that checks and counts the records, a stub
// context callback that tracks which thread holds the context, no OpenGL. Built twice: in the
// normal build and under ThreadSanitizer (label "tsan").
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "present/rt_ring.h"

namespace {

constexpr u64 kRing = 1u << 20;
constexpr u16 kGateOp = 200, kHoldOp = 201;

// What the stub callbacks saw. The executor runs on the render thread; the test reads its
// fields after a drain (which orders them) or through atomics.
struct Seen {
    std::atomic<u64> execs{0};
    std::atomic<u64> frame_ends_seen{0};
    std::vector<RtCmdHeader> headers;  // render thread only until drained
    bool keep_headers = false;
    // Stress checking: the next expected record and the generator that made it.
    bool stress = false;
    std::mt19937 gen{7};
    u64 expected = 0;
    std::atomic<u64> bad{0};
    // Slow executor (frames-ahead test).
    bool slow = false;
    // Gates: a record of op kGateOp waits until gate_open, one of kHoldOp until hold_open.
    std::atomic<bool> gate_open{true}, hold_open{true};
    // Context: the thread holding it (id hash), and hand-over faults.
    std::atomic<std::thread::id> owner{};
    std::atomic<int> ctx_faults{0};
};
Seen *g_seen = nullptr;

u32 stress_size(std::mt19937 &gen) {
    const u32 r = gen();
    // Mostly small draws, some uploads.
    return (r & 31) == 0 ? (r >> 8) % 20000 : (r >> 8) % 80;
}

// Payload bytes of record i: (i * 31 + k) AND 255 for byte k, copied from a ramp.
const u8 *stress_bytes(u64 index) {
    static const std::vector<u8> ramp = [] {
        std::vector<u8> r(20000 + 256);
        for (size_t k = 0; k < r.size(); ++k) r[k] = static_cast<u8>(k);
        return r;
    }();
    return ramp.data() + ((index * 31) & 255);
}

void exec(void *, const RtCmdHeader *h, const u8 *payload) {
    Seen &s = *g_seen;
    if (s.owner.load() != std::this_thread::get_id()) s.ctx_faults.fetch_add(1);
    if (s.keep_headers) s.headers.push_back(*h);
    if (s.stress) {
        const u32 want = stress_size(s.gen);
        const bool ok = h->op == 1 + (s.expected % 41) && h->payload == want &&
                        h->size == ((want + 31) & ~15u) && std::memcmp(payload, stress_bytes(s.expected), want) == 0;
        if (!ok) s.bad.fetch_add(1);
        ++s.expected;
    }
    if (s.slow) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (h->op == kGateOp)
        while (!s.gate_open.load()) std::this_thread::yield();
    if (h->op == kHoldOp)
        while (!s.hold_open.load()) std::this_thread::yield();
    s.execs.fetch_add(1);
}

void ctx(void *, int make_current) {
    Seen &s = *g_seen;
    if (make_current) {
        std::thread::id none{};
        if (!s.owner.compare_exchange_strong(none, std::this_thread::get_id())) s.ctx_faults.fetch_add(1);
    } else {
        if (s.owner.load() != std::this_thread::get_id()) s.ctx_faults.fetch_add(1);
        s.owner.store(std::thread::id{});
    }
}

class RtRing : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen;
        seen.owner = std::this_thread::get_id();  // the caller holds the context before start
    }
    void TearDown() override {
        rt_stop();
        EXPECT_EQ(seen.ctx_faults.load(), 0);
        EXPECT_EQ(seen.owner.load(), std::this_thread::get_id());
        g_seen = nullptr;
    }
    bool start(int max_frames = 2, u64 bytes = kRing, decltype(RtStartDesc::exec) run = exec,
               decltype(RtStartDesc::tick) tick = nullptr) {
        RtStartDesc d{};
        d.ring_bytes = bytes;
        d.max_frames = max_frames;
        d.exec = run;
        d.ctx = ctx;
        d.tick = tick;
        return rt_start(&d) != 0;
    }
    static bool record(u16 op, u32 payload, u8 fill = 0) {
        u8 *p = rt_cmd_begin(op, 0, payload);
        if (!p) return false;
        std::memset(p, fill, payload);
        rt_cmd_commit();
        return true;
    }
    Seen seen;
};

TEST_F(RtRing, StartRefusals) {
    RtStartDesc d{};
    d.exec = exec;
    d.ctx = ctx;
    EXPECT_EQ(rt_start(nullptr), 0);
    for (u64 bytes : {u64{0}, kRing / 2, kRing + 16, 3 * kRing}) {
        d.ring_bytes = bytes;
        EXPECT_EQ(rt_start(&d), 0) << bytes;
    }
    d.ring_bytes = kRing;
    d.exec = nullptr;
    EXPECT_EQ(rt_start(&d), 0);
    d.exec = exec;
    d.ctx = nullptr;
    EXPECT_EQ(rt_start(&d), 0);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr);  // not running
    ASSERT_TRUE(start());
    EXPECT_EQ(rt_start(&d), 0);  // already running
}

// Record sizes, padding at the ring's end, the oversize limit and the nesting rule.
TEST_F(RtRing, RecordLayout) {
    seen.keep_headers = true;
    ASSERT_TRUE(start());
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);  // op 0 is reserved
    ASSERT_TRUE(record(1, 0));
    ASSERT_TRUE(record(2, 1));
    ASSERT_TRUE(record(3, 16));
    ASSERT_TRUE(record(4, 17));
    // Nesting: a second begin before commit is refused; a commit without a record does nothing.
    ASSERT_NE(rt_cmd_begin(5, 3, 8), nullptr);
    EXPECT_EQ(rt_cmd_begin(6, 0, 8), nullptr);
    rt_cmd_commit();
    rt_cmd_commit();
    rt_drain();
    ASSERT_EQ(seen.headers.size(), 5u);
    const u32 sizes[5] = {16, 32, 32, 48, 32};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen.headers[i].size, sizes[i]) << i;
        EXPECT_EQ(seen.headers[i].op, i + 1);
        EXPECT_EQ(seen.headers[i].seq, static_cast<u32>(i));
    }
    EXPECT_EQ(seen.headers[4].flags, 3);
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 5u);
    EXPECT_EQ(st.bytes, 160u);

    // Half the ring less the header is accepted; one byte more is an oversize refusal.
    ASSERT_TRUE(record(7, kRing / 2 - 16));
    EXPECT_EQ(rt_cmd_begin(7, 0, kRing / 2 - 15), nullptr);
    rt_get_stats(&st);
    EXPECT_EQ(st.oversize, 1u);
    // Now at 160 + kRing/2: a record of kRing/2 - 16 payload (kRing/2 bytes) does not fit before
    // the end; one padding record covers the rest and the record starts at offset 0.
    rt_drain();
    ASSERT_TRUE(record(8, kRing / 2 - 16));
    rt_drain();
    rt_get_stats(&st);
    const u64 padding = kRing - (160 + kRing / 2);
    EXPECT_EQ(st.bytes, 160 + kRing / 2 + kRing / 2);  // the padding is not counted
    EXPECT_EQ(st.records, 7u);
    EXPECT_EQ(st.high_water, padding + kRing / 2);      // ... but it occupied the ring
    ASSERT_EQ(seen.headers.size(), 7u);                 // and never reached exec
    EXPECT_EQ(seen.headers.back().op, 8);
}

// The high-water mark follows committed records: frame ends raise it only through the next
// commit, which still finds them in the ring.
TEST_F(RtRing, TheHighWaterMarkRisesAtCommits) {
    ASSERT_TRUE(start(4));
    seen.gate_open = false;
    ASSERT_TRUE(record(kGateOp, 0));  // 16 bytes; the render thread waits inside it
    rt_frame_end();
    rt_frame_end();
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.high_water, 16u);
    ASSERT_TRUE(record(1, 0));
    rt_get_stats(&st);
    EXPECT_EQ(st.high_water, 64u);  // the held record, both frame ends and this one
    seen.gate_open = true;
    rt_drain();
}

// With max frames 1, the frame end closing frame n returns only after frame n - 1 ran.
TEST_F(RtRing, FramesAheadLimit) {
    seen.slow = true;
    ASSERT_TRUE(start(0));  // below 2: one frame
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.max_frames, 1);
    EXPECT_EQ(rt_frames_ahead(), 0);
    for (u64 n = 1; n <= 6; ++n) {
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(record(1, 8));
        rt_frame_end();
        rt_get_stats(&st);
        EXPECT_GE(st.frames_consumed + 1, n) << "frame " << n;
        EXPECT_GE(seen.execs.load(), (n - 1) * 4) << "frame " << n;
        // Produced - consumed is at most 1 here: never counted as ahead.
        EXPECT_EQ(rt_frames_ahead(), 0);
    }
    rt_get_stats(&st);
    EXPECT_GE(st.frames_ahead_waits, 1u);
    EXPECT_EQ(rt_backpressure_events(), st.frames_ahead_waits + st.ring_full_waits);
}

// The acquire log keeps 64 entries, newest first; acquire and release are idempotent; stop
// while held does not drain and leaves the context on the caller.
TEST_F(RtRing, AcquireReleaseAndStop) {
    static const char *const kNames[] = {"a", "b", "c", "d", "e", "f", "g"};
    ASSERT_TRUE(start());
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(record(1, 4));
        rt_acquire(i == 0 ? nullptr : kNames[i % 7]);
        EXPECT_EQ(seen.owner.load(), std::this_thread::get_id());
        EXPECT_EQ(seen.execs.load(), static_cast<u64>(i + 1));  // drained before the hand-over
        rt_acquire("again");                                     // held: nothing
        rt_release();
        rt_release();                                            // not held: nothing
    }
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires, 70u);
    EXPECT_EQ(st.releases, 70u);
    RtAcquireEvent ev[100];
    ASSERT_EQ(rt_acquire_events(ev, 100), 64);
    for (int i = 0; i < 64; ++i) EXPECT_STREQ(ev[i].reason, kNames[(69 - i) % 7]) << i;
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
    ASSERT_EQ(rt_acquire_events(ev, 3), 3);

    // Held: frame ends count as produced and consumed; stop does not drain.
    rt_acquire("hold");
    rt_frame_end();
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_produced, st.frames_consumed);
    ASSERT_TRUE(record(2, 4));  // the ring does not look at the held flag; stop drops it
    const u64 before = seen.execs.load();
    rt_stop();
    EXPECT_EQ(seen.execs.load(), before);
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_held(), 0);
}

// Stop while running drains first and the context moves to the caller.
TEST_F(RtRing, StopDrains) {
    ASSERT_TRUE(start());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(record(3, 40));
    rt_stop();
    EXPECT_EQ(seen.execs.load(), 100u);
}

// A tick returning 0 leaves a sleeping render thread without deadline; a requested deadline runs.
std::atomic<int> g_ticks{0};
u64 tick_once(void *, u64) {
    g_ticks.fetch_add(1);
    return 0;
}
void exec_asks_tick(void *, const RtCmdHeader *, const u8 *) { rt_tick_at(rt_now_ns() + 1000000); }

// A long run of records counts as busy while it runs: a reader sampling the busy time in the
// middle of a run the producer keeps fed sees the part already done, not nothing until it ends
// and then all of it in one interval.
TEST_F(RtRing, ALongRunCountsAsBusyWhileItRuns) {
    ASSERT_TRUE(start());
    RtStats st;
    rt_get_stats(&st);
    const u64 busy0 = st.render_busy_ns;
    seen.gate_open = false;
    seen.hold_open = false;
    ASSERT_TRUE(record(kGateOp, 0));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(record(1, 8));
    ASSERT_TRUE(record(kHoldOp, 0));
    seen.gate_open = true;
    while (seen.execs.load() < 301) std::this_thread::yield();
    rt_get_stats(&st);
    EXPECT_GT(st.render_busy_ns, busy0);
    seen.hold_open = true;
    rt_drain();
    EXPECT_EQ(seen.execs.load(), 302u);
}

TEST_F(RtRing, TickRunsWhenAsked) {
    g_ticks = 0;
    ASSERT_TRUE(start(2, kRing, exec_asks_tick, tick_once));
    rt_tick_at(1);  // not the render thread: ignored
    ASSERT_TRUE(record(1, 0));
    rt_frame_end();
    for (int i = 0; i < 2000 && g_ticks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_ticks.load(), 1);
}

// A tick that falls due while the producer keeps the ring fed runs between two records, not
// once the ring has run empty: the record that asks for it (due at once) is held until 300
// more wait behind it, and the tick finds only that one executed.
std::atomic<u64> g_execs_at_tick{0};
void exec_asks_tick_at_gate(void *, const RtCmdHeader *h, const u8 *) {
    Seen &s = *g_seen;
    if (h->op == kGateOp) {
        rt_tick_at(1);
        while (!s.gate_open.load()) std::this_thread::yield();
    }
    s.execs.fetch_add(1);
}
u64 tick_notes_execs(void *, u64) {
    g_execs_at_tick = g_seen->execs.load();
    return 0;
}

TEST_F(RtRing, ATickDueBetweenRecordsRunsBeforeTheNextOne) {
    g_execs_at_tick = ~0ull;
    seen.gate_open = false;
    ASSERT_TRUE(start(2, kRing, exec_asks_tick_at_gate, tick_notes_execs));
    ASSERT_TRUE(record(kGateOp, 0));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(record(1, 8));
    seen.gate_open = true;
    rt_drain();
    EXPECT_EQ(seen.execs.load(), 301u);
    EXPECT_EQ(g_execs_at_tick.load(), 1u);
}

// 10^6 records of random sizes arrive intact and in order, through padding and full-ring waits.
TEST_F(RtRing, RandomStress) {
    seen.stress = true;
    ASSERT_TRUE(start(3));
    std::mt19937 gen{7};
    constexpr u64 kCount = 1000000;
    for (u64 i = 0; i < kCount; ++i) {
        const u32 n = stress_size(gen);
        u8 *p = rt_cmd_begin(static_cast<u16>(1 + i % 41), 0, n);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, stress_bytes(i), n);
        rt_cmd_commit();
        if (i % 5000 == 4999) rt_frame_end();
    }
    rt_drain();
    EXPECT_EQ(seen.expected, kCount);
    EXPECT_EQ(seen.bad.load(), 0u);
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, kCount);
    EXPECT_LE(st.high_water, kRing);
}

}  // namespace
