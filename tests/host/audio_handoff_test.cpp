// The pumps and the host frame's audio hand-off against a scripted SPU ring and scripted
// machine probes: load acceleration and its transition ring, the movie skip, the mute with its
// fade-out, hangover and fade-in, the turbo sink, the host volume and the save-state resync.
// The device is a stand-in id (no SDL device), so pushes land in the resampler's ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/fntrace.h"
#include "devices/sio/sio.h"
#include "diag/debug_server.h"
#include "core/trace/audio_trace.h"
#include "host/host_audio.h"
#include "host/host_load_accel.h"
#include "host/host_osd.h"
#include "audio_session.h"
#include "host/host_test_seams.h"
#include "support.h"

namespace {

// The scripted machine.
struct Machine {
    int started = 1, loading = 0, cd_wait = 0, read = 0, boot_turbo = 0, xa = 0;
    u32 decodes = 0;
} g_m;
const HostLoadProbes k_probes = {
    [] { return g_m.started; }, [] { return g_m.loading; },    [] { return g_m.cd_wait; },
    [] { return g_m.read; },    [] { return g_m.boot_turbo; }, [] { return g_m.decodes; },
    [] { return g_m.xa; }};

using qmtest::fake_spu;
void queue(int frames, s16 l, s16 r) { fake_spu.queue(frames, l, r); }
u32 fake_available() { return static_cast<u32>(fake_spu.frames.size() / 2); }

class Handoff : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QUILLMERE_AUDIO_LEGACY");
        fake_spu = qmtest::FakeSpuRing{};
        g_m = Machine{};
        host_audio_set_spu_port(&qmtest::fake_spu_port);
        host_load_accel_set_probes(&k_probes);
        host_audio_forget_state();
        host_handoff_forget_state();
        audio_trace_init();
        RabConfig c{};
        rab_config_defaults(&c);
        c.input_rate = 44100;
        ASSERT_EQ(rab_init(&s_drc, &c), 0);
        s_drc_ready = true;
        sdl_audio_device = 1;
        host_volume_set(100);
        g_turbo_loads_enabled = 0;
        g_turbo_load_release_frames = 0;
        g_turbo_audio_sink_enabled = 0;
        g_auto_skip_fmv = 0;
        g_fmv_skip_total_table = 0;
        g_turbo_audio_sink_frames = 0;
        g_audio_unmute_resync = 0;
        g_audio_cycle_resync = 0;
    }
    void TearDown() override {
        sdl_audio_device = 0;
        s_drc_ready = false;
        rab_free(&s_drc);
        host_audio_set_spu_port(nullptr);
        host_load_accel_set_probes(nullptr);
        host_audio_forget_state();
        host_handoff_forget_state();
    }
    // Sample c of pushed frame i, as the pump handed it to the resampler.
    static int pushed(u64 i, int c = 0) {
        return static_cast<int>(s_drc.ring[(i % s_drc.slots) * 2 + c] * 32768.0f);
    }
    static u64 pushed_total() { return s_drc.frames_pushed.load(); }
    static std::pair<int, int> vblank() {
        int accel = 0, skip = 0;
        host_audio_handoff(&accel, &skip);
        return {accel, skip};
    }
};

TEST_F(Handoff, AccelerationStartsOnTheFourthLoadingVblankAndEndsAfterTheRelease) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 5;
    g_m.loading = 1;
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(vblank().first);
    g_m.loading = 0;
    for (int i = 0; i < 7; ++i) seen.push_back(vblank().first);
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
    // Loading needs the game to have started; boot acceleration accelerates on its own.
    g_m.started = 0;
    g_m.loading = 1;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(vblank().first, 0);
    g_m.boot_turbo = 1;
    EXPECT_EQ(vblank().first, 1);
}

TEST_F(Handoff, AOneVblankLoadDuringAReleaseKeepsAndRearmsIt) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 5;
    std::vector<int> seen;
    for (int loading : {1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}) {
        g_m.loading = loading;
        seen.push_back(vblank().first);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    // Through the save-state CD wait just the same; switched off, nothing accelerates.
    g_m.loading = 0;
    g_m.cd_wait = 1;
    for (int i = 0; i < 3; ++i) vblank();
    EXPECT_EQ(vblank().first, 1);
    g_turbo_loads_enabled = 0;
    EXPECT_EQ(vblank().first, 0);
}

