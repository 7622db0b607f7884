// Video timing: vertical blanks from the interrupt clock, the card-exchange hold, the video
// standards, the SPU sample event and the next-interrupt query.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/cpu/exceptions.h"
#include "io_fixture.h"

namespace {

using io_test::IoTest;

u32 g_pumps = 0;
void count_pump() { ++g_pumps; }

TEST_F(IoTest, ClockFarAheadRaisesEveryDueVblankInOneCall) {
    i_mask = 1;
    dispatch_count = 7;
    const u64 raised = g_vblank_raise_count;
    g_pumps = 0;
    psx_set_midframe_audio_pump(count_pump);
    interrupts_set_cycles_since_vblank(2 * PSX_NTSC_FRAME_CYCLES);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);  // past the frame: 0, not a wrapped value
    interrupts_service_scheduled_events();
    EXPECT_EQ(dev_doubles::vblank_ticks(), 2u);
    EXPECT_EQ(g_vblank_raise_count - raised, 2u);
    EXPECT_EQ(g_pumps, 2u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), PSX_NTSC_FRAME_CYCLES);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(io_test::cause() & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
    EXPECT_EQ(dispatch_count, 0u);
    const auto traced = dev_doubles::calls_of("device_trace_note");
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0].addr, 0u);
}

TEST_F(IoTest, DeviceServiceRaisesTheVblankOnItsOwnCycle) {
    psx_cycle_count = PSX_NTSC_FRAME_CYCLES + 100;
    psx_devices_service_to_now();
    EXPECT_EQ(dev_doubles::vblank_ticks(), 1u);
    EXPECT_EQ(dev_doubles::advance_steps("interrupts_advance_cycles"),
              (std::vector<u32>{PSX_NTSC_FRAME_CYCLES - 1, 1, 100}));
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 100u);
}

TEST_F(IoTest, NoVblankInsideAnExceptionHandler) {
    dev_doubles::script().in_exception = 1;
    interrupts_advance_cycles(PSX_NTSC_FRAME_CYCLES + 5);
    EXPECT_EQ(dev_doubles::vblank_ticks(), 0u);
    EXPECT_EQ(i_stat, 0u);
    dev_doubles::script().in_exception = 0;
    interrupts_service_scheduled_events();  // the first service after the handler
    EXPECT_EQ(dev_doubles::vblank_ticks(), 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
}

TEST_F(IoTest, CardExchangeHoldsTheVblankWhileItMakesProgress) {
    auto &s = dev_doubles::script();
    s.card_active = 1;
    interrupts_set_cycles_since_vblank(PSX_NTSC_FRAME_CYCLES);
    for (u32 frame = 0; frame < 30; ++frame) {  // bytes keep moving: held however long
        psx_cycle_count += PSX_NTSC_FRAME_CYCLES;
        ++s.sio_seq;
        interrupts_service_scheduled_events();
    }
    EXPECT_EQ(dev_doubles::vblank_ticks(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);

    psx_cycle_count += 10 * PSX_NTSC_FRAME_CYCLES - 1;  // stalled, not quite ten frames
    interrupts_service_scheduled_events();
    EXPECT_EQ(dev_doubles::vblank_ticks(), 0u);
    psx_cycle_count += 1;  // ten frames without progress release it
    interrupts_service_scheduled_events();
    EXPECT_EQ(dev_doubles::vblank_ticks(), 1u);

    // A progress cycle in the future (the clock was set back) counts as no time passed.
    interrupts_rebase_sio_watch();
    psx_cycle_count -= 1000;
    interrupts_set_cycles_since_vblank(PSX_NTSC_FRAME_CYCLES);
    interrupts_service_scheduled_events();
    EXPECT_EQ(dev_doubles::vblank_ticks(), 1u);
    s.card_active = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(dev_doubles::vblank_ticks(), 2u);
}

TEST_F(IoTest, VideoStandardSwitchesTimingOnce) {
    const u32 gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(7), 0);  // any non-zero value is PAL
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    interrupts_set_cycles_since_vblank(600000);  // not rescaled by a switch
    EXPECT_EQ(interrupts_cycles_to_vblank(), 77376u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
}

TEST_F(IoTest, SpuSampleEventRunsOnSampleBoundariesOnly) {
    auto &s = dev_doubles::script();
    psx_cycle_count = 768 * 1000;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // no pump
    psx_set_midframe_audio_pump(count_pump);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // SPU interrupt off
    s.spu_ctrl = 1u << 6;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);  // on a boundary: a full period
    psx_cycle_count += 1;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 767u);
    g_psx_cyc_batch = 767;  // batched cycles count for the deadline
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
    g_psx_cyc_batch = 0;

    // A service stretch that ends on the boundary pumps exactly there.
    g_pumps = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_cycle_count += 2 * 768;
    psx_devices_service_to_now();
    EXPECT_EQ(g_pumps, 2u);
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 767u);

    // The raised line needs the mask too: cycles_to_next_event leaves the SPU out.
    i_mask = 0x200;
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
}

TEST_F(IoTest, NextEventIgnoresMaskedVblank) {
    dev_doubles::script().events[dev_doubles::TIMERS].fixed = 90000;
    interrupts_set_cycles_since_vblank(PSX_NTSC_FRAME_CYCLES - 500);
    i_mask = 0x10;
    EXPECT_EQ(cycles_to_next_event(), 90000u);
    i_mask = 0x11;
    EXPECT_EQ(cycles_to_next_event(), 500u);
    // Every device is asked with the live mask.
    for (const char *fn : {"timers_cycles_to_irq", "cdrom_cycles_to_irq", "dma_cycles_to_irq", "sio_cycles_to_irq"}) {
        const auto asked = dev_doubles::calls_of(fn);
        ASSERT_FALSE(asked.empty()) << fn;
        EXPECT_EQ(asked.back().width, 0x11u) << fn;
    }
}

// The switch is read once per process, so each value runs in a fresh copy of this program
// that performs the probe below.
TEST_F(IoTest, SpuSampleSwitchIsOffOnlyForExactlyZero) {
    const struct {
        const char *value;
        bool on;
    } rows[] = {{nullptr, true}, {"0", false}, {"00", true}, {"1", true}, {"", true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        std::map<std::string, std::string> env{{"QM_PROBE_SPU_SAMPLE_ON", r.on ? "1" : "0"}};
        if (r.value) env["PSX_SPU_SAMPLE_EVENTS"] = r.value;
        const auto result = qmtest::run_in_child(env, [&] {
            if (!r.value) unsetenv("PSX_SPU_SAMPLE_EVENTS");
            execl("/proc/self/exe", "probe", "--gtest_filter=IoProbe.DISABLED_SpuSampleSwitch",
                  "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
            return 127;
        });
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
}

class IoProbe : public IoTest {};

TEST_F(IoProbe, DISABLED_SpuSampleSwitch) {
    const char *want = std::getenv("QM_PROBE_SPU_SAMPLE_ON");
    ASSERT_NE(want, nullptr);
    psx_set_midframe_audio_pump(count_pump);
    dev_doubles::script().spu_ctrl = 1u << 6;
    psx_cycle_count = 768 * 5;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), want[0] == '1' ? 768u : 0xFFFFFFFFu);
}

}  // namespace
