// Backdrop hooks: a backdrop's store x re-centred for the wide screen, and backdrop scroll or
// extent values widened by the margin they must now cover, with a ring of the evaluations.
#include "widescreen/ws_backdrop_sites.h"

#include <algorithm>

#include "core/debug_hooks.h"
#include "gpu/gpu_display.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_sites.h"

extern "C" {
// Moves guest backdrop coordinates outward to suit the wide picture. A store x goes through
// psx_ws_backdrop_x, which scales it about the screen centre; a start or extent value goes through
// psx_ws_backdrop_value, which shifts it by an amount the margin mode selects. Value evaluations
// share one ring: the hook writes its own entry unless the interpreter's flag is up, and
// psx_ws_backdrop_ring_note adds the more detailed ones.
u32 g_ws_bd_from_interp = 0;
u32 g_ws_backdrop_lo = 0;
u32 g_ws_backdrop_hi = 0;
u32 g_bdg_src_lo = 0, g_bdg_src_hi = 0;
s32 g_ws_bd_margin = 0;
WsBackdropRingEntry s_bd_ring[WS_BD_RING];
u32 s_bd_ring_seq = 0;
}

namespace {

bool native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// The local-viewport x and half width when the layout applies, else 0 and the display width.
void screen(s32 *x0, s32 *w) {
    s32 base = 0, half = 0;
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr)) {
        *x0 = base;
        *w = half;
        return;
    }
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    *x0 = 0;
    *w = d.width > 0 ? d.width : 320;
}

// The sequence number runs on past the ring size and the mask picks the slot, so WS_BD_RING must
// stay a power of two.
void ring_put(const WsBackdropRingEntry &e) { s_bd_ring[s_bd_ring_seq++ & (WS_BD_RING - 1)] = e; }

}  // namespace

extern "C" {

u32 psx_ws_backdrop_x(s16 x16) {
    const s32 x = x16;
    s32 x0 = 0, w = 0;
    screen(&x0, &w);
    const s32 c = x0 + w / 2, d = x - c;
    if (native_wide()) {
        const s32 e = 2 * ws_nw_configured_offset();
        // Half the divisor, added with the sign of d, rounds to nearest on both sides of the
        // centre. With x0 0, w 320 and offset 40, x 0 gives d -160 and lands on -40, while x 320
        // lands on 360.
        return static_cast<u32>(c + ((w + e) * d + (d >= 0 ? w / 2 : -(w / 2))) / w);
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return static_cast<u32>(x);
    return static_cast<u32>(c + (d * ws_xnum + (d >= 0 ? ws_xden / 2 : -(ws_xden / 2))) / ws_xden);
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && native_wide() ? 1 : 0; }

int gpu_ws_set_adaptive_backdrop_preload(int on) {
    g_ws_bd_margin = on ? -2 : 0;
    return g_ws_bd_margin;
}

u32 psx_ws_backdrop_value(u32 value, int right, s32 write_count) {
    if (!ws_auto_backdrop_on_cfg || !native_wide()) return value;
    // Negated in 64 bits because the lowest s32 has no positive s32 counterpart.
    const u64 mag = write_count < 0 ? 0ull - static_cast<u64>(static_cast<s64>(write_count))
                                    : static_cast<u64>(write_count);
    s64 result = static_cast<s32>(value);
    if (g_ws_bd_margin == -2) {
        const s32 m = psx_ws_x_margin();
        s32 x0 = 0, w = 0;
        screen(&x0, &w);
        u64 h = 0;
        // The margin's share is rounded up: margin 40, count 100 and width 320 give 12.5, so h is
        // 13, and a left value of 5 then clamps to 0.
        if (write_count != 0 && m >= 1 && w >= 1)
            h = std::min<u64>((static_cast<u64>(m) * mag + static_cast<u64>(w) - 1) / static_cast<u64>(w), 0x3FFF);
        result = std::clamp<s64>(right ? result + static_cast<s64>(h) : result - static_cast<s64>(h), 0, 0x7FFF);
    } else if (g_ws_bd_margin < 0) {
        result = right ? 0x7FFF : 0;
    } else if (g_ws_bd_margin > 0) {
        result = right ? result + g_ws_bd_margin : result - g_ws_bd_margin;
    }
    const u32 fin = static_cast<u32>(result);
    const bool from_interp = g_ws_bd_from_interp != 0;
    // The flag covers one evaluation; left set, it would also suppress the entry of the next shard
    // call.
    g_ws_bd_from_interp = 0;
    if (!from_interp) {
        WsBackdropRingEntry e{};
        e.frame = static_cast<u32>(s_frame_count);
        e.k = right ? 2 : 1;
        e.wc = static_cast<s32>(std::min<u64>(mag, 0x7FFFFFFF));
        e.o = static_cast<s32>(value);
        e.fin = static_cast<s32>(fin);
        ring_put(e);
    }
    return fin;
}

// Keeps the sign of write_count, whereas psx_ws_backdrop_value records its magnitude.
void psx_ws_backdrop_ring_note(u32 pc, int kind, s32 write_count, u32 before, u32 after, s32 ext, s32 cam, u32 cnt,
                               u32 base, u32 dl) {
    WsBackdropRingEntry e{};
    e.frame = static_cast<u32>(s_frame_count);
    e.pc = pc;
    e.o = static_cast<s32>(before);
    e.fin = static_cast<s32>(after);
    e.base = base;
    e.dl = dl;
    e.k = kind;
    e.wc = write_count;
    e.ext = ext;
    e.cam = cam;
    e.cnt = static_cast<s32>(cnt);
    ring_put(e);
}
}
