// Not kept until the diagnostics rings are built: events are dropped.
#include "diag/event_ring.h"

extern "C" {
void event_ring_record(u16, u8) {}
void event_ring_record_aux(u16, u8, u32) {}
}
