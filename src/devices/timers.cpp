// Inert until the root counters are built: they never count, read 0 and raise nothing.
#include "devices/timers.h"

extern "C" {
void timers_advance(u32) {}
u32 timers_read(u32) { return 0; }
void timers_write(u32, u32) {}
u32 timers_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
}
