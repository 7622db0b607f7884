// Fill and the drawing-environment commands E1h, E3h, E4h and E5h, with the split-screen
// bookkeeping that follows each drawing-area change.
#include <algorithm>

#include "core/trace/gpu_timeline.h"
#include "gpu/gp0_commands.h"
#include "gpu/gp0_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"

extern "C" {
// Unpacks the fill and drawing-environment words into the shared drawing state and forwards the
// result to the renderer. The two corners of the drawing area arrive in separate commands, and
// both end in the same update of the split-screen record, the renderer and the widescreen target.
// Draw-offset commands also feed the vertical range kept here, whose minimum and maximum mean
// something only while the count is nonzero.
s32 g_doff_min_this, g_doff_max_this;
u32 g_doff_cnt_this;
}

namespace gp0 {

DisplayGeometry display_geometry() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return DisplayGeometry{info.display_x, info.display_y, info.width, info.height, info.depth24 != 0, info.disabled != 0};
}

}  // namespace gp0

namespace {

// Call this after the corner registers are written, since every step reads them. Between the two
// corner commands the area can pair a new corner with an old one.
void drawing_area_changed() {
    split_trace_note_draw_area();
    gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top),
                     static_cast<int>(draw_area_right), static_cast<int>(draw_area_bottom));
    g_gpu_ws.nw_sync_target();
}

bool is_known_framebuffer_base(s32 x) {
    for (s32 i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] == x) return true;
    return false;
}

}  // namespace

extern "C" {

void gp0_exec_fill_rect(void) {
    const u32 w0 = gp0_cmd_buf[0], w1 = gp0_cmd_buf[1], w2 = gp0_cmd_buf[2];
    const u16 colour = gpu_color_555(w0);
    const s32 x = static_cast<s32>(w1 & 0x3F0);
    const s32 y = static_cast<s32>((w1 >> 16) & 0x1FF);
    // The width rounds up to a multiple of 16: 1 becomes 16, 1009 becomes 1024 and 0 stays 0. The
    // x above is rounded down instead.
    const s32 w = static_cast<s32>(((w2 & 0x3FF) + 15) & ~15u);
    const s32 h = static_cast<s32>((w2 >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, colour);
    gpu_timeline_note(9, static_cast<u32>(y) << 16 | static_cast<u32>(x), static_cast<u32>(h) << 16 | static_cast<u32>(w));

    // The ordinary fill is already done; what follows only decides whether the wide picture is
    // cleared too.
    if (ws_mode != 2 || g_gpu_ws.present_native_43()) return;
    bool clear = is_known_framebuffer_base(x);
    if (!clear) {
        s32 base = -1, width = 0, present_width = 0;
        WsViewportMargin margin{};
        g_gpu_ws.local_viewport_layout(&base, &width, &present_width, &margin);
        const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
        clear = width > 0 && gp0::display_geometry().height > 0 && right >= base && left < base + width &&
                draw_area_bottom >= draw_area_top && x == base;
    }
    if (clear) gr_wide_clear(x, y, h, colour);
}

void gp0_exec_draw_mode(void) {
    const u32 w = gp0_cmd_buf[0];
    texpage_x = w & 0xF;
    texpage_y = (w >> 4) & 1;
    semi_transparency = (w >> 5) & 3;
    texpage_colors = (w >> 7) & 3;
    dither_enabled = (w >> 9) & 1;
    gr_set_dither(static_cast<int>(dither_enabled));
    draw_to_display = (w >> 10) & 1;
    texture_disable = (w >> 11) & 1;
}

void gp0_exec_draw_area_tl(void) {
    const u32 w = gp0_cmd_buf[0];
    draw_area_left = w & 0x3FF;
    draw_area_top = (w >> 10) & 0x3FF;
    drawing_area_changed();
    gpu_timeline_note(3, draw_area_left, draw_area_top);
}

void gp0_exec_draw_area_br(void) {
    const u32 w = gp0_cmd_buf[0];
    draw_area_right = w & 0x3FF;
    draw_area_bottom = (w >> 10) & 0x3FF;
    drawing_area_changed();
}

void gp0_exec_draw_offset(void) {
    const u32 w = gp0_cmd_buf[0];
    // Both fields are 11-bit signed, so they span -1024 to 1023; 7FFh gives -1.
    draw_offset_x = gp0::sign_extend(w, 11);
    draw_offset_y = gp0::sign_extend(w >> 11, 11);
    // The first offset of the frame seeds both ends. With 240 and then 8 the range is 8 to 240;
    // starting from zero would give a false minimum of 0.
    if (g_doff_cnt_this == 0) {
        g_doff_min_this = g_doff_max_this = draw_offset_y;
    } else {
        g_doff_min_this = std::min(g_doff_min_this, draw_offset_y);
        g_doff_max_this = std::max(g_doff_max_this, draw_offset_y);
    }
    ++g_doff_cnt_this;
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
}

void split_trace_note_draw_area(void) {
    const gp0::DisplayGeometry d = gp0::display_geometry();
    if ((d.width & 1) || d.width < 256 || d.height < 128 || d.depth24 || d.disabled) return;
    if (d.x + d.width > 1024 || d.y + d.height > 512) return;
    if (draw_area_right <= draw_area_left || draw_area_bottom <= draw_area_top) return;
    // The slack for matching edges is 8 pixels below a width of 288, then a thirty-second of the
    // width, so 10 at 320.
    const s32 s = d.width < 288 ? 8 : d.width / 32;
    // A change of display size forgets both halves, so halves seen at different sizes never pair
    // up.
    if (split_trace_this.display_w != d.width || split_trace_this.display_h != d.height) {
        split_trace_this.left = split_trace_this.right = 0;
        split_trace_this.display_w = static_cast<s16>(d.width);
        split_trace_this.display_h = static_cast<s16>(d.height);
    }
    const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
    const s32 c = d.x + d.width / 2;
    // For a 320-wide picture at x 0, s is 10 and c is 160. An area of 0 to 159 marks the left
    // half, as its right edge lies within 149 to 169; 160 to 319 marks the right half.
    if (left <= d.x + s && right >= c - s - 1 && right <= c + s - 1) split_trace_this.left = 1;
    if (left >= c - s && left <= c + s && right >= d.x + d.width - 1 - s) split_trace_this.right = 1;
}
}
