// Sound output: one device pull of 1024 stereo frames through the resampler (44.1 to 48 kHz,
// 32 taps), a push of 2048 frames into a full ring with its pull (fast forward), one pump of 735
// frames from the SPU's ring into it, and a 10 s session on SDL's
// dummy driver that prints the resampler's fill, underruns, overruns and final correction
// (run it alone with --benchmark_filter=AudioSession).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio_session.h"
#include "host/host_audio.h"
#include "host/host_test_seams.h"

namespace {

RabConfig startup_config() {
    RabConfig c{};
    rab_config_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = 48000;
    return c;
}

void BM_RabPull1024(benchmark::State &state) {
    RabBuffer b;
    const RabConfig c = startup_config();
    rab_init(&b, &c);
    std::vector<s16> in(2 * 941), out(2 * 1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<s16>((i * 7919) & 0x3FFF);
    for (int i = 0; i < 10; ++i) rab_push(&b, in.data(), 941);
    for (auto _ : state) {
        rab_push(&b, in.data(), 941);  // what a pull consumes, so the fill holds
        rab_pull(&b, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1024, benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
    rab_free(&b);
}
BENCHMARK(BM_RabPull1024);

// Fast forward: the ring is full and each push of 2048 frames drops about 1100 of them, then
// the device takes its 1024.
void BM_RabPushFull2048(benchmark::State &state) {
    RabBuffer b;
    const RabConfig c = startup_config();
    rab_init(&b, &c);
    std::vector<s16> in(2 * 2048), out(2 * 1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<s16>((i * 7919) & 0x3FFF);
    for (int i = 0; i < 8; ++i) rab_push(&b, in.data(), 2048);
    for (auto _ : state) {
        rab_push(&b, in.data(), 2048);
        rab_pull(&b, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["overruns"] = static_cast<double>(b.overrun_frames.load());
    rab_free(&b);
}
BENCHMARK(BM_RabPushFull2048);

std::vector<s16> s_ring(2 * 735);
void port_catch_up() {}
u32 port_available() { return 735; }
int port_pop(s16 *out, int n) {
    std::copy(s_ring.begin(), s_ring.begin() + 2 * n, out);
    return n;
}
void port_drop(u32) {}
void port_flush() {}

void BM_SdlAudioPump735(benchmark::State &state) {
    const HostAudioSpuPort port = {port_catch_up, port_available, port_pop, port_drop, port_flush};
    for (size_t i = 0; i < s_ring.size(); ++i) s_ring[i] = static_cast<s16>((i * 7919) & 0x3FFF);
    host_audio_set_spu_port(&port);
    const RabConfig c = startup_config();
    rab_init(&s_drc, &c);
    s_drc_ready = true;
    sdl_audio_device = 1;  // a stand-in id: the lock is skipped, the push is real
    std::vector<s16> out(2 * 800);
    for (auto _ : state) {
        sdl_audio_pump(false);
        // The device's share of the same 1/60 s, outside the measurement, keeps the ring from
        // filling up (no overruns).
        state.PauseTiming();
        rab_pull(&s_drc, out.data(), 800);
        state.ResumeTiming();
    }
    state.counters["overruns"] = static_cast<double>(s_drc.overrun_frames.load());
    sdl_audio_device = 0;
    s_drc_ready = false;
    rab_free(&s_drc);
    host_audio_set_spu_port(nullptr);
}
BENCHMARK(BM_SdlAudioPump735);

void BM_AudioSession10s(benchmark::State &state) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    qmtest::AudioSessionResult r;
    for (auto _ : state) r = qmtest::run_audio_session(10.0);
    std::printf("audio session (dummy driver, 10 s): opened %d, rate %d Hz, fill min %.1f mean %.1f max %.1f ms, "
                "underruns %llu, overruns %llu, final correction %+.5f\n",
                r.opened ? 1 : 0, r.rate, r.fill_min, r.fill_mean, r.fill_max,
                static_cast<unsigned long long>(r.underruns), static_cast<unsigned long long>(r.overruns), r.correction);
    state.counters["fill_min_ms"] = r.fill_min;
    state.counters["fill_mean_ms"] = r.fill_mean;
    state.counters["fill_max_ms"] = r.fill_max;
    state.counters["underruns"] = static_cast<double>(r.underruns);
    state.counters["overruns"] = static_cast<double>(r.overruns);
    state.counters["correction"] = r.correction;
}
BENCHMARK(BM_AudioSession10s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
