// Per-frame records the front end's diagnostics read: the present ring (one entry per present,
// 4,096 kept) and the stack-depth profile of the emulation thread (a sample every 128 frames,
// 512 kept).
#pragma once
#include "util/types.h"

extern "C" {
struct PresentRingEntry {
    u32 frame;
    u16 display_width, present_height, present_width, nw_extra;
    u8 path;  // 0 blank, 1 4:3, 2 wide, 3 normal
    u8 fallback, ws_game_mode, native43;
    s32 frames_since_tag;
    u16 gte_verts, ovh_prims;
    u8 backdrop;
};
// Writes the next entry and returns it (the caller may patch path, fallback and width).
PresentRingEntry *present_ring_commit(u8 path, u16 display_width, u16 present_height, u16 present_width);
// Entry number index (of all ever written); 0 when it is no longer (or not yet) kept.
int present_ring_get(u64 index, PresentRingEntry *out);
u64 present_ring_total(void);

extern u32 g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb;
extern u32 g_stack_prof[512][2];  // frame, KiB
extern u32 g_stack_prof_seq;
// The host frame's stack sample.
void stack_profile_frame(void);
}
