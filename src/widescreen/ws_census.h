// The primitive census: a ring of every drawing command the GPU executed (2,097,152 rows,
// allocated on the first one), written out as CSV over a frame range.
#pragma once
#include "util/types.h"
#include "gpu/gpu_ws_hooks.h"  // ws_census_on

extern "C" {

struct WsCensusRow {
    u32 frame;
    u32 src_addr;
    s16 cam_x, cam_y;
    s16 x, y;
    s16 xmin, xmax;
    s16 base_x;
    u8 opcode;
    u8 tagged;
};

enum : u32 { WS_CENSUS_ROWS = 0x200000 };

extern WsCensusRow *ws_census;  // null until the first row
extern u64 ws_census_seq;

// The GPU appends one row per drawing command (GP0 0x20-0x7F) while the census is on; a
// ring that cannot be allocated switches the census off.
void ws_census_record(u8 opcode);
void gpu_ws_census_set(int on);
u64 gpu_ws_census_seq(void);
// Rows whose frame lies in [first, last], written whole or not at all (platform/file_output.h);
// the number written, -1 when the file cannot be opened, -2 when it could not be written whole
// (an earlier file at the path is then as it was), 0 when no ring exists. On failure why, when
// given, holds the reason.
int gpu_ws_census_dump(u32 first, u32 last, const char *path, char *why = nullptr, size_t why_size = 0);
}
