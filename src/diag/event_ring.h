// The event ring: interrupt, vertical-blank, DMA, root-counter and SIO events with the
// guest context they happened in.
#pragma once
#include "core/util/types.h"

extern "C" {
void event_ring_record(u16 kind, u8 value);
void event_ring_record_aux(u16 kind, u8 detail, u32 value);
}
