// Device service: event-exact stretches in the fixed device order, the deadline, the I/O
// synchronisation and the cycle-sample hook.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "core/core_test_seams.h"
#include "core/time/device_clock_hooks.h"
#include "io_fixture.h"

namespace {

using io_test::IoTest;

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(IoTest, ServiceEndsEveryStretchOnTheNextDeviceEvent) {
    auto &timers = dev_doubles::script().events[dev_doubles::TIMERS];
    timers.next = 5;  // then every 40 cycles
    timers.period = 40;
    psx_cycle_count = 1100;
    s_devices_synced_cycle = 1000;
    g_plp_adv_calls = g_plp_adv_sum = 0;
    g_plp_adv_max_chunk = 0;

    psx_devices_service_to_now();

    const std::vector<u32> steps = {4, 1, 39, 1, 39, 1, 15};
    for (const char *fn : {"sio_advance", "cdrom_advance", "dma_advance", "timers_advance", "interrupts_advance_cycles"}) {
        SCOPED_TRACE(fn);
        EXPECT_EQ(dev_doubles::advance_steps(fn), steps);
    }
    // The post-load probe's view of the same (its counters run while g_plp_cycle_diag is set).
    EXPECT_EQ(g_plp_adv_calls, steps.size());
    EXPECT_EQ(g_plp_adv_sum, 100u);
    EXPECT_EQ(g_plp_adv_max_chunk, 39u);
    EXPECT_EQ(dev_doubles::advance_letters(), repeat("SCDTIP", steps.size()));
    EXPECT_EQ(psx_cycle_count, 1100u);
    EXPECT_EQ(s_devices_synced_cycle, 1100u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 100u);
    // The next timer event is 25 cycles on: that is the deadline.
    EXPECT_EQ(psx_next_service_cycle, 1125u);
    EXPECT_EQ(psx_in_device_service, 0);
}

// Lazily advanced, the root counters still reach each of their events on its own cycle, while an
// idle CD-ROM is not advanced at all until something asks for it, and then in one step.
TEST_F(IoTest, LazyDevicesAreAdvancedToTheirOwnEventsAndWhenAsked) {
    psx_devices_set_polled(0);
    auto &timers = dev_doubles::script().events[dev_doubles::TIMERS];
    timers.next = 5;  // then every 40 cycles
    timers.period = 40;
    psx_cycle_count = 1100;
    s_devices_synced_cycle = 1000;
    psx_devices_lazy_resync();
    dev_doubles::clear_calls();

    psx_devices_service_to_now();

    const std::vector<u32> steps = {4, 1, 39, 1, 39, 1, 15};
    for (const char *fn : {"sio_advance", "dma_advance", "interrupts_advance_cycles"}) {
        SCOPED_TRACE(fn);
        EXPECT_EQ(dev_doubles::advance_steps(fn), steps);
    }
    std::vector<u32> ends;  // where each of the counters' stretches ended
    u32 at = 1000;
    for (u32 s : dev_doubles::advance_steps("timers_advance")) ends.push_back(at += s);
    for (u32 event : {1005u, 1045u, 1085u}) {
        SCOPED_TRACE(event);
        EXPECT_NE(std::find(ends.begin(), ends.end(), event), ends.end());
    }
    EXPECT_TRUE(dev_doubles::advance_steps("cdrom_advance").empty());
    EXPECT_EQ(psx_next_service_cycle, 1125u);

    psx_device_catch_up(PSX_LAZY_CDROM);
    EXPECT_EQ(dev_doubles::advance_steps("cdrom_advance"), std::vector<u32>{100u});
    psx_devices_catch_up_all();
    u32 total = 0;
    for (u32 s : dev_doubles::advance_steps("timers_advance")) total += s;
    EXPECT_EQ(total, 100u);
}

TEST_F(IoTest, DeadlineIsTheNearestEventCappedAndNeverNow) {
    const struct {
        const char *what;
        dev_doubles::Device device;
        s64 answer;  // -1: every device idle
        u32 distance;
    } rows[] = {
        {"all idle", dev_doubles::SIO, -1, 0x4000},
        {"sio event", dev_doubles::SIO, 300, 300},
        {"cdrom event", dev_doubles::CDROM, 0x3FFF, 0x3FFF},
        {"dma event beyond the cap", dev_doubles::DMA, 0x4001, 0x4000},
        {"a device answering 0", dev_doubles::TIMERS, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        dev_doubles::reset();
        if (r.answer >= 0) dev_doubles::script().events[r.device].fixed = r.answer;
        psx_cycle_count = 77777;
        EXPECT_EQ(psx_devices_recompute_deadline(), r.distance);
        EXPECT_EQ(psx_next_service_cycle, 77777u + r.distance);
    }
    // Near a vertical blank the blank is the event.
    dev_doubles::reset();
    interrupts_set_cycles_since_vblank(PSX_NTSC_FRAME_CYCLES - 10);
    EXPECT_EQ(psx_devices_recompute_deadline(), 10u);
}

void arm_device_clock(const PsxDeviceClock *clock) {
    for (u32 d = 0; d < PSX_LAZY_DEVICES; ++d) psx_device_clock_set_lazy(d, clock ? &clock->lazy[d] : nullptr);
    psx_device_clock_set_io(clock ? &clock->io : nullptr);
    psx_device_clock_set_video(clock ? &clock->video : nullptr);
}

// With no device library armed in the device clock, guest time runs on its own: stretches end
// only on the vertical blank, which comes on its cycle without a GPU tick, and no device is
// advanced or asked. Armed again, every device is driven as before.
TEST_F(IoTest, UnarmedDeviceClockRunsGuestTimeWithoutDevices) {
    struct ArmedOnExit {
        const PsxDeviceClock clock = g_psx_device_clock;
        ~ArmedOnExit() { arm_device_clock(&clock); }
    } armed;
    arm_device_clock(nullptr);
    for (auto &events : dev_doubles::script().events) events.fixed = 3;  // unheard while unarmed
    dev_doubles::script().sio_seq = 7;
    interrupts_set_cycles_since_vblank(PSX_NTSC_FRAME_CYCLES - 50);
    const u64 blanks = g_vblank_raise_count;
    psx_cycle_count = 1100;
    s_devices_synced_cycle = 1000;

    psx_devices_service_to_now();

    EXPECT_EQ(dev_doubles::advance_letters(), "IPIPIP");
    EXPECT_EQ(dev_doubles::advance_steps("interrupts_advance_cycles"), (std::vector<u32>{49, 1, 50}));
    for (const dev_doubles::Call &call : dev_doubles::calls()) {
        EXPECT_TRUE(call.fn == "interrupts_advance_cycles" || call.fn == "psx_spu_sample_event_service" ||
                    call.fn == "device_trace_note")
            << call.fn << " reached while unarmed";
    }
    EXPECT_EQ(g_vblank_raise_count, blanks + 1);
    EXPECT_EQ(dev_doubles::vblank_ticks(), 0u);
    EXPECT_EQ(psx_next_service_cycle, 1100u + PSX_SERVICE_DEADLINE_MAX);

    arm_device_clock(&armed.clock);
    dev_doubles::clear_calls();
    psx_cycle_count = 1110;
    psx_devices_service_to_now();
    for (const char *fn : {"sio_advance", "cdrom_advance", "dma_advance", "timers_advance"}) {
        SCOPED_TRACE(fn);
        const std::vector<u32> steps = dev_doubles::advance_steps(fn);
        EXPECT_EQ(std::accumulate(steps.begin(), steps.end(), 0u), 10u);
    }
}

// A service whose last stretch ended short of every event keeps the nearest event it found: the
// deadline is the one a fresh look at every device gives, without asking them a second time.
TEST_F(IoTest, AServiceShortOfEveryEventLeavesTheDeadlineAFreshLookFinds) {
    const struct {
        const char *what;
        dev_doubles::Device device;
        u64 next;     // the device's event, in cycles from the service's start
        u32 deadline;  // expected distance after 100 cycles
        size_t dma_queries;  // DMA's next-event queries in the service
    } rows[] = {
        {"sio nearest", dev_doubles::SIO, 300, 200, 1},
        {"dma nearest", dev_doubles::DMA, 150, 50, 1},
        {"counters nearest", dev_doubles::TIMERS, 180, 80, 1},
        {"drive nearest", dev_doubles::CDROM, 2000, 1900, 1},
        {"all idle: the cap", dev_doubles::SIO, 0, 0x4000, 1},
        // The stretch ends on the event: the devices are asked again after it.
        {"an event on the last cycle", dev_doubles::DMA, 100, 0x4000, 2},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        dev_doubles::reset();
        psx_cycles_reset_for_boot();
        psx_devices_set_polled(0);
        dev_doubles::script().events[r.device].next = r.next;
        psx_cycle_count = 100;
        psx_devices_lazy_resync();
        dev_doubles::clear_calls();
        psx_devices_service_to_now();
        EXPECT_EQ(s_devices_synced_cycle, 100u);
        EXPECT_EQ(psx_next_service_cycle, 100u + r.deadline);
        EXPECT_EQ(dev_doubles::calls_of("dma_cycles_to_internal_event").size(), r.dma_queries);
        EXPECT_EQ(psx_devices_recompute_deadline(), r.deadline);
    }
}

TEST_F(IoTest, ADeviceAnsweringZeroStillLetsTheServiceProgress) {
    dev_doubles::script().events[dev_doubles::SIO].fixed = 0;
    psx_cycle_count = 10;
    s_devices_synced_cycle = 0;
    psx_devices_service_to_now();
    EXPECT_EQ(dev_doubles::advance_steps("sio_advance"), std::vector<u32>(10, 1u));
    EXPECT_EQ(psx_next_service_cycle, 11u);
}

TEST_F(IoTest, IoAccessesAtOneCycleServiceOnce) {
    dev_doubles::script().events[dev_doubles::TIMERS].next = 3000;
    psx_cycle_count = 2000;
    s_devices_synced_cycle = 1000;
    psx_cyc_charge(5);  // batched: flushed by the first access
    ASSERT_EQ(g_psx_cyc_batch, 5u);

    mmio_read32(0x1F801114);
    EXPECT_EQ(g_plp_svc_calls, 1u);
    EXPECT_EQ(s_devices_synced_cycle, 2005u);
    EXPECT_EQ(dev_doubles::advance_steps("timers_advance"), std::vector<u32>{1005u});
    dev_doubles::clear_calls();
    psx_next_service_cycle = 1;  // a stale deadline is recomputed by the second access
    mmio_read32(0x1F801114);
    EXPECT_EQ(g_plp_svc_calls, 1u);
    EXPECT_TRUE(dev_doubles::advance_letters().empty());
    EXPECT_EQ(psx_next_service_cycle, 4000u);  // the timer event, 1995 cycles on
}

TEST_F(IoTest, ChargesCrossingTheDeadlineServiceTheDevicesUpToNow) {
    dev_doubles::script().events[dev_doubles::DMA].next = 100;
    psx_next_service_cycle = 0;
    psx_cyc_charge(1);  // deadline 0: commits and services at once
    EXPECT_EQ(psx_next_service_cycle, 100u);
    for (int i = 0; i < 150; ++i) psx_cyc_charge(1);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 151u);
    EXPECT_EQ(s_devices_synced_cycle, 100u);  // the batch committed exactly at the deadline
    EXPECT_EQ(psx_next_service_cycle, 100u + 0x4000u);
    psx_devices_mmio_sync();  // an I/O access brings them up to now
    EXPECT_EQ(s_devices_synced_cycle, 151u);
    u64 total = 0;
    for (u32 s : dev_doubles::advance_steps("dma_advance")) total += s;
    EXPECT_EQ(total, 151u);
    // The DMA event at 100 had a step of its own.
    u64 at = 0;
    bool event_step = false;
    for (u32 s : dev_doubles::advance_steps("dma_advance")) {
        if (at == 99 && s == 1) event_step = true;
        at += s;
    }
    EXPECT_TRUE(event_step);
}

u64 g_hook_now = 0;
u32 g_hook_periods = 0;
u32 g_hook_calls = 0;
void sample_hook(u64 now, u32 periods) {
    g_hook_now = now;
    g_hook_periods = periods;
    ++g_hook_calls;
}

TEST_F(IoTest, SampleHookIsScheduledThenCalledWithThePeriodsPassed) {
    psx_cycle_sample_period = 1000;
    psx_cycle_sample_hook = sample_hook;
    g_hook_calls = 0;
    psx_cycle_count = 500;
    psx_devices_service_to_now();  // first service: schedules the mark at 1500
    EXPECT_EQ(g_hook_calls, 0u);
    EXPECT_EQ(s_next_cycle_sample, 1500u);
    EXPECT_EQ(psx_next_service_cycle, 1500u);  // the mark bounds the deadline
    psx_cycle_count = 3700;
    psx_devices_service_to_now();
    EXPECT_EQ(g_hook_calls, 1u);
    EXPECT_EQ(g_hook_now, 3700u);
    EXPECT_EQ(g_hook_periods, 3u);
    EXPECT_EQ(s_next_cycle_sample, 4500u);
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
}

TEST_F(IoTest, FrozenTimeMovesOnlyTheDeadline) {
    psx_cycle_count = 4000;
    s_devices_synced_cycle = 1000;
    g_psx_guest_time_frozen = 1;
    psx_devices_service_to_now();
    psx_devices_mmio_sync();
    g_psx_guest_time_frozen = 0;
    EXPECT_TRUE(dev_doubles::advance_letters().empty());
    EXPECT_EQ(s_devices_synced_cycle, 1000u);
    EXPECT_EQ(psx_next_service_cycle, 4000u + 0x4000u);
}

}  // namespace

