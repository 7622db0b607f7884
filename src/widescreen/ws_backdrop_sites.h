// Backdrop hooks: the x of a backdrop store re-centred for the wide screen, backdrop scroll and
// extent values widened for the margins, and the ring of evaluations; the interpreter calls
// them at backdrop sites and overlay shards through the runtime callbacks.
#pragma once
#include "util/types.h"

extern "C" {
// Set by the interpreter just before it calls psx_ws_backdrop_value (the hook then records no
// ring entry of its own).
extern u32 g_ws_bd_from_interp;
// Guest address bounds of the backdrop's source data, written at interpreted backdrop sites.
extern u32 g_ws_backdrop_lo;
extern u32 g_ws_backdrop_hi;
// The lowest and highest GP0 source address (physical) of the primitives judged backdrop in the
// last frame (psx_ws_prim_in_backdrop), published at the first judgement of the next frame; 0
// and 0 when that frame judged none with a known source.
extern u32 g_bdg_src_lo, g_bdg_src_hi;
// Margin mode: -2 adaptive, other negatives saturating, 0 identity, positive a fixed margin.
extern s32 g_ws_bd_margin;

struct WsBackdropRingEntry {
    u32 frame;
    u32 pc;  // 0 for shard evaluations
    s32 o;
    s32 fin;
    u32 base;
    u32 dl;
    s32 k;  // 1 left or start value, 2 right or extent value
    s32 wc;
    s32 ext;
    s32 cam;
    s32 cnt;
};
enum : int { WS_BD_RING = 512 };
extern WsBackdropRingEntry s_bd_ring[WS_BD_RING];
extern u32 s_bd_ring_seq;

// A backdrop x (signed 16-bit) for the wide screen.
u32 psx_ws_backdrop_x(s16 x);
// 1 when automatic backdrop hooks are on and native-wide is active.
int psx_ws_backdrop_preload(void);
// Adaptive margin mode on (-2) or identity (0); returns the mode.
int gpu_ws_set_adaptive_backdrop_preload(int on);
// A backdrop value widened by the margin its write count covers.
u32 psx_ws_backdrop_value(u32 value, int right, s32 write_count);
// Records one interpreted backdrop site evaluation.
void psx_ws_backdrop_ring_note(u32 pc, int kind, s32 write_count, u32 before, u32 after, s32 ext, s32 cam, u32 cnt,
                               u32 base, u32 dl);
}
