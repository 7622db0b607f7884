// Settings that mod plugins hand to start-up: the disc speed, load acceleration and bezel
// artwork. Each setter checks its values, says what it took or refused, and keeps the last
// accepted request until start-up resets them before plugin activation.
#pragma once
#include "util/types.h"

extern "C" {
// Divisor 1-1024 (instant budget then unlimited), or divisor 0 with a budget of 1-256 sectors.
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget);
// Multiplier 0-1024 (0 uncapped) and release frames 0-60.
int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames);
// A non-empty image path; the artwork is drawn by the OpenGL renderer, which it selects.
int psx_mod_set_bezel_artwork(const char *path);

// The stored requests: 1 with the values when a mod made one, else 0. The instant budget of
// a non-zero divisor is 0xFFFFFFFF (unlimited).
int psx_mod_disc_speed_request(u32 *divisor, u32 *instant_budget);
int psx_mod_load_acceleration_request(u32 *multiplier, u32 *release_frames);
const char *psx_mod_bezel_artwork(void);  // "" when none
void psx_mod_settings_reset(void);
}
