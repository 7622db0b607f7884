// Real output through SDL's disk audio driver: five seconds of paced host frames while the SPU
// plays a looping sine on voice 0. The raw file the driver writes holds the tone at the obtained
// rate, silent only while the resampler primes. Legacy queue mode through the same driver, where
// its queue is cut. Then the start-up's device outcomes on the dummy driver.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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
#include "host/host_pacing.h"
#include "host/host_test_seams.h"
#include "support.h"

namespace {

// The samples the disk driver wrote.
std::vector<s16> read_pcm(const std::string &raw) {
    std::vector<s16> pcm;
    std::ifstream f(raw, std::ios::binary);
    f.seekg(0, std::ios::end);
    pcm.resize(static_cast<size_t>(f.tellg()) / 2);
    f.seekg(0);
    f.read(reinterpret_cast<char *>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return pcm;
}

// Legacy queue mode on SDL's driver, fed from the scripted SPU ring.
void start_legacy_output(const char *driver) {
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("QUILLMERE_AUDIO_LEGACY", "1", 1);
    host_audio_forget_state();
    g_legacy_underruns = 0;
    qmtest::fake_spu = qmtest::FakeSpuRing{};
    host_audio_set_spu_port(&qmtest::fake_spu_port);
    host_audio_start(0);
}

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
    const std::vector<s16> pcm = read_pcm(raw);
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

// Legacy queue mode through SDL's disk driver, where the queue is cut: pumps dropped while it is
// full (the guest runs ahead, as under fast forward), and a save state's load, which clears it.
// The device writes what it plays to the file: the sound before each cut fades out, the sound
// after it fades in, and nowhere does it step by more than the tones themselves do from one
// sample to the next. (A queue that ran dry on a busy machine is no cut: the device plays
// silence, exact zeros, and the steps into and out of it are let be.)
TEST(AudioOutput, LegacyQueueCutsLeaveNoStep) {
    qmtest::TempDir dir;
    const std::string raw = (dir.path() / "legacy.raw").string();
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    start_legacy_output("disk");
    ASSERT_NE(sdl_audio_device, 0u);
    const double amp = 12000;
    double hz = 1000, phase = 0;
    u64 n = 0;
    // One guest frame of the tone (735 frames, its phase running on), pumped.
    auto frame_of_tone = [&] {
        for (int i = 0; i < 735; ++i, ++n) {
            const s16 v = static_cast<s16>(std::lrint(amp * std::sin(phase + 2 * M_PI * hz * n / 44100.0)));
            qmtest::fake_spu.queue(1, v, v);
        }
        sdl_audio_pump(false);
    };
    u64 pacer = 0;
    for (int f = 0; f < 40; ++f) frame_of_tone();  // unpaced: the queue fills and pumps drop
    for (int f = 0; f < 45; ++f) frame_of_tone(), frame_pacer_wait(&pacer, 1000.0 / 60);
    // The load: the loaded game sounds another tone, starting at its peak.
    g_audio_cycle_resync = AUDIO_RESYNC_STATE_LOAD;
    sdl_audio_pump(false);
    hz = 700, phase = M_PI / 2, n = 0;
    for (int f = 0; f < 60; ++f) frame_of_tone(), frame_pacer_wait(&pacer, 1000.0 / 60);
    qmtest::end_audio_output();
    unsetenv("QUILLMERE_AUDIO_LEGACY");
    unsetenv("SDL_DISKAUDIOFILE");
    host_audio_forget_state();

    const std::vector<s16> pcm = read_pcm(raw);
    const size_t frames = pcm.size() / 2;
    ASSERT_GT(frames, 44100u);
    const int tone_step = static_cast<int>(amp * 2 * M_PI * 1000 / 44100) + 1;  // the first tone's, 1710
    int step = 0;
    size_t at = 0;
    const auto silent = [&](size_t i) { return i + 1 < frames && pcm[2 * i] == 0 && pcm[2 * i + 2] == 0; };
    for (size_t i = 2; i < frames; ++i) {
        if (silent(i) || silent(i - 2)) continue;  // into or out of a dry queue's silence
        const int d = std::abs(pcm[2 * i] - pcm[2 * i - 2]);
        if (d > step) step = d, at = i;
    }
    EXPECT_LE(step, tone_step + tone_step / 8)
        << "at frame " << at << " of " << frames << ", from " << pcm[2 * at - 2] << " to " << pcm[2 * at];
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

// An ordinary user at their limit on processes: SDL cannot make its audio thread, and the line
// that says sound is off names the limit as the other threads that cannot be made do, not only
// SDL's "Couldn't create audio thread". The user is one of this test's own, so no other
// process counts against the limit.
TEST(AudioOutput, AnAudioThreadRefusedByTheLimitOnProcessesNamesIt) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    const uid_t user = 3100000u + static_cast<uid_t>(getpid());
    const qmtest::ChildResult r = qmtest::run_in_child({{"SDL_AUDIODRIVER", "dummy"}}, [user] {
        const rlimit one{1, 1};
        if (!qmtest::become_user(user) || setrlimit(RLIMIT_NPROC, &one) != 0) return 125;
        unsetenv("QUILLMERE_AUDIO_LEGACY");
        host_audio_forget_state();
        qmtest::fake_spu = qmtest::FakeSpuRing{};
        host_audio_set_spu_port(&qmtest::fake_spu_port);
        host_audio_start(0);
        return sdl_audio_device == 0 ? 0 : 1;
    });
    ASSERT_NE(r.exit_code, 125) << "could not switch to another user";
    EXPECT_EQ(r.exit_code, 0) << "the device opened: " << r.output;
    const size_t at = r.output.find("quillmere: sound is off: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
    EXPECT_NE(line.find(" (the limit on processes for this user))"), std::string::npos) << line;
}

// Legacy queue mode on a paused dummy device: pumps queue until more than 200 ms wait, then
// drop; a queue found empty after audio was queued counts an underrun. The statistics say so,
// and the trace's RENDER and SKIP events both carry the queue in bytes.
TEST(AudioOutput, LegacyQueueStopsAtItsLimitAndCountsEmptyQueues) {
    start_legacy_output("dummy");
    ASSERT_NE(sdl_audio_device, 0u);
    SDL_PauseAudioDevice(sdl_audio_device, 1);  // nothing is consumed from here on
    const int rings = g_psx_debug_rings;
    psx_debug_rings_enable(1);  // the trace records while the debug server can read it
    const u64 events_before = audio_trace_events_total();
    for (int i = 0; i < 6; ++i) {
        qmtest::fake_spu.queue(2048, 100, 100);
        sdl_audio_pump(false);
    }
    // The sixth pump found 40960 bytes: of it, only the first 3 ms (132 frames) went in, faded
    // out, so that the sound queued before ends in silence.
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 5u * 8192 + 132 * 4);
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
    EXPECT_NEAR(fill, (5 * 8192 + 132 * 4) / 176400.0 * 1000, 1e-9);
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
