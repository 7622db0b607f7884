// VRAM dirty rows: one bit per VRAM row, set by every writer of the 1x image, so that a
// mirror of VRAM can copy only the rows that changed since it last synchronised.
#pragma once
#include "util/types.h"

extern "C" {
// Tracking on. Writers test it before they mark a row.
extern int g_psx_vram_dirty_tracking;

int gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(unsigned row);
void gpu_vram_dirty_mark_rows(unsigned first, unsigned count);
void gpu_vram_dirty_mark_rect(int x, unsigned y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
unsigned gpu_vram_dirty_row_count(void);
const u64 *gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);
}
