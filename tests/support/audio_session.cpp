/*
 * Plays a 28-sample sine on the emulated SPU, runs it through host audio for a number of paced
 * frames and gathers the resampler's figures. The SPU is set up before host audio starts; each
 * frame then advances the guest clock, hands output over and waits. Separately, port callbacks
 * work on one global ring of scripted stereo samples. The session does not install that port,
 * though the teardown clears whichever port is set.
 */
#include "audio_session.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "devices/spu/spu_fixture.h"
#include "host/host_audio.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "core/time/scheduled_events.h"
#include "host/host_test_seams.h"

namespace qmtest {

FakeSpuRing fake_spu;

void FakeSpuRing::queue(int count, s16 left, s16 right) {
    for (int i = 0; i < count; ++i) {
        frames.push_back(left);
        frames.push_back(right);
    }
}

namespace {

void fake_catch_up() { ++fake_spu.catch_ups; }
u32 fake_available() { return static_cast<u32>(fake_spu.frames.size() / 2); }
// Hands over at most n frames, fewer when the ring runs short: with 3 queued and n = 5 it copies 6
// samples and returns 3.
int fake_pop(s16 *out, int n) {
    const int got = std::min<int>(n, static_cast<int>(fake_available()));
    std::copy(fake_spu.frames.begin(), fake_spu.frames.begin() + 2 * got, out);
    fake_spu.frames.erase(fake_spu.frames.begin(), fake_spu.frames.begin() + 2 * got);
    return got;
}
void fake_drop(u32 n) {
    const u32 k = std::min(n, fake_available());
    fake_spu.frames.erase(fake_spu.frames.begin(), fake_spu.frames.begin() + 2 * k);
}
void fake_flush() {
    ++fake_spu.flushes;
    fake_spu.frames.clear();
}

// One ADPCM block (filter 0, shift 0) holding one period of a sine over its 28 samples, with
// loop start, loop end and repeat set so the voice plays it forever.
spu_test::Block sine_block() {
    std::array<u8, 28> n{};
    for (int i = 0; i < 28; ++i) {
        const int v = static_cast<int>(std::lround(7.0 * std::sin(2 * M_PI * i / 28.0)));
        // The low four bits keep the sign in two's complement: the peak at i = 7 gives 7, the
        // trough at i = 21 gives -7, stored as 9.
        n[i] = static_cast<u8>(v & 15);
    }
    return spu_test::make_block(0x00, 0x07, n);
}

}  // namespace

const HostAudioSpuPort fake_spu_port = {fake_catch_up, fake_available, fake_pop, fake_drop, fake_flush};

AudioSessionResult run_audio_session(double seconds) {
    using namespace spu_test;
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    spu_set_output_gate(nullptr);
    spu_init();
    spu_catch_up();
    reg(0x1DAA, 0xC000);  // on, unmuted
    reg(0x1D80, 0x3FFF);
    reg(0x1D82, 0x3FFF);
    upload(0x1000, {sine_block()});
    setup_voice(0, 0x1000, 0x1000, 0x3FFF, 0x3FFF);
    voice_reg(0, 7, 0x1000 / 8);
    key_on(1);

    AudioSessionResult r;
    // One loop is 28 samples at 44100 Hz, so the tone is 1575 Hz.
    r.tone_hz = 44100.0 / 28;
    host_audio_start(0);
    r.opened = sdl_audio_device != 0 && s_drc_ready;
    r.rate = g_audio_host_rate;
    const int frames = static_cast<int>(seconds * 60);
    u64 pacer = 0;
    double sum = 0;
    int followed = 0;
    r.fill_min = 1e9;
    for (int f = 0; f < frames; ++f) {
        psx_cycle_count += 564480;  // one NTSC frame: 735 samples of 768 cycles
        int accel = 0, skip = 0;
        host_audio_handoff(&accel, &skip);
        frame_pacer_wait(&pacer, 1000.0 / 60);
        if (!r.opened || !s_drc.primed) continue;
        RabStats s{};
        rab_get_stats(&s_drc, &s);
        r.fill_min = std::min(r.fill_min, s.fill_ms);
        r.fill_max = std::max(r.fill_max, s.fill_ms);
        sum += s.fill_ms;
        ++followed;
    }
    if (r.opened) {
        RabStats s{};
        rab_get_stats(&s_drc, &s);
        r.underruns = s.underrun_frames;
        r.overruns = s.overrun_frames;
        r.pushed = s.frames_pushed;
        r.pulled = s.frames_pulled;
        r.correction = s.correction;
    }
    r.fill_mean = followed ? sum / followed : 0;
    // With no frame followed, the minimum still holds its 1e9 start value.
    if (!followed) r.fill_min = 0;
    // This frees the resampler, so the statistics have to be copied out before it.
    end_audio_output();
    return r;
}

void end_audio_output() {
    host_audio_close();
    host_resampler_free();
    host_audio_set_spu_port(nullptr);
    psx_set_midframe_audio_pump(nullptr);
    spu_set_output_gate(nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace qmtest