// While a pad exchange runs the guest polls the SIO's status. After accesses to the SIO alone the
// next event kept from the last look is the others' kept and the SIO's asked again (a store to
// it has looked again itself); any other access with an effect has every device asked again. The
// deadline is the one a fresh look finds either way.
TEST_F(IoTest, AfterSioAccessesAloneOnlyTheSioIsAskedAgain) {
    const struct {
        const char *what;
        u32 addr;
        u32 width;  // 0: a word read
        bool others_asked;
    } rows[] = {
        {"SIO status read", 0x1F801044u, 0, false},
        {"SIO control write", 0x1F80104Au, 2, false},
        {"SIO data write, byte", 0x1F801040u, 1, false},
        {"GPU status read", 0x1F801814u, 0, true},
        {"an interrupt acknowledge", 0x1F801070u, 4, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        dev_doubles::reset();
        psx_cycles_reset_for_boot();
        psx_devices_set_polled(0);
        dev_doubles::script().events[dev_doubles::TIMERS].next = 500;
        psx_cycle_count = 100;
        psx_devices_lazy_resync();
        psx_devices_service_to_now();
        ASSERT_EQ(psx_next_service_cycle, 500u);
        // The access moves the SIO's next event to 150 cycles from where the devices stand. A
        // store to the SIO does it inside the access (the double answers the new event from the
        // start), and the bus takes the deadline to it there; after any other access the next
        // service finds it.
        auto &sio = dev_doubles::script().events[dev_doubles::SIO];
        const bool sio_store = r.width != 0 && r.addr < 0x1F801060u;
        if (sio_store) sio.next = sio.elapsed + 150;
        if (r.width == 0) (void)psx_read_word(r.addr);
        else if (r.width == 4) psx_write_word(r.addr, 0xFFFFFFFFu);
        else if (r.width == 2) psx_write_half(r.addr, 0x0010u);
        else psx_write_byte(r.addr, 0x01u);
        if (sio_store) EXPECT_EQ(psx_next_service_cycle, 250u) << "the store's own deadline";
        else sio.next = sio.elapsed + 150;
        dev_doubles::clear_calls();
        psx_cycle_count = 200;
        psx_devices_service_to_now();
        EXPECT_EQ(!dev_doubles::calls_of("dma_cycles_to_internal_event").empty(), r.others_asked);
        EXPECT_EQ(psx_next_service_cycle, 250u);
        EXPECT_EQ(psx_devices_recompute_deadline(), 50u);
    }
}
