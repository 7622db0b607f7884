// The GPU timeline ring: the last 32,768 GPU-side events (vblanks, display starts, drawing-area
// changes, linked-list walks, presents, fills) with the guest cycle and host frame of each.
// Event n sits in slot n AND 0x7FFF; while frozen, notes are dropped and not counted.
#pragma once
#include "util/types.h"

extern "C" {
struct GpuTimelineEvent {
    u64 cycle;
    u32 frame;  // low 32 bits of the host frame counter
    u32 a;
    u32 b;
    u8 kind;    // 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end, 6 present,
                // 7 present_skip, 8 disp_capture, 9 fill
};

void gpu_timeline_note(u8 kind, u32 a, u32 b);
void gpu_timeline_set_frozen(int frozen);
u64 gpu_timeline_total(void);
// 1 and a copy of event n while the ring holds it, else 0 with out untouched.
int gpu_timeline_get(u64 n, GpuTimelineEvent *out);
const char *gpu_timeline_kind_name(u8 kind);
}
