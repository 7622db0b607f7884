// The host frame's entry into load acceleration, the movie skip and the audio hand-off, kept
// apart so the host frame's own tests can stand in for it.
#include "host/host_load_accel.h"

extern "C" void host_audio_handoff(int *acceleration, int *movie_skip) {
    const int accel = host_load_acceleration_step();
    const int skip = host_movie_skip_step();
    host_audio_handoff_step(accel, skip);
    *acceleration = accel;
    *movie_skip = skip;
}
