// The event ring: the last 65,536 interrupt, vertical-blank, DMA, root-counter, CD-ROM and SIO
// events with the guest cycle and the execution context they happened in. The record with
// sequence n sits in slot n AND 0xFFFF; recording is always on and never allocates.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
struct EventRingRecord {
    u64 seq;
    u64 cycle;
    u32 pc;     // PC of the latest guest store
    u32 func;   // guest function being dispatched
    u32 ovl;    // overlay function in progress (0 when none)
    u32 istat;
    u32 imask;
    u32 aux;    // chosen by the recording site (0 for event_ring_record)
    u16 kind;   // 1 IRQ_DELIVER ... 10 DEQ
    u8 mode;    // 1 STATIC, 2 NATIVE_OVERLAY, 3 INTERP
    u8 detail;  // chosen by the recording site
};

void event_ring_record(u16 kind, u8 value);
void event_ring_record_aux(u16 kind, u8 detail, u32 value);
void event_ring_clear(void);
// Where records read the overlay function running natively (0 for none); the overlay loader
// sets it as it loads. Without one, records say 0.
void event_ring_set_overlay_source(u32 (*in_progress)(void));
// Writes every held record, oldest first, as a JSON array (null path: "event_ring.json"),
// whole or not at all (platform/file_output.h); returns the number written, -1 when the file
// cannot be opened, or -2 when it could not be written whole (an earlier file at the path is
// then as it was). On failure why, when given, holds the reason ("'<path>' is a directory").
int event_ring_dump_file(const char *path, char *why = nullptr, size_t why_size = 0);
// Writes the newest n records (256 for n <= 0), oldest first, as {"total":..,"events":[..]};
// records are added only while each and the closing "]}" fit. Returns the length written.
int event_ring_dump_json(char *buf, int size, int n);
const char *event_ring_kind_name(u16 kind);
const char *event_ring_mode_name(u8 mode);
}
