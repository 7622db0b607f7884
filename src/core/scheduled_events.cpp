// Inert until video timing is built: no event ever falls due.
#include "core/scheduled_events.h"

extern "C" {
void interrupts_advance_cycles(u32) {}
void interrupts_service_scheduled_events(void) {}
void psx_spu_sample_event_service(void) {}
int psx_video_timing_set_pal(int) { return 0; }
}
