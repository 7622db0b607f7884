// A sound-output session in-process: the SPU plays a looping sine sample on voice 0 (set up by
// register writes), the front end's audio start-up opens the device with SDL's driver from the
// environment (dummy or disk), and paced host frames hand the SPU's output over through the
// host frame's hand-off. The resampler's statistics are followed frame by frame once primed.
#pragma once
#include <vector>

#include "util/types.h"
#include "host/host_audio.h"
#include "host/host_test_seams.h"

namespace qmtest {

struct AudioSessionResult {
    bool opened = false;  // a device opened and the resampler was ready
    int rate = 0;         // the obtained device rate
    double fill_min = 0, fill_mean = 0, fill_max = 0;
    u64 underruns = 0, overruns = 0, pushed = 0, pulled = 0;
    double correction = 0;
    double tone_hz = 0;  // the sine's frequency as the SPU plays it
};

// A scripted SPU output ring for the pumps (host_audio_set_spu_port(&fake_spu_port)).
struct FakeSpuRing {
    std::vector<s16> frames;  // interleaved, oldest first
    int catch_ups = 0, flushes = 0;
    void queue(int count, s16 left, s16 right);
};
extern FakeSpuRing fake_spu;
extern const HostAudioSpuPort fake_spu_port;

// Ends what host_audio_start began: the device, the resampler, the pump and gate hooks, the
// SPU port, and SDL's audio subsystem.
void end_audio_output();

// seconds of host frames at the guest's NTSC rate, each paced on the host clock.
AudioSessionResult run_audio_session(double seconds);

}  // namespace qmtest
