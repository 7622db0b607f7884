// Services the interpreter and the RAM-code executor use while they run guest code one
// instruction at a time: backward register tracers over a window of guest words, the
// draw-distance clamp and the interrupt pump at a block boundary of interpreted code.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// The window of guest words the backdrop classifier copies around a candidate site; the
// tracers address it by index.
enum : u32 { PSX_WS_BD_WINDOW_WORDS = 258u };
struct PSXBackdropWindow {
    u32 words[PSX_WS_BD_WINDOW_WORDS];
    u32 count;
};
extern PSXBackdropWindow ws_backdrop_site_kind;
// The constant register reg holds just before the window's word idx, traced no lower than lo:
// 1 with *out set, else 0.
int psx_ws_bd_constant(int idx, int lo, u32 reg, int budget, s32 *out);
// 1 when reg, just before idx, holds a value loaded from guest address 0x1F800176 (possibly
// passed through additions and moves).
int psx_ws_bd_camera(int idx, int lo, u32 reg, int budget);

// Draw-distance clamp sites: the register is capped at max before the instruction at the
// address runs, while the instruction there is still the expected word.
struct PSXDrawDistanceClampSite {
    u32 address;
    u32 expected;
    u32 reg;
    s32 max;
};
static_assert(sizeof(PSXDrawDistanceClampSite) == 16);
enum : u32 { PSX_DRAW_DISTANCE_CLAMP_MAX_SITES = 256u };
extern s32 g_psx_draw_distance_clamp;
extern s32 g_psx_draw_distance_clamp_live;
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count);
int psx_draw_distance_clamp_site_count(void);
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 word);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);
int site_cmp(const void *a, const void *b);

}
