// Device trace: interrupt raises and vertical blanks, for comparing two runs. The ring is
// allocated on first arming.
#pragma once
#include "util/types.h"

struct DeviceRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 source;  // interrupt line
    u32 value;
};

inline constexpr u32 kDeviceRingRecords = 1048576;

extern "C" {
// Appends {sequence, guest cycle, host frame, line, detail} while the trace is armed.
void device_trace_note(int line, int detail);
void device_trace_arm(int on);
void device_trace_reset(void);
int device_trace_is_armed(void);
u64 device_trace_total(void);
// Copies the newest min(count, recorded, ring size) records, oldest first; returns how many.
u32 device_trace_get(DeviceRecord *out, u32 count);
// "vblank", "gpu", "cdrom", "dma", "timer0".."timer2", "sio0", "sio1", "spu", "pio"; else "?".
const char *device_source_str(int line);
}
