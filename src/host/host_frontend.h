// The host front end's start-up and shutdown services that the launcher calls. In this build
// they are inert: there is no game window, sound output or controller handling yet, and the
// host frame only counts guest vblanks.
#pragma once
#include "core/util/types.h"

extern "C" {
// Registers the host frame with the GPU's vblank callback (the window, audio and renderer
// join it later).
void host_frontend_start(void);
// The host frames seen since start-up.
u64 host_frame_count(void);

void psx_local_mouse_clear(void);
void close_controller(void);
void host_audio_close(void);
void host_resampler_free(void);
void host_keymap_load(const char *path);
void present_session_reset(void);
void sync_guest_cadence_to_video_standard(void);
}
