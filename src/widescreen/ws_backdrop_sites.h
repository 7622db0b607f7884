// The widescreen layer's side of interpreted backdrop sites: the value that replaces a
// scrolling-backdrop position, the ring of site executions, and the bounds the interpreter
// leaves for the backdrop stretch.
#pragma once
#include "core/util/types.h"

extern "C" {
// Set by the interpreter just before it calls psx_ws_backdrop_value (the hook then records no
// ring entry of its own).
extern u32 g_ws_bd_from_interp;
// Guest address bounds of the backdrop's source data, written at interpreted backdrop sites.
extern u32 g_ws_backdrop_lo;
extern u32 g_ws_backdrop_hi;
// The widened value replacing a backdrop site's result.
u32 psx_ws_backdrop_value(u32 base, int kind_is_2, s32 value);
// Records one backdrop site execution.
void psx_ws_backdrop_ring_note(u32 pc, int kind, s32 value, u32 base, u32 result, s32 ext, s32 cam, u32 cnt,
                               u32 s4, u32 s0);
}
