// Host time and the fiber services, which stay unavailable: the HLE scheduler always runs.
#include <thread>

#include "core/host_time.h"
#include "exc_fixture.h"
#include "platform/clock.h"

namespace {

using namespace exc_test;

// Readings taken within the same millisecond are equal, so the comparison allows equality and
// fails only on a step back. ASSERT ends the test at the first one.
TEST(HostTime, MonotonicMillisecondsNeverGoBack) {
    u64 prev = psx_host_mono_ms();
    for (int i = 0; i < 10000; ++i) {
        const u64 now = psx_host_mono_ms();
        ASSERT_GE(now, prev);
        prev = now;
    }
}

// The two sleeps overlap, so a sleep that one thread cuts short for the other would show. Each
// thread writes only its own slot, and the slots are read after both joins. 500 microseconds are
// 500000 ns, a lower bound only, since waking late is allowed.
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

// With dry sleeps on, requests are recorded in microseconds. Zero records nothing, 5000000 ms is
// cut to 1000000000 us (1000 seconds), and 7 ms becomes 7000 us. The flag is cleared at the end so
// that later tests sleep for real.
TEST(HostTime, MillisecondSleepsSkipZeroAndAreCapped) {
    g_dry_sleeps = true;
    platform_sleeps().clear();
    psx_host_sleep_ms(0);
    EXPECT_TRUE(platform_sleeps().empty());
    psx_host_sleep_ms(5000000u);
    psx_host_sleep_ms(7u);
    EXPECT_EQ(platform_sleeps(), (std::vector<u64>{1000000000ull, 7000ull}));
    g_dry_sleeps = false;
}

TEST(HostFibers, StackSizeSwitchIsReadOnceWithAFloor) {
    struct Case {
        const char *value;  // null: unset
        u32 kb;
    };
    // The floor is 256: 64 is raised to it, while 257 passes unchanged. Unset and empty both give
    // 1024. Each case needs its own child, because a process keeps the first value it reads.
    for (const Case c : {Case{"64", 256}, Case{nullptr, 1024}, Case{"", 1024}, Case{"4096", 4096}, Case{"257", 257}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::map<std::string, std::string> env;
        if (c.value) env["PSX_FIBER_STACK_KB"] = c.value;
        const qmtest::ChildResult r = qmtest::run_in_child(env, [&] {
            // The child may inherit the variable, and the map can only add entries, so it is
            // removed before the first read.
            if (!c.value) unsetenv("PSX_FIBER_STACK_KB");
            return psx_fiber_stack_kb() == c.kb ? 0 : 2;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

TEST(HostFibers, UnavailableFibersLeaveTheHleSchedulerInForce) {
    EXPECT_EQ(psx_host_fibers_available(), 0);
    EXPECT_EQ(psx_fiber_create(256 * 1024, nullptr, nullptr), nullptr);
    // One constant per host thread: exception delivery's "same fiber" test holds on it.
    const PSXFiber here = psx_fiber_current();
    EXPECT_EQ(psx_fiber_convert_thread(), here);
    PSXFiber there = nullptr;
    std::thread([&there] { there = psx_fiber_current(); }).join();
    EXPECT_NE(there, here);

    // Both modes must answer 1. Only "0" asks for host fibers, so only that child prints the
    // notice.
    for (const char *mode : {"0", "1"}) {
        const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_HLE_SCHEDULER", mode}}, [] {
            psx_hle_scheduler_set_default(1);  // as start-up does, before the first query
            return psx_hle_scheduler_enabled() == 1 ? 0 : 2;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const bool said = r.output.find("host fibers are not available") != std::string::npos;
        EXPECT_EQ(said, mode[0] == '0') << r.output;
    }
    // The configured default asks for host fibers: the same one line, the same answer.
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        unsetenv("PSX_HLE_SCHEDULER");
        psx_hle_scheduler_set_default(0);
        return psx_hle_scheduler_enabled() == 1 ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("host fibers are not available"), std::string::npos) << r.output;
}

// Entries are keyed by addresses 192 bytes apart, and the lookup must match one exactly. With the
// table full, one more allocation ends the process with code 1. The resets keep entries from
// leaking between tests.
TEST(HostFibers, ThreadTableHoldsThirtyTwoThreads) {
    psx_host_threads_reset();
    for (u32 i = 0; i < PSX_HOST_THREADS_MAX; ++i) {
        HostThreadEntry *e = psx_alloc_host_thread();
        ASSERT_NE(e, nullptr);
        e->tcb = 0x80001000u + i * 192u;
    }
    EXPECT_EQ(psx_find_host_thread(0x80001000u + 5 * 192u)->tcb, 0x80001000u + 5 * 192u);
    EXPECT_EQ(psx_find_host_thread(0x80000000u), nullptr);
    const Crash r = run_expecting_crash([] { psx_alloc_host_thread(); });
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.line, "BIOS thread fiber table full");
    psx_host_threads_reset();
}

}  // namespace
