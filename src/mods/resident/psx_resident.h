// Resident packs as the debug server reads them. No pack is prepared in this build: the status
// is an empty list and the event log holds nothing.
#pragma once
#include "core/util/types.h"

extern "C" {
// The preparation records as a JSON array; 1 when the text and its zero fit in capacity.
int psx_resident_status_json(char *buffer, u32 capacity);
// The newest events (at most max) whose frame is in [frame_from, frame_to], oldest first, as
// one JSON object; 1 when it fits.
int psx_resident_events_json(char *buffer, u32 capacity, u64 frame_from, u64 frame_to, u32 max);
}
