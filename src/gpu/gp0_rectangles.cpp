// Rectangles and sprites (60h-7Fh): variable-size, 1x1, 8x8 and 16x16, flat or textured.
// The widescreen layer may move or rescale them; then the draw offset, the drawing-area test
// and one renderer call. Textured rectangles carry no page of their own: they use the one in
// the drawing registers.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "gpu/gp0_commands.h"
#include "gpu/gp0_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"

namespace {

constexpr u32 kSemiBit = 1u << 25;
constexpr u32 kRawBit = 1u << 24;
constexpr u32 kHostMarkerBanked = 0x58364248u;

struct Rect {
    u32 word0;
    bool textured;
    s32 x, y, w, h;
    int u, v, clut_x, clut_y, page;
};

int register_page() {
    return static_cast<int>(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
}

bool projection_mode() { return ws_xnum != ws_xden && !g_gpu_ws.present_native_43(); }

// x and width squeezed about an anchor.
void rescale_about(s32 anchor, s32 *x, s32 *w) {
    *x = g_gpu_ws.squeeze(*x, anchor);
    *w = g_gpu_ws.squeeze_width(*w);
}

// The drawing-area test of rectangles: true when nothing of it lies inside.
bool outside_area(s32 x, s32 y, s32 w, s32 h) {
    s32 left, right;
    gp0::draw_area_x_range(&left, &right);
    return left >= x + w || right < x || static_cast<s32>(draw_area_top) >= y + h ||
           static_cast<s32>(draw_area_bottom) < y;
}

// HUD sprites: a rectangle on the right part of the view follows the right edge or the centre.
void hud_sprite_rule(s32 *x, s32 *w) {
    s32 base = 0, width = 0, present = 0;
    WsViewportMargin margin{};
    g_gpu_ws.local_viewport_layout(&base, &width, &present, &margin);
    const s32 a0 = width > 0 ? base : 0;
    s32 visible = width > 0 ? width : g_gpu_ws.disp_w();
    if (visible == 0) visible = 320;
    rescale_about(a0 + g_gpu_ws.ui_anchor_for_bounds(*x - a0, *w, visible), x, w);
}

// The common tail: HUD shift and draw offset, area test, modulation, semi-transparency.
// False when the rectangle is dropped.
bool place(Rect &r, bool area_test, bool hud_shift) {
    if (hud_shift) r.x += g_gpu_ws.nw_hud_shift(r.x, r.w);
    r.x += draw_offset_x;
    r.y += draw_offset_y;
    if (area_test && outside_area(r.x, r.y, r.w, r.h)) return false;
    const u32 w0 = r.word0;
    if (r.textured)
        gr_set_color_modulation(static_cast<int>(w0 & 0xFF), static_cast<int>((w0 >> 8) & 0xFF),
                                static_cast<int>((w0 >> 16) & 0xFF), (w0 & kRawBit) ? 1 : 0);
    gr_set_semi_transparency((w0 & kSemiBit) ? 1 : 0, static_cast<int>(semi_transparency));
    return true;
}

void draw_textured(const Rect &r, int tex_w, int tex_h) {
    if (r.w == tex_w && r.h == tex_h)
        gr_draw_textured_rect(r.x, r.y, r.w, r.h, r.u, r.v, r.clut_x, r.clut_y, r.page);
    else
        gr_draw_textured_rect_scaled(r.x, r.y, r.w, r.h, r.u, r.v, r.u + tex_w, r.v + tex_h, r.clut_x, r.clut_y,
                                     r.page);
}

void flat_variable(Rect &r) {
    const u32 size = gp0_cmd_buf[2];
    r.w = std::min<s32>(static_cast<s32>(size & 0xFFFF), 1023);
    r.h = std::min<s32>(static_cast<s32>(size >> 16), 511);
    if (r.w > 0 && r.h > 0 && g_gpu_ws.split_divider(r.x, r.x + r.w - 1, r.y, r.y + r.h - 1, 0)) return;
    g_gpu_ws.expand_fullscreen_rect(&r.x, r.y, &r.w, r.h);
    // Only a projection ratio squeezes: without one (native-wide, 4:3) neither the screen tag
    // nor the auto-UI is asked, so the anchor lookup the HUD shift makes is the rectangle's only one.
    GpuWsScreenTag tag{};
    if (projection_mode() && r.w > 0) {
        if (g_gpu_ws.screen_tag(&tag))
            rescale_about(tag.anchor, &r.x, &r.w);
        else
            g_gpu_ws.auto_ui_transform_rect(&r.x, &r.y, &r.w, &r.h);
    }
    if (r.w < 1 || r.h < 1) return;
    if (place(r, true, true)) gr_draw_flat_rect(r.x, r.y, r.w, r.h, gpu_color_555(r.word0));
}

// A screen-tagged strip repeated every P pixels across the unsqueezed screen, each tile drawn
// squeezed; true when drawn. A span of tile indices wider than 128 (more than 129 tiles) goes
// on as one tile.
bool tiled_strip(Rect &r, const GpuWsScreenTag &tag, int *tex_w) {
    const s32 period = tag.tile_period;
    s32 tile = r.w, u0 = r.u, x = r.x;
    if (tag.tile_width >= 1) {
        tile = tag.tile_width;
        x -= r.u;
        u0 = 0;
    }
    const s64 a = tag.anchor, vx = g_gpu_ws.netplay_local_viewport_base_x(), w = g_gpu_ws.disp_w();
    const s64 left = a + (vx - a) * ws_xden / ws_xnum, right = a + (vx + w - a) * ws_xden / ws_xnum;
    const s64 first = (left - x) / period - 1, last = (right - x) / period + 1;
    if (last - first > 128) {
        r.x = x;
        r.u = u0;
        r.w = *tex_w = tile;
        return false;
    }
    const u32 w0 = r.word0;
    gr_set_color_modulation(static_cast<int>(w0 & 0xFF), static_cast<int>((w0 >> 8) & 0xFF),
                            static_cast<int>((w0 >> 16) & 0xFF), (w0 & kRawBit) ? 1 : 0);
    gr_set_semi_transparency((w0 & kSemiBit) ? 1 : 0, static_cast<int>(semi_transparency));
    for (s64 i = first; i <= last; ++i) {
        const s64 tx = x + i * period;
        if (tx >= right || tx + tile <= left) continue;
        const s32 l = g_gpu_ws.squeeze(static_cast<s32>(tx), tag.anchor), rr = g_gpu_ws.squeeze(static_cast<s32>(tx + tile), tag.anchor);
        if (rr - l < 1) continue;
        const s32 dx = l + draw_offset_x, dy = r.y + draw_offset_y;
        if (outside_area(dx, dy, rr - l, r.h)) continue;
        gr_draw_textured_rect_scaled(dx, dy, rr - l, r.h, u0, r.v, u0 + tile, r.v + r.h, r.clut_x, r.clut_y, r.page);
    }
    return true;
}

// Copies of a drawn rectangle every R pixels, clipped to the two native-wide margins of a draw
// area one display wide. r is the rectangle as drawn (shift and draw offset applied).
void repeat_copies(const Rect &r) {
    const s32 m = g_gpu_ws.draw_area_wide_x_margin();
    const u32 src = gp0_cmd_source_addr, s = src & 0x1FFFFFFFu;
    if (m < 1 || m > 2048 || src == GP0_SOURCE_UNKNOWN || (src & 3u) || s >= g_psx_ram_size) return;
    const s32 w = g_gpu_ws.disp_w(), left = static_cast<s32>(draw_area_left);
    if (static_cast<s32>(draw_area_right) - left + 1 != w || left > 1023 || w - 1 > 1023) return;
    const u32 period = g_gpu_ws.repeat_rect_period(s);
    if (period < 1 || period > 4096) return;
    if (r.w < 1 || r.w > 256 || r.u + r.w > 256 || r.x < -8192 || r.x > 8192) return;
    const s64 p = period;
    const auto floor_div = [](s64 a, s64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const s64 kmin = floor_div(static_cast<s64>(left) - m - r.x - r.w, p) + 1;
    const s64 kmax = floor_div(static_cast<s64>(left) + w + m - r.x - 1, p);
    if (kmax < kmin || kmax - kmin + 1 > 128) return;
    struct Piece {
        s32 x, w, u;
    };
    std::array<Piece, 128> pieces{};
    size_t n = 0;
    const s32 margins[2][2] = {{left - m, left}, {left + w, left + w + m}};
    for (s64 k = kmin; k <= kmax; ++k) {
        const s32 cx = static_cast<s32>(r.x + k * p);
        for (const auto &mg : margins) {
            const s32 a = std::max(cx, mg[0]), b = std::min(cx + r.w, mg[1]);
            if (b <= a) continue;
            if (n == pieces.size()) return;
            pieces[n++] = Piece{a, b - a, r.u + (a - cx)};
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!outside_area(pieces[i].x, r.y, pieces[i].w, r.h))
            gr_draw_textured_rect(pieces[i].x, r.y, pieces[i].w, r.h, pieces[i].u, r.v, r.clut_x, r.clut_y, r.page);
}

void textured_variable(Rect &r) {
    const u32 size = gp0_cmd_buf[3];
    s32 tex_w = static_cast<s32>(size & 0x3FF);
    const s32 tex_h = static_cast<s32>((size >> 16) & 0x1FF);
    r.w = tex_w;
    r.h = tex_h;
    g_gpu_ws.reveal_clear(r.y, r.h);
    GpuWsScreenTag tag{};
    if (projection_mode() && g_gpu_ws.screen_tag(&tag) && tag.tile_period > 0 && r.w > 0 && r.h > 0 &&
        tiled_strip(r, tag, &tex_w))
        return;
    const s32 shift_w = r.w;
    s32 anchor = 0;
    if (projection_mode() && r.w >= 1 && g_gpu_ws.tagged_anchor(&anchor))
        rescale_about(anchor, &r.x, &r.w);
    else if (projection_mode() && r.w >= 1 && !g_gpu_ws.auto_ui_transform_rect(&r.x, &r.y, &r.w, &r.h) && ws_hud_sprt)
        hud_sprite_rule(&r.x, &r.w);
    if (r.w < 1 || r.h < 1) return;
    r.x += g_gpu_ws.nw_hud_shift(r.x, shift_w);
    if (!place(r, true, false)) return;
    draw_textured(r, tex_w, tex_h);
    repeat_copies(r);
}

// Fixed-size sprites; the widescreen layer answers the width to draw.
void fixed_sprite(Rect &r, s32 size, bool area_test, bool drop_negative) {
    r.h = size;
    const s32 answer = g_gpu_ws.sprt_fixed_transform(&r.x, &r.y, size, &r.h);
    if (answer < 0 && drop_negative) return;
    r.w = (answer == 0 || answer == size || answer < 0) ? size : answer;
    if (r.h < 1) return;
    // The HUD shift places the sprite by its own size, not the width it is drawn at.
    r.x += g_gpu_ws.nw_hud_shift(r.x, size);
    if (!place(r, area_test, false)) return;
    if (r.textured)
        draw_textured(r, size, size);
    else
        gr_draw_flat_rect(r.x, r.y, r.w, r.h, gpu_color_555(r.word0));
}

// A 16x16 sprite of the 2D-background host arena: no transform, maybe mirrored, maybe drawn
// from a retained texture bank with a live palette.
void host_arena_sprite(Rect &r) {
    const u32 p = gp0_cmd_source_addr & 0x1FFFFFFFu;
    const u32 marker = psx_read_word(p + 24);
    const u32 bank = psx_read_word(p + 12) >> 16;
    const bool banked = (marker & 0x7FFFFFFFu) == kHostMarkerBanked && bank != 0;
    if (banked && (gr_backend() != GPU_RENDERER_OPENGL || !g_gpu_gl.select_texture_bank_live_clut(bank))) return;
    r.w = r.h = 16;
    if (place(r, true, false)) {
        if (marker & 0x80000000u)
            gr_draw_textured_rect_scaled(r.x, r.y, 16, 16, r.u + 15, r.v, r.u - 1, r.v + 16, r.clut_x, r.clut_y,
                                         r.page);
        else
            gr_draw_textured_rect(r.x, r.y, 16, 16, r.u, r.v, r.clut_x, r.clut_y, r.page);
    }
    if (banked) g_gpu_gl.select_texture_bank(0);
}

}  // namespace

extern "C" void gp0_exec_rectangle(u8 op) {
    Rect r{};
    r.word0 = gp0_cmd_buf[0];
    r.textured = op & 0x04;
    parse_vertex(static_cast<s32>(gp0_cmd_buf[1]), &r.x, &r.y);
    if (r.textured) {
        const u32 t = gp0_cmd_buf[2];
        r.u = static_cast<int>(t & 0xFF);
        r.v = static_cast<int>((t >> 8) & 0xFF);
        r.clut_x = static_cast<int>((t >> 12) & 0x3F0);
        r.clut_y = static_cast<int>((t >> 22) & 0x1FF);
        r.page = register_page();
    }
    switch ((op >> 3) & 3) {
        case 0:
            return r.textured ? textured_variable(r) : flat_variable(r);
        case 1: {  // 1x1: the size answer is not used; a textured dot skips the area test
            s32 h = 1;
            g_gpu_ws.sprt_fixed_transform(&r.x, &r.y, 1, &h);
            r.w = r.h = 1;
            if (!place(r, !r.textured, true)) return;
            if (r.textured)
                gr_draw_textured_rect(r.x, r.y, 1, 1, r.u, r.v, r.clut_x, r.clut_y, r.page);
            else
                gr_draw_flat_rect(r.x, r.y, 1, 1, gpu_color_555(r.word0));
            return;
        }
        case 2:
            return fixed_sprite(r, 8, true, true);
        default:
            if (r.textured && g_gpu_ws.bg2d_host_packet() != 0) return host_arena_sprite(r);
            // A flat 16x16 sprite is drawn wherever it lies.
            return fixed_sprite(r, 16, r.textured, r.textured);
    }
}