TEST_F(Handoff, TransitionsAreRecordedFromTheFirstVblankAndOnChangeOnly) {
    s_frame_count = 41;
    vblank();
    ASSERT_EQ(load_transition_total(), 1u);
    LoadTransition t{};
    ASSERT_EQ(load_transition_get(0, &t), 1);
    EXPECT_EQ(t.frame, 41u);
    EXPECT_EQ(t.read + t.loading + t.acceleration, 0);
    vblank();
    EXPECT_EQ(load_transition_total(), 1u);
    g_turbo_loads_enabled = 1;
    g_m.loading = g_m.read = 1;
    for (int i = 0; i < 4; ++i) vblank();
    ASSERT_EQ(load_transition_total(), 3u);  // loading starts, then acceleration joins
    ASSERT_EQ(load_transition_get(2, &t), 1);
    EXPECT_EQ(t.load_run, 4);
    EXPECT_EQ(t.read, 1);
    EXPECT_EQ(t.acceleration, 1);
    EXPECT_EQ(load_transition_get(3, &t), 0);
    EXPECT_EQ(load_transition_get(0, nullptr), 0);
}

TEST_F(Handoff, XaMovieSkipHoldsThreeVblanksAfterDecodesStop) {
    g_auto_skip_fmv = 1;
    g_m.xa = 1;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        ++g_m.decodes;
        sio_set_pad_state_slot(0, 0xFFFF);
        seen.push_back(vblank().second);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);  // START held on pad slot 0
    }
    for (int i = 0; i < 5; ++i) seen.push_back(vblank().second);
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));
    // A movie without XA audio plays only when the game's configuration says so.
    g_m.xa = 0;
    ++g_m.decodes;
    EXPECT_EQ(vblank().second, 0);
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 6;
    ++g_m.decodes;
    seen.clear();
    for (int i = 0; i < 8; ++i) seen.push_back(vblank().second);
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0}));
    g_fmv_skip_no_xa = 0;
}

TEST_F(Handoff, MovieSkipWritesTheEndTotalIntoTheGamesTable) {
    CPUState cpu{};
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    psx_host_write_byte(0x80010000u, 3);  // the playing movie's number
    g_auto_skip_fmv = 1;
    g_fmv_skip_total_table = 0x80020000u;
    g_fmv_skip_movie_id = 0x80010000u;
    g_fmv_skip_end_total = 0x1234;
    g_m.xa = 1;
    ++g_m.decodes;
    sio_set_pad_state_slot(0, 0xFFFF);
    EXPECT_EQ(vblank().second, 1);
    EXPECT_EQ(psx_read_half(0x80020006u), 0x1234u);
    EXPECT_EQ(psx_read_half(0x80020004u), 0u);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(Handoff, MuteFadesOutHoldsEightVblanksAndFadesBackIn) {
    g_auto_skip_fmv = 1;
    g_m.xa = 1;
    queue(1764, 10000, -10000);
    ++g_m.decodes;
    vblank();
    // The fade-out: n frames falling linearly from the full level to 0.
    ASSERT_EQ(pushed_total(), 1764u);
    for (int k : {0, 1, 441, 882, 1763}) {
        const int want = static_cast<int>(10000.0f * (1.0f - static_cast<float>(k) / 1764.0f));
        EXPECT_EQ(pushed(k), want) << k;
        EXPECT_EQ(pushed(k, 1), -want) << k;
    }
    EXPECT_EQ(s_audio_gate, 1);
    // Skipping goes on: no second fade-out.
    queue(735, 10000, 10000);
    vblank();
    EXPECT_EQ(pushed_total(), 1764u);
    // The skip ends with its hold; the 8 vblanks of hangover after it pump nothing.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(vblank().second, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(vblank().second, 0);
        ASSERT_EQ(s_audio_gate, 1) << i;
    }
    EXPECT_EQ(pushed_total(), 1764u);
    fake_spu.frames.clear();
    queue(735, 10000, 10000);
    vblank();
    EXPECT_EQ(s_audio_gate, 0);
    EXPECT_EQ(g_audio_unmute_resync, 0);  // the pump took the resync as its baseline
    EXPECT_EQ(pushed_total(), 1764u + 735u);
    EXPECT_EQ(pushed(1764), 0);  // the fade-in starts at silence
    EXPECT_EQ(sdl_audio_fadein_left, 1764 - 735);
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.mute_events, 1u);
    EXPECT_EQ(st.unmute_events, 1u);
}

