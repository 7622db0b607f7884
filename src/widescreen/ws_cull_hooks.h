// Cull and projection hooks beyond the interpreter's own set (widescreen/ws_sites.h): the
// value hooks that overlay shards reach through their callback table, the hooks without a
// caller inside the system, and the diagnostics.
#pragma once
#include "util/types.h"

extern "C" {
extern u64 ws_angle_calls, ws_angle_43_identity;
extern u32 ws_angle_max_vanilla, ws_angle_max_widened;

int psx_ws_cull_bltz_hi(s32 value);
u32 psx_ws_cull_lui_hi(u32 imm);
u32 psx_ws_clip_edge_x(u32 value, u32 width);
s32 psx_ws_clip_edge_width(void);
int psx_ws_masked_reject(u32 flags, u32 mask);
int psx_ws_cull_keep_result(int vanilla, int forced);
s32 psx_ws_cull_scale(s32 value, s32 half_extent);
s32 psx_ws_widen_angle_q12(s32 a, s32 margin);
s32 psx_ws_angle_widen(s32 a);
u64 gpu_ws_native_wide_nclip_rescues(void);
}
