// Real output through SDL's disk audio driver: five seconds of paced host frames while the SPU
// plays a looping sine on voice 0. The raw file the driver writes holds the tone at the obtained
// rate, silent only while the resampler primes. Then the start-up's device outcomes on the dummy
// driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fstream>
#include <vector>

#include <SDL2/SDL.h>

#include "audio_session.h"
#include "core/trace/audio_trace.h"
#include "util/debug_rings.h"
#include "host/host_audio.h"
#include "host/host_test_seams.h"
#include "support.h"

namespace {

TEST(AudioOutput, DiskDriverRecordsTheSpuToneAfterPriming) {
    qmtest::TempDir dir;
    const std::string raw = (dir.path() / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    unsetenv("QUILLMERE_AUDIO_LEGACY");
    const qmtest::AudioSessionResult r = qmtest::run_audio_session(5.0);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.rate, 44100);
    EXPECT_EQ(r.underruns, 0u);
    // The driver paces itself by sleeping a whole number of milliseconds per buffer, so on a
    // busy machine its clock runs slower than the guest's by more than the controller's 0.5 %:
    // the fill then climbs to the ring's end and overruns drop the oldest frames. It never
    // starves.
    EXPECT_GT(r.fill_min, 60.0);
    std::printf("fill min %.1f mean %.1f max %.1f ms, correction %+.5f, underruns %llu, overruns %llu\n", r.fill_min,
                r.fill_mean, r.fill_max, r.correction, static_cast<unsigned long long>(r.underruns),
                static_cast<unsigned long long>(r.overruns));
    std::vector<s16> pcm;
    {
        std::ifstream f(raw, std::ios::binary);
        f.seekg(0, std::ios::end);
        pcm.resize(static_cast<size_t>(f.tellg()) / 2);
        f.seekg(0);
        f.read(reinterpret_cast<char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    const size_t frames = pcm.size() / 2;
    ASSERT_GT(frames, 44100u * 4);
    EXPECT_GE(frames, r.pulled);  // the callback may run once more before the device closes
    size_t first = 0;
    while (first < frames && pcm[2 * first] == 0 && pcm[2 * first + 1] == 0) ++first;
    // Silent while the first 180 ms of input gather (the device starts pulling at once; on a
    // busy machine the first frames may come late), then never again.
    EXPECT_GE(first, 44100u * 100 / 1000);
    EXPECT_LE(first, 44100u);
    // Past the 3 ms fade-in: every 10 ms holds the tone, and its zero crossings give its pitch
    // within the controller's ±0.5 %, raised by the share of input frames that overruns dropped.
    const size_t from = first + 441;
    int crossings = 0;
    for (size_t w = from; w + 441 <= frames; w += 441) {
        int peak = 0;
        for (size_t i = w; i < w + 441; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
        ASSERT_GT(peak, 4000) << "silent at " << w;
    }
    for (size_t i = from + 1; i < frames; ++i)
        if ((pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0)) ++crossings;
    const double hz = crossings / 2.0 / ((frames - from - 1) / 44100.0);
    const double dropped = static_cast<double>(r.overruns) / static_cast<double>(r.pushed);
    EXPECT_NEAR(hz, r.tone_hz, r.tone_hz * (0.006 + dropped));
}

}  // namespace

namespace {

// The start-up's three outcomes: resampler mode, legacy queue mode, and no audio subsystem,
// which says in one line that sound is off and why (SDL's reason).
TEST(AudioOutput, StartUpOpensResamplerOrLegacyQueueOrRunsSilent) {
    struct Case {
        const char *driver;
        const char *legacy;  // null: unset
        bool device, resampler;
        const char *said;
    };
    // The disk driver's output file cannot be created in a folder that does not exist.
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/audio.raw", 1);
    for (const Case &c : {Case{"dummy", nullptr, true, true, ""}, Case{"dummy", "1", true, false, ""},
                          Case{"no-such-driver", nullptr, false, false,
                               "quillmere: sound is off: audio output could not start (Audio target 'no-such-driver' not "
                               "available)\n"},
                          Case{"disk", nullptr, false, false, "quillmere: sound is off: the audio device could not be opened ("}}) {
        SCOPED_TRACE(std::string(c.driver) + (c.legacy ? " legacy" : ""));
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        if (c.legacy) setenv("QUILLMERE_AUDIO_LEGACY", c.legacy, 1);
        else unsetenv("QUILLMERE_AUDIO_LEGACY");
        host_audio_forget_state();
        qmtest::fake_spu = qmtest::FakeSpuRing{};
        host_audio_set_spu_port(&qmtest::fake_spu_port);
        qmtest::fake_spu.queue(500, 1000, 1000);  // the start-up's first pump takes these
        std::fflush(stderr);
        testing::internal::CaptureStderr();
        host_audio_start(0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), *c.said ? 1 : 0) << said;
        EXPECT_EQ(sdl_audio_device != 0, c.device);
        EXPECT_EQ(s_drc_ready, c.resampler);
        EXPECT_TRUE(qmtest::fake_spu.frames.empty());  // drained in every case
        EXPECT_EQ(g_audio_host_rate, 44100);
        if (c.resampler) {
            EXPECT_EQ(s_drc.frames_pushed.load(), 500u);
            EXPECT_EQ(s_drc.capacity, 12382u);
        }
        if (c.device && !c.resampler) {
            EXPECT_EQ(audio_trace_tap_total(2), 500u);  // queued as they are
        }
        qmtest::end_audio_output();
        EXPECT_EQ(sdl_audio_device, 0u);
        EXPECT_FALSE(s_drc_ready);
    }
    unsetenv("QUILLMERE_AUDIO_LEGACY");
    unsetenv("SDL_DISKAUDIOFILE");
    host_audio_forget_state();
}

// Legacy queue mode on a paused dummy device: pumps queue until more than 200 ms wait, then
// drop; a queue found empty after audio was queued counts an underrun. The statistics say so,
// and the trace's RENDER and SKIP events both carry the queue in bytes.
TEST(AudioOutput, LegacyQueueStopsAtItsLimitAndCountsEmptyQueues) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QUILLMERE_AUDIO_LEGACY", "1", 1);
    host_audio_forget_state();
    g_legacy_underruns = 0;
    qmtest::fake_spu = qmtest::FakeSpuRing{};
    host_audio_set_spu_port(&qmtest::fake_spu_port);
    host_audio_start(0);
    ASSERT_NE(sdl_audio_device, 0u);
    SDL_PauseAudioDevice(sdl_audio_device, 1);  // nothing is consumed from here on
    const int rings = g_psx_debug_rings;
    psx_debug_rings_enable(1);  // the trace records while the debug server can read it
    const u64 events_before = audio_trace_events_total();
    for (int i = 0; i < 6; ++i) {
        qmtest::fake_spu.queue(2048, 100, 100);
        sdl_audio_pump(false);
    }
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 5u * 8192);  // the sixth pump found 40960 bytes
    std::vector<AudioTraceEvent> events(static_cast<size_t>(audio_trace_events_total() - events_before));
    events.resize(audio_trace_events_get(events.data(), static_cast<u32>(events.size())));
    std::string seen;
    for (const AudioTraceEvent &e : events)
        seen += (e.kind == 2 ? "RENDER " : e.kind == 3 ? "SKIP " : "? ") + std::to_string(e.a) + " " +
                std::to_string(e.b) + "; ";
    EXPECT_EQ(seen,
              "RENDER 2048 0; RENDER 2048 8192; RENDER 2048 16384; RENDER 2048 24576; RENDER 2048 32768; "
              "SKIP 40960 0; RENDER 2048 40960; ");
    psx_debug_rings_enable(rings);
    double fill = 0, target = -1, correction = -1;
    u64 underruns = 9, overruns = 9;
    int legacy = 0, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &overruns, &correction, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_NEAR(fill, 5 * 8192 / 176400.0 * 1000, 1e-9);
    EXPECT_EQ(target + correction, 0.0);
    EXPECT_EQ(underruns + overruns, 0u);
    psx_sdl_audio_clear(sdl_audio_device);
    qmtest::fake_spu.queue(10, 1, 1);
    sdl_audio_pump(false);
    EXPECT_EQ(g_legacy_underruns, 1u);
    host_audio_close();
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    qmtest::end_audio_output();
    unsetenv("QUILLMERE_AUDIO_LEGACY");
    host_audio_forget_state();
}

}  // namespace