TEST_F(Handoff, FadeOutStartsFromAFadeInInProgressAndTheVolume) {
    host_volume_set(50);
    sdl_audio_fadein_left = 882;  // halfway into a fade-in
    queue(1000, 20000, 20000);
    host_audio_fade_out();
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    ASSERT_EQ(pushed_total(), 1000u);
    EXPECT_EQ(pushed(0), 5000);
    EXPECT_EQ(pushed(500), static_cast<int>(20000.0f * 0.25f * 0.5f));
}

TEST_F(Handoff, FadeInSpansPumpsAndEndsAtTheThirdPumpsFrame294) {
    sdl_audio_fadein_left = 1764;
    for (int p = 0; p < 3; ++p) {
        queue(735, 20000, -20000);
        sdl_audio_pump(false);
    }
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    ASSERT_EQ(pushed_total(), 3u * 735);
    for (int k : {0, 1, 734, 735, 1470}) {
        const int want = static_cast<int>(20000.0f * (static_cast<float>(k) / 1764.0f));
        EXPECT_EQ(pushed(k), want) << k;
        EXPECT_EQ(pushed(k, 1), -want) << k;
    }
    EXPECT_EQ(pushed(2 * 735 + 293), static_cast<int>(20000.0f * (1763.0f / 1764.0f)));
    EXPECT_EQ(pushed(2 * 735 + 294), 20000);
}

TEST_F(Handoff, TurboPumpDiscardsEverythingIntoTheSink) {
    queue(5000, 1, 1);
    sdl_audio_pump(true);
    EXPECT_EQ(g_turbo_audio_sink_frames, 5000u);
    EXPECT_EQ(fake_available(), 0u);
    EXPECT_EQ(pushed_total(), 0u);
    // A normal pump keeps the newest 2048 frames of an excess and drops the oldest.
    queue(2000, 1, 1);
    queue(2048, 2, 2);
    sdl_audio_pump(false);
    EXPECT_EQ(g_turbo_audio_sink_frames, 5000u);
    ASSERT_EQ(pushed_total(), 2048u);
    EXPECT_EQ(pushed(0), 2);
}

TEST_F(Handoff, TurboSinkFollowsAccelerationAndFadesInAfterIt) {
    g_turbo_loads_enabled = 1;
    g_turbo_audio_sink_enabled = 1;
    g_turbo_load_release_frames = 0;
    g_m.boot_turbo = 1;
    queue(735, 100, 100);
    vblank();
    EXPECT_EQ(s_audio_gate, 2);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(g_turbo_audio_sink_frames, 735u);
    g_m.boot_turbo = 0;
    queue(735, 100, 100);
    vblank();
    EXPECT_EQ(s_audio_gate, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(pushed_total(), 735u);
    EXPECT_EQ(sdl_audio_fadein_left, 1764 - 735);
}

TEST_F(Handoff, PumpScalesByTheVolumeTruncated) {
    host_volume_set(55);
    queue(2, 1001, -1001);
    queue(1, 32767, -32768);
    sdl_audio_pump(false);
    ASSERT_EQ(pushed_total(), 3u);
    EXPECT_EQ(pushed(0), 550);
    EXPECT_EQ(pushed(0, 1), -550);
    EXPECT_EQ(pushed(2), static_cast<int>(32767 * 0.55f));
    EXPECT_EQ(pushed(2, 1), static_cast<int>(-32768 * 0.55f));
}

TEST_F(Handoff, SaveStateResyncFlushesTheSpuOutput) {
    queue(300, 5, 5);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false);
    EXPECT_EQ(fake_spu.flushes, 1);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(pushed_total(), 0u);
    // Gate 1 stops the mid-frame pump and makes the SPU hold its output back.
    s_audio_gate = 1;
    queue(10, 5, 5);
    sdl_audio_pump_midframe();
    EXPECT_EQ(fake_spu.catch_ups, 1);
    EXPECT_EQ(spu_output_suppressed(), 1);
    s_audio_gate = 0;
    EXPECT_EQ(spu_output_suppressed(), 0);
    sdl_audio_pump_midframe();
    EXPECT_EQ(pushed_total(), 10u);
    // The debug server's figures come from the resampler.
    double fill = -1, target = 0, correction = 1;
    u64 underruns = 9, overruns = 9;
    int legacy = 1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &overruns, &correction, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(fill + correction, 0.0);  // nothing pulled yet
    EXPECT_EQ(underruns + overruns, 0u);
}

