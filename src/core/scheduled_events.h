// Scheduled events of the interrupt controller: vertical blanks and the SPU sample events.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the video timing on by n cycles, then services due events.
void interrupts_advance_cycles(u32 n);
// Raises the vertical blanks that are due.
void interrupts_service_scheduled_events(void);
// Runs the SPU sample pump when the counter sits on a sample boundary.
void psx_spu_sample_event_service(void);
// Switches the guest video timing between NTSC (0) and PAL; 1 when it changed.
int psx_video_timing_set_pal(int pal);
}
