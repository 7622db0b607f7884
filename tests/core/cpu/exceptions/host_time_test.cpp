// Host time, the fiber services and the thread-mode switch.
#include <cstring>
#include <thread>

#include "core/core_test_seams.h"
#include "core/cpu/host_time.h"
#include "exc_fixture.h"
#include "platform/clock.h"

namespace {

using namespace exc_test;

// Equal readings pass, since many of the 10000 reads fall within the same millisecond; only a step
// backwards fails. Each reading becomes the floor for the next one.
TEST(HostTime, MonotonicMillisecondsNeverGoBack) {
    u64 prev = psx_host_mono_ms();
    for (int i = 0; i < 10000; ++i) {
        const u64 now = psx_host_mono_ms();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

// Two threads sleep at the same time, so a sleep cut short by the other one would show. Each
// writes only its own slot of the array, and both are joined before the slots are read, so no lock
// is needed. 500 microseconds are 500000 ns on the platform clock.
TEST(HostTime, ConcurrentSleepsEachLastTheirFullTime) {
    u64 slept[2] = {};
    auto sleeper = [&slept](int i) {
        const u64 t0 = platform_mono_ns();
        psx_host_sleep_micros(500);
        slept[i] = platform_mono_ns() - t0;
    };
    std::thread a(sleeper, 0), b(sleeper, 1);
    a.join();
    b.join();
    EXPECT_GE(slept[0], 500000u);
    EXPECT_GE(slept[1], 500000u);
}

// With dry sleeps on, requests are logged in microseconds: 7 ms gives 7000. The request of 5000000
// ms would be 5000000000 microseconds and is cut to 1000000000, which is 1000 seconds. A zero
// request leaves no entry at all.
TEST(HostTime, MillisecondSleepsSkipZeroAndAreCapped) {
    g_dry_sleeps = true;
    platform_sleeps().clear();
    psx_host_sleep_ms(0);
    EXPECT_TRUE(platform_sleeps().empty());
    psx_host_sleep_ms(5000000u);
    psx_host_sleep_ms(7u);
    EXPECT_EQ(platform_sleeps(), (std::vector<u64>{1000000000ull, 7000ull}));
    // The flag is global, so it has to go down again or later tests would not really sleep.
    g_dry_sleeps = false;
}

// Values below 256 are raised to it (64 gives 256), while 257 stays 257, so nothing is rounded.
// Unset and empty both give 1024. The size is decided once per process, hence one child for each
// case.
TEST(HostFibers, StackSizeSwitchIsReadOnceWithAFloor) {
    struct Case {
        const char *value;  // null: unset
        u32 kb;
    };
    for (const Case c : {Case{"64", 256}, Case{nullptr, 1024}, Case{"", 1024}, Case{"4096", 4096}, Case{"257", 257}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::map<std::string, std::string> env;
        if (c.value) env["PSX_FIBER_STACK_KB"] = c.value;
        const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
            if (!c.value) unsetenv("PSX_FIBER_STACK_KB");
            psx_host_threads_reset();  // as at start-up: nothing decided yet
            return psx_fiber_stack_kb() == c.kb ? 0 : 2;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// A switch of 0 or 1 wins over the configured default in both directions; with no switch the
// default decides. Each case has its own child, so no earlier decision carries over.
TEST(HostFibers, ThreadModeFollowsTheSwitchOverTheConfiguredDefault) {
    struct Case {
        const char *value;  // null: unset
        int configured;
        int hle;
    };
    for (const Case c : {Case{"0", 1, 0}, Case{"1", 0, 1}, Case{"", 0, 0}, Case{nullptr, 1, 1}, Case{nullptr, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << (c.value ? c.value : "(unset)") << " " << c.configured);
        std::map<std::string, std::string> env;
        if (c.value) env["PSX_HLE_SCHEDULER"] = c.value;
        const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
            if (!c.value) unsetenv("PSX_HLE_SCHEDULER");
            psx_hle_scheduler_set_default(c.configured);  // as start-up does, before the first query
            return psx_hle_scheduler_enabled() == c.hle ? 0 : 2;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// Two fibers and the thread hand control around; each sees itself as the current fiber.
struct PingPong {
    PSXFiber thread = nullptr;
    PSXFiber fibers[2] = {};
    std::vector<int> trace;
    bool self_seen[2] = {};
};
PingPong *g_pp = nullptr;

// Never returns: each pass of the loop ends in a switch, and the next switch to this fiber
// continues the loop. The parameter is the fiber's index, 0 or 1, not a pointer to data.
void pp_entry(void *param) {
    const int me = static_cast<int>(reinterpret_cast<uintptr_t>(param));
    char deep[8192];  // a frame of some size on the fiber's own stack
    std::memset(deep, me, sizeof deep);
    for (int round = 0;; ++round) {
        g_pp->self_seen[me] = psx_fiber_current() == g_pp->fibers[me];
        // An entry is index times ten plus round, so fiber 1 in round 2 gives 12. A changed byte
        // in the stack array adds 100 and breaks the expected trace.
        g_pp->trace.push_back(me * 10 + round + (deep[round] == me ? 0 : 100));
        psx_fiber_switch(me == 0 ? g_pp->fibers[1] : g_pp->thread);
    }
}

TEST(HostFibers, FibersRunOnTheirOwnStacksAndResumeWhereTheyLeft) {
    PingPong pp;
    g_pp = &pp;
    // Must come before the first switch, because fiber 1 needs this handle to give control back to
    // the thread.
    pp.thread = psx_fiber_convert_thread();
    EXPECT_EQ(pp.thread, psx_fiber_current());
    PSXFiber there = nullptr;
    std::thread([&there] { there = psx_fiber_current(); }).join();
    EXPECT_NE(there, pp.thread);  // every host thread is its own fiber

    for (uintptr_t i = 0; i < 2; ++i) {
        pp.fibers[i] = psx_fiber_create(64 * 1024, pp_entry, reinterpret_cast<void *>(i));
        ASSERT_NE(pp.fibers[i], nullptr);
    }
    // One switch runs a round of both fibers: the thread enters fiber 0, which enters fiber 1,
    // which returns here.
    for (int i = 0; i < 3; ++i) {
        psx_fiber_switch(pp.fibers[0]);
        EXPECT_EQ(psx_fiber_current(), pp.thread);
    }
    EXPECT_EQ(pp.trace, (std::vector<int>{0, 10, 1, 11, 2, 12}));
    EXPECT_TRUE(pp.self_seen[0]);
    EXPECT_TRUE(pp.self_seen[1]);
    psx_fiber_switch(pp.thread);  // to itself: nothing happens
    psx_fiber_destroy(pp.thread);  // the thread's own fiber is never freed
    // Both fibers are suspended inside their own switch here, and neither is the current one.
    for (PSXFiber f : pp.fibers) psx_fiber_destroy(f);
    EXPECT_EQ(psx_fiber_create(4096, nullptr, nullptr), nullptr);
    g_pp = nullptr;
}

}  // namespace
