// The widescreen steps of the GPU core's command stage: the background-phase note, the view
// step, the overhang count the native-4:3 fallback reads, the backdrop-extension feed, the
// shared-UI test of split-screen UI; and the steps of the drawing paths that use tags or the
// split-screen layout directly: screen-mask pieces drawn into the native-wide margins, reveal
// clears, and the split-screen divider kept on the native target.
#include <algorithm>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_steps.h"
#include "widescreen/ws_tags.h"

namespace {

constexpr u32 kSemiBit = 1u << 25;

u32 now() { return static_cast<u32>(s_frame_count); }
bool native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

void count_overhang(u8 op) {
    if (psx_ws_prim_is_tagged()) return;
    s32 lo = 0, hi = 0;
    prim_sx_extent(op, &lo, &hi);
    const s32 w = ws_disp_w();
    if (lo >= -24 && hi <= w + 24) return;
    const s32 f = static_cast<s32>(now());
    if (f != ws_ovh_frame) {
        ws_ovh_prev = f == ws_ovh_frame + 1 ? ws_ovh_count : 0;
        ws_ovh_frame = f;
        ws_ovh_count = 0;
    }
    if (++ws_ovh_count > 3 && ws_ovh_prev > 3) ws_sust_ovh_stamp = f;
}

// Margins cleared by the view step: the frame (or host generation) of the last clear per
// draw-area top.
s64 s_view_clear_frame[512];
u32 s_view_clear_generation[512];  // generation + 1; 0 never

bool is_framebuffer_base(s32 x) {
    for (s32 i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] == x) return true;
    return false;
}

bool packet_in_left_hud_range() {
    const u32 s = gp0_cmd_source_addr & 0x1FFFFFFFu;
    return ws_nw_left_hud_packet_hi > ws_nw_left_hud_packet_lo && gp0_cmd_source_addr != GP0_SOURCE_UNKNOWN &&
           s >= ws_nw_left_hud_packet_lo && s < ws_nw_left_hud_packet_hi;
}

// While the view pads (or a host arena streams), the margins of a native-wide framebuffer are
// cleared once per frame and draw-area top; every command hands its view to the renderer.
void view_step(u8 op) {
    const bool arena = g_bg2d_host_size != 0;
    const bool wide = native_wide() && ws_disp_w() <= 384;
    if (wide && op >= 0x20 && op <= 0x7F) {
        WsView cur{};
        ws_view_current(&cur);
        const s32 top = static_cast<s32>(draw_area_top), left = static_cast<s32>(draw_area_left);
        if ((arena || cur.v[3] != 0 || cur.v[4] != 0) && top < 512 && is_framebuffer_base(left)) {
            const s64 frame = static_cast<s64>(now());
            bool clear;
            if (arena) {
                clear = s_view_clear_generation[top] != g_bg2d_host_generation + 1;
                s_view_clear_generation[top] = g_bg2d_host_generation + 1;
            } else {
                clear = s_view_clear_frame[top] != frame + 1;
                s_view_clear_frame[top] = frame + 1;
            }
            if (clear)
                gr_wide_clear_margins(left, top, static_cast<s32>(draw_area_bottom) - top + 1, 0, 3);
        }
    }
    WsView v{};
    ws_view_packet(&v);
    // HUD packets are drawn unshifted. A world primitive that a host arena streams moves with
    // the view even when it also carries a HUD anchor, as the HUD shift leaves it alone too.
    s32 side = 0;
    const bool host_world = arena && ws_tagged_world_primitive();
    if (native_wide() && (packet_in_left_hud_range() || (!host_world && ws_explicit_hud_anchor(&side))))
        v.v[2] = v.v[3] = v.v[4] = 0;
    gr_wide_set_view(ws_view_anchor_configured() && wide ? 1 : 0, v.v[2], v.v[3], v.v[4]);
}

s32 display_height() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.height > 0 ? d.height : 240;
}

// The framebuffer whose margins a reveal clears: the local half being drawn, or, without a
// local-viewport layout, the displayed picture or a known native-wide framebuffer at the draw
// area's left; -1 for none.
s32 reveal_base() {
    const s32 l = static_cast<s32>(draw_area_left), r = static_cast<s32>(draw_area_right);
    const s32 t = static_cast<s32>(draw_area_top), b = static_cast<s32>(draw_area_bottom);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s32 x = 0, half = 0;
    if (ws_local_viewport_layout(&x, &half, nullptr, nullptr) && half > 0 && d.height > 0 && r >= x &&
        l < x + half && b >= t)
        return x;
    if (ws_local_viewport_cfg) return -1;
    if (!d.depth24 && !d.disabled && d.width > 0 && d.height > 0 && r >= d.display_x &&
        l < d.display_x + d.width && b >= d.display_y && t < d.display_y + d.height && b >= t)
        return d.display_x;
    return is_framebuffer_base(l) ? l : -1;
}

