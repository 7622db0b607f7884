// Inert until the root counters are built: they never count.
#include "devices/timers.h"

extern "C" void timers_advance(u32) {}
