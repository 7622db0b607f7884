// Rectangles and sprites (60h-7Fh): variable-size, 1x1, 8x8 and 16x16, flat or textured.
// The widescreen layer may move or rescale them; then the draw offset, the drawing-area test
// and one renderer call. Textured rectangles carry no page of their own: they use the one in
// the drawing registers.
#include <algorithm>
#include <cmath>

#include "core/bus/bus.h"
#include "gl/gl_renderer_hooks.h"
#include "gpu/gp0_commands.h"
#include "gpu/gp0_internal.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_tags.h"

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

bool projection_mode() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// x rescaled about an anchor, halves rounded away from zero, and the width to nearest.
void rescale_about(s32 anchor, s32 *x, s32 *w) {
    const double r = static_cast<double>(ws_xnum) / static_cast<double>(ws_xden);
    const double nx = static_cast<double>(*x - anchor) * r;
    *x = anchor + static_cast<s32>(std::lround(nx));
    *w = std::max<s32>(1, static_cast<s32>(std::lround(static_cast<double>(*w) * r)));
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
    ws_local_viewport_layout(&base, &width, &present, &margin);
    const s32 a0 = width > 0 ? base : 0;
    s32 visible = width > 0 ? width : ws_disp_w();
    if (visible == 0) visible = 320;
    s32 anchor = a0;
    const s32 t = 6 * *x + 3 * *w - 6 * a0;
    if (t >= 2 * visible) anchor = t > 4 * visible ? a0 + visible : a0 + visible / 2;
    rescale_about(anchor, x, w);
}

// The common tail: HUD shift and draw offset, area test, modulation, semi-transparency.
// False when the rectangle is dropped.
bool place(Rect &r, bool area_test, bool hud_shift) {
    if (hud_shift) r.x += ws_nw_hud_shift(r.x, r.w);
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
    ws_expand_fullscreen_rect(&r.x, r.y, &r.w, r.h);
    const WsPacketTag *tag = projection_mode() ? ws_screen_tag() : nullptr;
    if (tag)
        rescale_about(tag->anchor, &r.x, &r.w);
    else
        ws_auto_ui_transform_rect(&r.x, &r.y, &r.w, &r.h);
    if (r.w < 1 || r.h < 1) return;
    if (place(r, true, true)) gr_draw_flat_rect(r.x, r.y, r.w, r.h, gpu_color_555(r.word0));
}

void textured_variable(Rect &r) {
    const u32 size = gp0_cmd_buf[3];
    const s32 tex_w = static_cast<s32>(size & 0x3FF), tex_h = static_cast<s32>((size >> 16) & 0x1FF);
    r.w = tex_w;
    r.h = tex_h;
    s32 anchor = 0;
    if (projection_mode() && r.w >= 1 && ws_tagged_anchor(&anchor))
        rescale_about(anchor, &r.x, &r.w);
    else if (!ws_auto_ui_transform_rect(&r.x, &r.y, &r.w, &r.h) && ws_hud_sprt && projection_mode())
        hud_sprite_rule(&r.x, &r.w);
    if (r.w < 1 || r.h < 1) return;
    if (place(r, true, true)) draw_textured(r, tex_w, tex_h);
}

// Fixed-size sprites; the widescreen layer answers the width to draw.
void fixed_sprite(Rect &r, s32 size, bool area_test, bool drop_negative) {
    r.h = size;
    const s32 answer = ws_sprt_fixed_transform(&r.x, &r.y, size, &r.h);
    if (answer < 0 && drop_negative) return;
    r.w = (answer == 0 || answer == size || answer < 0) ? size : answer;
    if (r.h < 1) return;
    if (!place(r, area_test, true)) return;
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
    if (banked && (gr_backend() != GPU_RENDERER_OPENGL || !gl_renderer_select_texture_bank_live_clut(bank))) return;
    r.w = r.h = 16;
    if (place(r, true, false)) {
        if (marker & 0x80000000u)
            gr_draw_textured_rect_scaled(r.x, r.y, 16, 16, r.u + 15, r.v, r.u - 1, r.v + 16, r.clut_x, r.clut_y,
                                         r.page);
        else
            gr_draw_textured_rect(r.x, r.y, 16, 16, r.u, r.v, r.clut_x, r.clut_y, r.page);
    }
    if (banked) gl_renderer_select_texture_bank(0);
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
            ws_sprt_fixed_transform(&r.x, &r.y, 1, &h);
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
            if (r.textured && ws_bg2d_host_packet() != 0) return host_arena_sprite(r);
            // A flat 16x16 sprite is drawn wherever it lies.
            return fixed_sprite(r, 16, r.textured, r.textured);
    }
}
