#include "host/host_frontend.h"

#include "gpu/gpu_display.h"

namespace {

u64 s_frame_count = 0;

void host_frame() { ++s_frame_count; }

}  // namespace

extern "C" {

void host_frontend_start(void) { gpu_set_vblank_callback(host_frame); }
u64 host_frame_count(void) { return s_frame_count; }

void psx_local_mouse_clear(void) {}
void close_controller(void) {}
void host_audio_close(void) {}
void host_resampler_free(void) {}
void host_keymap_load(const char *) {}
void present_session_reset(void) { s_frame_count = 0; }
void sync_guest_cadence_to_video_standard(void) {}
}
