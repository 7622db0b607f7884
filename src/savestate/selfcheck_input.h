// The self-check's input hooks and the Start-button diagnostics the pad sampling reports to.
// The determinism self-check does not drive input in this build and the diagnostics are off:
// every query answers 0 and every note is dropped.
#pragma once
#include "core/util/types.h"

extern "C" {
// 1 with a pseudo-random pad word stored into *word while the self-check drives input.
int psx_selfcheck_mash_override(u16 *word);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_input_locked(void);
void psx_selfcheck_note_pad(unsigned slot, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, u8 type);
int psx_start_bisect_enabled(void);
void psx_start_bisect_log(const char *path, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_enabled(void);
void psx_start_consumer_note(unsigned slot, int frame, unsigned word);
unsigned psx_start_consumer_offline_frame(void);
}
