// Root counters: advancing in one stretch equals advancing cycle by cycle, and the event
// rules at their edges.
#include "core/time/scheduled_events.h"
#include "dma_fixture.h"

using namespace dma_test;

namespace {

constexpr u32 kT0 = 0x1F801100u;
inline u32 reg(u32 n, u32 off) { return kT0 + 16u * n + off; }

struct CounterState {
    u16 values[3];
    u32 modes[3];
    u16 targets[3];
    u32 toggles[3];
    u32 rem[3];
    u64 irqs[3];
    u32 raises[3];
    bool operator==(const CounterState &) const = default;
};

CounterState capture() {
    CounterState s{};
    timers_get_snapshot(s.values, s.modes, s.targets, s.toggles, s.rem);
    for (u32 n = 0; n < 3; ++n) timers_get_debug(n, nullptr, nullptr, nullptr, &s.irqs[n]);
    for (int l : dma_doubles::irq_lines())
        if (l >= 4 && l <= 6) ++s.raises[l - 4];
    return s;
}

u32 lcg(u32 &x) {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
}

class TimersTest : public DmaTest {};

TEST_F(TimersTest, OneLongAdvanceEqualsManySingleCycles) {
    psx_video_timing_set_pal(0);
    u32 x = 12345;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        timers_init();
        for (u32 n = 0; n < 3; ++n) {
            // Random interrupt, reset, repeat, toggle and clock bits; small targets so that
            // events happen often.
            timers_write(reg(n, 4), lcg(x) & 0x3F8u);
            timers_write(reg(n, 8), lcg(x) % 4 == 0 ? 0u : lcg(x) % 300u);
            timers_write(reg(n, 0), lcg(x) % 4 == 0 ? 0xFFF0u + lcg(x) % 16u : lcg(x) % 200u);
        }
        u16 v[3];
        u32 m[3], tg[3], r[3];
        u16 t[3];
        timers_get_snapshot(v, m, t, tg, r);
        const u32 cycles = 1 + lcg(x) % 6000u;

        dma_doubles::reset();
        timers_advance(cycles);
        const CounterState one = capture();

        timers_init();
        timers_set_snapshot(v, m, t, tg, r);
        dma_doubles::reset();
        for (u32 i = 0; i < cycles; ++i) timers_advance(1);
        const CounterState many = capture();
        EXPECT_TRUE(one == many) << "after " << cycles << " cycles";
    }
}

TEST_F(TimersTest, EventEdges) {
    i_mask = 0x70;
    // Target equal to the value: the event comes after 0x10000 ticks, not at once.
    timers_write(reg(0, 4), 0x50);  // target interrupt, repeat
    timers_write(reg(0, 8), 0);
    timers_advance(0xFFFF);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x800u, 0u);
    timers_advance(1);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x800u, 0x800u);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x800u, 0u) << "a mode read clears the flag";
    EXPECT_EQ(dma_doubles::irq_lines(), std::vector<int>{4});

    // Counter 2 at system clock / 8: 7 cycles do not move it, the 8th does.
    timers_write(reg(2, 4), 0x200);
    timers_advance(7);
    EXPECT_EQ(timers_read(reg(2, 0)), 0u);
    timers_advance(1);
    EXPECT_EQ(timers_read(reg(2, 0)), 1u);

    // Counter 0 on the dot clock, target 100: 500 cycles to its interrupt.
    timers_write(reg(0, 8), 100);
    timers_write(reg(0, 4), 0x110);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 500u);
    EXPECT_EQ(timers_cycles_to_irq(0), 0xFFFFFFFFu) << "masked lines are no deadline";
    timers_advance(3);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 497u);
}

TEST_F(TimersTest, TargetZeroWithResetFlagsTargetAndWrap) {
    timers_write(reg(1, 8), 0);
    timers_write(reg(1, 4), 0x78);  // reset at target, target and wrap interrupts, repeat
    timers_write(reg(1, 0), 0xFFFE);
    timers_advance(2);
    EXPECT_EQ(timers_read(reg(1, 0)), 0u);
    EXPECT_EQ(timers_read(reg(1, 4)) & 0x1800u, 0x1800u);
    EXPECT_EQ(dma_doubles::irq_lines(), (std::vector<int>{5, 5}));
}

TEST_F(TimersTest, OneShotDisarmsAndToggleInterruptsEveryOtherEvent) {
    // One-shot: after the first target interrupt bits 4-6 read back clear.
    timers_write(reg(0, 8), 10);
    timers_write(reg(0, 4), 0x18);  // reset at target, target interrupt, no repeat
    timers_advance(30);
    EXPECT_EQ(timers_read(reg(0, 4)) & 0x70u, 0u);
    EXPECT_EQ(dma_doubles::irq_lines(), std::vector<int>{4});

    // Toggle: events 1, 3, 5 interrupt; bit 10 alternates.
    dma_doubles::reset();
    timers_write(reg(2, 8), 10);
    timers_write(reg(2, 4), 0xD8);  // reset, target interrupt, repeat, toggle
    std::vector<u32> bit10;
    for (int e = 0; e < 6; ++e) {
        timers_advance(10);
        bit10.push_back((timers_read(reg(2, 4)) >> 10) & 1u);
    }
    EXPECT_EQ(dma_doubles::irq_lines(), (std::vector<int>{6, 6, 6}));
    EXPECT_EQ(bit10, (std::vector<u32>{0, 1, 0, 1, 0, 1}));
    u64 fired = 0;
    timers_get_debug(2, nullptr, nullptr, nullptr, &fired);
    EXPECT_EQ(fired, 6u);
}

