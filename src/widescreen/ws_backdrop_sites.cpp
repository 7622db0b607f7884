// Until backdrop widening is built the value is the guest's own and nothing is recorded.
#include "widescreen/ws_backdrop_sites.h"

extern "C" {
u32 g_ws_bd_from_interp = 0;
u32 g_ws_backdrop_lo = 0;
u32 g_ws_backdrop_hi = 0;
u32 psx_ws_backdrop_value(u32 base, int, s32) {
    g_ws_bd_from_interp = 0;
    return base;
}
void psx_ws_backdrop_ring_note(u32, int, s32, u32, u32, s32, s32, u32, u32, u32) {}
}
