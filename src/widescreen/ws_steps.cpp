// The widescreen steps of the GPU core's command stage: the background-phase note, the
// overhang count the native-4:3 fallback reads, the backdrop-extension feed, the shared-UI
// test of split-screen UI, and the screen-mask pieces drawn into the native-wide margins.
#include <algorithm>

#include "core/bios/mod_arenas.h"
#include "diag/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_steps.h"
#include "widescreen/ws_tags.h"

namespace {

constexpr u32 kSemiBit = 1u << 25;

u32 now() { return static_cast<u32>(s_frame_count); }
bool native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// Overhanging untagged polygons of the current frame.
u32 s_ovh_frame = 0;
s32 s_ovh_count = 0;

void count_overhang(u8 op) {
    if (psx_ws_prim_is_tagged()) return;
    s32 lo = 0, hi = 0;
    prim_sx_extent(op, &lo, &hi);
    const s32 w = ws_disp_w();
    if (lo >= -24 && hi <= w + 24) return;
    const u32 f = now();
    if (f != s_ovh_frame) {
        ws_ovh_prev = f == s_ovh_frame + 1 ? s_ovh_count : 0;
        s_ovh_frame = f;
        s_ovh_count = 0;
    }
    if (++s_ovh_count > 3 && ws_ovh_prev > 3) ws_sust_ovh_stamp = static_cast<s32>(f);
}

void margin_piece(s32 x0, s32 x1, s32 y0, s32 y1, u32 colour) {
    if (x1 <= x0 || y1 <= y0) return;
    gr_draw_flat_rect(x0 + draw_offset_x, y0 + draw_offset_y, x1 - x0, y1 - y0, gpu_color_555(colour));
}

}  // namespace

extern "C" {

void ws_gp0_command_stage(u8 op) {
    ws_bg_phase_note(op);
    if (op < 0x20 || op > 0x7F || ws_mode == 0) return;
    if (op <= 0x3F) count_overhang(op);
    if (ws_mode == 2 && ws_nw_configured_offset() > 0) ws_bdx_command(op);
}

int ws_shared_ui_command(u8 op) {
    const bool rect = op >= 0x60, quad = op >= 0x28 && op <= 0x3F && (op & 0x08);
    if (!(rect || quad) || !ws_local_viewport_cfg || ws_mode == 2 || !ws_vertical_split_active()) return 0;
    if (psx_ws_prim_is_tagged()) return 0;
    const WsUiItem *it = ws_auto_ui_item();
    return it && it->shared ? 1 : 0;
}

void ws_reset_overhang(void) {
    s_ovh_frame = 0;
    s_ovh_count = 0;
}

int ws_screen_mask_quad(const s32 x[4], const s32 y[4]) {
    if (!native_wide() || gp0_cmd_source_addr == GP0_SOURCE_UNKNOWN) return 0;
    if (ws_hud_anchor_lookup_result(ws_screen_mask_tags, psx_gpu_packet_key(gp0_cmd_source_addr), 5, now(),
                                    nullptr) != 1)
        return 0;
    const s32 m = draw_area_wide_x_margin(), w = ws_disp_w();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const s32 h = d.height > 0 ? d.height : 240;
    if (m <= 0 || w <= 0 || h <= 0) return 1;
    const u32 colour = gp0_cmd_buf[0] & 0xFFFFFF;
    gr_set_semi_transparency((gp0_cmd_buf[0] & kSemiBit) ? 1 : 0, static_cast<int>(semi_transparency));
    const bool band = x[0] == x[2] && x[0] <= 0 && x[1] == x[3] && x[1] >= w && y[0] == y[1] && y[2] == y[3] &&
                      y[0] < y[2] && ((y[0] <= 0) != (y[2] >= h));
    if (band) {
        if (x[0] > -m) margin_piece(-m, x[0], y[0], y[2], colour);
        if (x[1] < w + m) margin_piece(x[1], w + m, y[0], y[2], colour);
        return 1;
    }
    // A column, not the whole screen: a full-screen quad is stretched across the wide
    // surface as it is drawn.
    if (!(y[0] == 0 && y[1] == 0 && y[2] == h && y[3] == h)) return 1;
    if (std::min(x[0], x[2]) <= 0 && std::max(x[1], x[3]) >= w) return 1;
    if (x[0] == x[2] && x[0] <= 0 && x[0] > -m && x[0] < x[1] && x[0] < x[3])
        margin_piece(-m, x[0], 0, h, colour);
    else if (x[1] == x[3] && x[1] >= w && x[1] < w + m && x[1] > x[0] && x[1] > x[2])
        margin_piece(x[1], w + m, 0, h, colour);
    return 1;
}
}