// A save state loaded while a tone plays: the device (its callback pulled here, 800 frames per
// 1/60 s at 48 kHz) first plays the old tone, then the loaded game's other tone. The old sound
// that waited in the resampler is dropped at the load: it fades out within 3 ms and the output
// stays silent until the new sound has gathered, then fades it in. Nowhere does the output step
// by more than the tones themselves do from one sample to the next.
TEST_F(Handoff, ALoadDropsTheQueuedSoundAndFadesTheNewOneIn) {
    const double amp = 12000;
    u64 n = 0;
    double hz = 1000, phase = 0;
    auto vblank_of_tone = [&] {
        for (int i = 0; i < 735; ++i, ++n) {
            const s16 s = static_cast<s16>(std::lrint(amp * std::sin(phase + 2 * M_PI * hz * n / 44100.0)));
            queue(1, s, s);
        }
        sdl_audio_pump(false);
    };
    std::vector<s16> out;
    auto device_pull = [&] {
        std::vector<s16> buf(2 * 800);
        sdl_drc_callback(nullptr, reinterpret_cast<u8 *>(buf.data()), static_cast<int>(buf.size() * 2));
        out.insert(out.end(), buf.begin(), buf.end());
    };
    for (int v = 0; v < 60; ++v) vblank_of_tone(), device_pull();
    ASSERT_EQ(s_drc.primed, 1);
    // The load: what the SPU still held of the old game is flushed, and the loaded game sounds
    // another tone, starting at its peak.
    queue(300, 9000, 9000);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(false);
    const size_t load_at = out.size() / 2;
    hz = 700, phase = M_PI / 2, n = 0;
    for (int v = 0; v < 60; ++v) vblank_of_tone(), device_pull();

    int step = 0;
    for (size_t i = 1; i < out.size() / 2; ++i) step = std::max(step, std::abs(out[2 * i] - out[2 * i - 2]));
    const int tone_step = static_cast<int>(amp * 2 * M_PI * 1000 / 48000) + 1;  // the old tone's, 1571
    EXPECT_LE(step, tone_step + tone_step / 8);
    // The old tone is gone 3 ms (144 frames) after the load, and nothing plays for the next 100 ms.
    for (size_t i = load_at + 150; i < load_at + 4800; ++i) ASSERT_EQ(out[2 * i], 0) << i - load_at;
    // The last half second is the new tone, whole.
    int peak = 0, crossings = 0;
    for (size_t i = out.size() / 2 - 24000; i < out.size() / 2; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(out[2 * i])));
        if ((out[2 * i - 2] < 0) != (out[2 * i] < 0)) ++crossings;
    }
    EXPECT_GT(peak, 11000);
    EXPECT_NEAR(crossings / 2.0 / 0.5, 700.0, 10.0);
}

TEST(HostVolume, StepsClampAtBothEnds) {
    host_volume_set(100);
    for (int i = 0; i < 20; ++i) host_volume_adjust(-5);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_adjust(-5);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_set(98);
    host_volume_adjust(+5);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(-7);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_adjust(0x7FFFFFFF);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_set(100);
}

TEST(AudioLegacyMode, OnlyASetNonZeroValueSelectsIt) {
    struct Case {
        const char *value;  // null: unset
        int legacy;
    };
    for (const Case &c : {Case{nullptr, 0}, Case{"", 0}, Case{"0", 0}, Case{"0x", 0}, Case{"x", 1}, Case{"1", 1}}) {
        if (c.value) setenv("QUILLMERE_AUDIO_LEGACY", c.value, 1);
        else unsetenv("QUILLMERE_AUDIO_LEGACY");
        host_audio_forget_state();
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
        // Read once: a later change does not count.
        setenv("QUILLMERE_AUDIO_LEGACY", c.legacy ? "0" : "1", 1);
        EXPECT_EQ(audio_legacy_mode(), c.legacy);
    }
    unsetenv("QUILLMERE_AUDIO_LEGACY");
    host_audio_forget_state();
}

}  // namespace
