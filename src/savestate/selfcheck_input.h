// The Start-button diagnostics the pad sampling reports to. They are off in this build: every
// query answers 0 and every note is dropped. (The self-check's input hooks are in selfcheck.h.)
#pragma once
#include "core/util/types.h"

extern "C" {
int psx_start_bisect_enabled(void);
void psx_start_bisect_log(const char *path, int sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_enabled(void);
void psx_start_consumer_note(unsigned slot, int frame, unsigned word);
unsigned psx_start_consumer_offline_frame(void);
}