void margin_piece(s32 x0, s32 x1, s32 y0, s32 y1, u32 colour) {
    if (x1 <= x0 || y1 <= y0) return;
    gr_draw_flat_rect(x0 + draw_offset_x, y0 + draw_offset_y, x1 - x0, y1 - y0, gpu_color_555(colour));
}

}  // namespace

extern "C" {

void ws_gp0_command_stage(u8 op) {
    ws_bg_phase_note(op);
    if (g_bg2d_host_size != 0 || ws_view_anchor_configured()) view_step(op);
    if (op < 0x20 || op > 0x7F) return;
    // Counted with widescreen off too, as the projected-vertex activity is: the scene latch
    // that widescreen reads once it is switched on finds the frames before it counted.
    if (op <= 0x3F) count_overhang(op);
    if (ws_mode == 2 && ws_nw_configured_offset() > 0) ws_bdx_command(op);
}

int ws_shared_ui_command(u8 op) {
    const bool rect = op >= 0x60 && op <= 0x7F, quad = op >= 0x28 && op <= 0x3F && (op & 0x08);
    if (!(rect || quad) || !ws_local_viewport_cfg || ws_mode == 2 || !ws_vertical_split_active()) return 0;
    if (psx_ws_prim_is_tagged()) return 0;
    const WsUiItem *it = ws_auto_ui_item();
    return it && it->shared ? 1 : 0;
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
    // A column, not the whole screen: a full-screen rectangle is stretched across the wide
    // surface as it is drawn, so a piece under it would blend twice. A quad that is not a
    // rectangle is drawn as it stands and gets its piece.
    if (!(y[0] == 0 && y[1] == 0 && y[2] == h && y[3] == h)) return 1;
    if (x[0] == x[2] && x[1] == x[3] && x[0] < x[1] && x[0] <= 0 && x[1] >= w) return 1;
    if (x[0] == x[2] && x[0] <= 0 && x[0] > -m && x[0] < x[1] && x[0] < x[3])
        margin_piece(-m, x[0], 0, h, colour);
    else if (x[1] == x[3] && x[1] >= w && x[1] < w + m && x[1] > x[0] && x[1] > x[2])
        margin_piece(x[1], w + m, 0, h, colour);
    return 1;
}

int ws_split_divider(s32 left, s32 right, s32 top, s32 bottom, int line) {
    if (!native_wide() || !ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
    const u32 w0 = gp0_cmd_buf[0];
    if ((w0 & 0xFFFFFFu) != 0 || (w0 & kSemiBit)) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The bar lies between c - 1 and c + 1 at its edges: a rectangle's or quad's right edge is
    // one past its last pixel, so that pixel is at most c; a line's only x is its edge.
    const s32 c = d.display_x + d.width / 2, right_edge = line ? right : right + 1;
    if (left + draw_offset_x < c - 1 || right_edge + draw_offset_x > c + 1 || right < left) return 0;
    if (top > 0 || bottom < display_height() - 1) return 0;
    gr_wide_disable_target();
    gr_set_semi_transparency(0, static_cast<int>(semi_transparency));
    const s32 x = left + draw_offset_x, y = top + draw_offset_y;
    if (line)
        gr_draw_line(x, y, x, bottom + draw_offset_y, 0);
    else
        gr_draw_flat_rect(x, y, right - left + 1, bottom - top + 1, 0);
    ws_nw_sync_target();
    return 1;
}

void ws_reveal_clear(s32 y, s32 h) {
    const u32 src = gp0_cmd_source_addr, s = src & 0x1FFFFFFFu;
    if (!native_wide() || src == GP0_SOURCE_UNKNOWN || (src & 3u) || s >= g_psx_ram_size || h <= 0) return;
    if (ws_hud_anchor_lookup_result(ws_reveal_clear_tags, psx_gpu_packet_key(s), static_cast<u32>(gp0_words_needed),
                                    now(), nullptr) != 1)
        return;
    const s32 base = reveal_base();
    if (base < 0) return;
    const s32 first = std::max(static_cast<s32>(draw_area_top), y + draw_offset_y);
    const s32 end = std::min(y + draw_offset_y + h, static_cast<s32>(draw_area_bottom) + 1);
    if (end > first) gr_wide_clear_margins(base, first, end - first, 0, 3);
}
}