TEST_F(TimersTest, ModeWriteRestartsTheCounter) {
    timers_write(reg(1, 4), 0x100);  // horizontal-blank clock
    timers_advance(g_psx_hblank_cycles * 3 + 5);
    EXPECT_EQ(timers_read(reg(1, 0)), 3u);
    timers_write(reg(1, 4), 0x100);
    EXPECT_EQ(timers_read(reg(1, 0)), 0u);
    EXPECT_EQ(timers_read(reg(1, 4)), 0x500u);
    timers_advance(g_psx_hblank_cycles - 1);
    EXPECT_EQ(timers_read(reg(1, 0)), 0u) << "the clock remainder restarted too";
}

// The watchdog's debug read may not advance the counters (it runs on its own thread), which the
// service leaves behind while nothing reads them and no event of theirs comes: the count it gives
// and mode are the ones a catch-up would leave (the reached-target and reached-wrap flags with the
// count), worked out without touching the counter.
TEST_F(TimersTest, DebugCountIsTheCountACatchUpWouldLeave) {
    constexpr int kAny = -1;
    struct Case {
        const char *what;
        u32 n, mode, target;
        int start;     // written after the mode (kAny: left at 0)
        u32 pre, gap;  // cycles before a read brings the counter current, then with no access
        int count;     // the count at the end (kAny: only compared with the catch-up's)
    };
    const Case cases[] = {
        {"counter 1, system clock, restarted", 1, 0x0, 0, kAny, 0, 30000, 30000},
        {"past the wrap", 1, 0x0, 0, kAny, 0, 70000, 4464},
        {"target passed without reset", 1, 0x0, 100, kAny, 0, 30000, 30000},
        {"reset at target, many times over", 1, 0x8, 1000, kAny, 0, 30500, 500},
        {"reset at target, ending on it", 1, 0x8, 1000, kAny, 0, 30000, 0},
        {"reset at target, short of it", 1, 0x8, 40000, kAny, 0, 30000, 30000},
        {"reset, above the target: wraps first", 1, 0x8, 100, 0xFFF0, 0, 30000, 84},
        {"reset, above the target, short of the wrap", 1, 0x8, 100, 0xFFF0, 0, 10, 0xFFFA},
        {"reset at target 0", 1, 0x8, 0, 5, 0, 70000, 4469},
        {"counter 2 at clock / 8, a remainder carried", 2, 0x200, 0, kAny, 3, 30005, 3751},
        {"counter 0 on the dot clock, reset at target", 0, 0x108, 1000, kAny, 7, 30000, 1},
        {"counter 1 on the horizontal blank", 1, 0x100, 0, kAny, 1000, 300000, kAny},
        {"counter 1 on the horizontal blank, reset at target", 1, 0x108, 7, kAny, 1000, 300000, kAny},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        timers_write(reg(c.n, 8), c.target);
        timers_write(reg(c.n, 4), c.mode);
        if (c.start != kAny) timers_write(reg(c.n, 0), static_cast<u32>(c.start));
        run_cycles(c.pre);
        (void)timers_read(reg(c.n, 0));
        run_cycles(c.gap);
        ASSERT_EQ(psx_device_cycles_behind(PSX_LAZY_TIMERS), c.gap) << "the counters were left behind";
        u16 seen = 0;
        u32 seen_mode = 0;
        timers_get_debug(c.n, &seen, nullptr, &seen_mode, nullptr);
        EXPECT_EQ(psx_device_cycles_behind(PSX_LAZY_TIMERS), c.gap) << "the read advanced nothing";
        u16 values[3];
        u32 modes[3];
        timers_get_snapshot(values, modes, nullptr, nullptr, nullptr);
        EXPECT_EQ(seen, values[c.n]);
        EXPECT_EQ(seen_mode, modes[c.n]) << "the reached-target and reached-wrap flags";
        if (c.count != kAny) {
            EXPECT_EQ(seen, static_cast<u16>(c.count));
        }
    }
}

TEST_F(TimersTest, SnapshotTakesToggleAsOneBit) {
    const u16 v[3] = {1, 2, 3}, t[3] = {4, 5, 6};
    const u32 m[3] = {0x4D8, 0x400, 0x400}, tg[3] = {7, 0, 1}, r[3] = {0, 0, 0};
    timers_set_snapshot(v, m, t, tg, r);
    u32 out[3];
    timers_get_snapshot(nullptr, nullptr, nullptr, out, nullptr);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[2], 1u);
}

}  // namespace
