// Widescreen transforms of the GP0 command the GPU core is executing.
//
// In projection mode the guest's 3D picture is narrowed by xnum/xden and stretched back at
// presentation, so a 2D element keeps its proportions only when its x coordinates are squeezed
// by the same ratio about an anchor: a screen edge, the centre, or an anchor that tagging or
// the auto-UI prepass supplied. In native-wide mode the GPU draws into a surface wider than
// the display by a side offset on each side; 2D elements keep their 4:3 coordinates in the
// centre, HUD elements move out to the wide corners and full-screen rectangles, backdrop quads
// and radial masks stretch across the wide surface.
//
// Everything is decided afresh per command from the configuration, the tag tables and the
// GPU core's display and draw-area state; a transform that does not apply leaves its
// coordinates alone. Integer arithmetic throughout except the auto-UI size factor and the
// radial scale; nothing allocates.
#include <algorithm>
#include <cmath>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/renderer.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_tags.h"

extern "C" {
// While this is zero, native_wide_projective_draw declines each primitive.
extern u32 s_native_wide_projection_correction;
}

namespace {

// Two markers identify a host packet. They differ in how ws_view_packet reads the shift word: in
// full for the first, as a signed low half for the banked one.
constexpr u32 kHostMarker = 0x5A344247u, kHostMarkerBanked = 0x5A344248u;

u32 now() { return static_cast<u32>(s_frame_count); }
// Both mode tests turn false while the picture is presented in native 4:3, which switches off the
// transforms that depend on them.
bool native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }
bool projection_ratio() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }
bool has_source() { return gp0_cmd_source_addr != GP0_SOURCE_UNKNOWN; }

s32 disp_h() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Before the display has a height, 240 stands in, so the full-screen and panel tests still
    // have something to compare with.
    return d.height > 0 ? d.height : 240;
}

s32 squeeze(s32 x, s32 a) { return ws_squeeze(x, a); }
s32 squeeze_width(s32 w) { return ws_squeeze_width(w); }

// The thirds rule: the anchor of an element of width w at x on a display [left, left + width).
s32 thirds_anchor(s32 x, s32 w, s32 left, s32 width) {
    // This is six times the element's centre relative to left, which keeps the halves and thirds
    // in integers. On a 320-wide display, x 80 with width 40 gives 600, below 640, so the left
    // edge is the anchor; x 90 gives 660 and the centre. A centre exactly on a third counts as
    // middle.
    const s64 c = 6 * (static_cast<s64>(x) - left) + 3 * static_cast<s64>(w);
    if (c < 2 * static_cast<s64>(width)) return left;
    if (c > 4 * static_cast<s64>(width)) return left + width;
    return left + width / 2;
}

// The same rule as a side: -1 left, 0 centre, 1 right.
int thirds_side(s32 x, s32 w, s32 left, s32 width) {
    const s32 a = thirds_anchor(x, w, left, width);
    return a == left ? -1 : (a == left + width ? 1 : 0);
}

// Half away from zero of p / q for q > 0.
s64 div_round(s64 p, s64 q) { return (p + (p >= 0 ? q / 2 : -(q / 2))) / q; }

// One point of an auto-UI item (size factor s, shared delta d).
void ui_point(const WsUiItem &it, double s, s32 d, s32 *x, s32 *y) {
    // At full size just x is squeezed and y is left alone. Below that both axes shrink about the
    // item's anchor, and the shared-UI shift is added to x after scaling so it is not scaled
    // itself.
    if (s >= 1.0) {
        *x = squeeze(*x, it.anchor_x) + d;
        return;
    }
    *x = ws_ui_x(*x, it.anchor_x, s) + d;
    *y = it.anchor_y + static_cast<s32>(std::lround((*y - it.anchor_y) * s));
}

// Blocks the auto-UI transforms: native-wide with an explicit anchor, or a tagged primitive.
bool auto_ui_blocked() {
    s32 side = 0;
    // The anchor lookup also updates the HUD tag statistics, so a command that passes through
    // several transforms can be counted more than once.
    if (native_wide() && ws_explicit_hud_anchor(&side)) return true;
    return psx_ws_prim_is_tagged() != 0;
}

void transform_points(s32 *xs, s32 *ys, int n, const WsUiItem &it) {
    // Size and shift are read once so that all points of the primitive get the same mapping, and
    // the counter rises once per primitive rather than per point.
    const double s = ws_auto_ui_size();
    const s32 d = ws_shared_ui_delta();
    for (int k = 0; k < n; ++k) ui_point(it, s, d, &xs[k], &ys[k]);
    ++ws_auto_ui_transform_count;
}

// The physical source address of a 2D-background host packet, or 0 (view readers also
// exclude S == 4).
u32 host_packet_source(bool view_reader) {
    if (g_bg2d_host_size == 0 || !has_source()) return 0;
    const u32 s = gp0_cmd_source_addr & 0x1FFFFFFFu;
    if (view_reader && s == 4) return 0;
    // Rules out addresses below the first command word, so the unsigned subtraction below cannot
    // wrap.
    if (s < g_bg2d_host_base + 4) return 0;
    const u32 rel = s - g_bg2d_host_base - 4;
    // Packets sit in 32-byte records with the command word 4 bytes in. With base 0x100000, source
    // 0x100024 gives rel 0x20 and is accepted as the second record, while 0x100028 is not a record
    // start. Testing the size against 32 first keeps the last subtraction from wrapping.
    if (rel % 32 != 0 || g_bg2d_host_size < 32 || rel > g_bg2d_host_size - 32) return 0;
    // The top bit of the marker word is ignored in the comparison.
    const u32 marker = psx_read_word(s + 24) & 0x7FFFFFFFu;
    return marker == kHostMarker || marker == kHostMarkerBanked ? s : 0;
}

// The x of a vertex word: 11-bit, or 16-bit for host packets and world-tagged primitives
// in native-wide mode.
bool wide_vertex_x() {
    // With no host packet area configured, the 16-bit reading is off for world-tagged primitives
    // as well.
    if (g_bg2d_host_size == 0) return false;
    return host_packet_source(true) != 0 || (native_wide() && ws_tagged_world_primitive());
}

s32 vertex_x(u32 word) {
    // The two readings differ beyond the 11-bit range: 0x0500 is 1280 here, but -768 when
    // sign-extended from bit 10.
    if (wide_vertex_x()) return static_cast<s16>(word & 0xFFFF);
    return static_cast<s32>(word << 21) >> 21;
}

// A vertex word's projection record as p0..p3 (x, y, w and the depth PGXP kept with it).
template <class Record> bool projection_of(int (*load)(u32, u32, Record *), u32 address, u32 word, float p[4]) {
    Record r{};
    if (load(address, word, &r) != 1) return false;
    p[0] = r.x;
    p[1] = r.y;
    p[2] = r.z;
    p[3] = r.w;
    return true;
}

bool rect_overlaps(s32 l, s32 r, s32 t, s32 b, s32 x, s32 y, s32 w, s32 h) {
    return r >= x && l < x + w && b >= y && t < y + h && b >= t;
}

}  // namespace

extern "C" {

s32 ws_squeeze(s32 x, s32 a) {
    const s64 d = static_cast<s64>(x) - a;
    // The rounding term takes the sign of the distance, so points mirrored about the anchor stay
    // mirrored. At 3/4 about 160, x 10 becomes 47 and x 310 becomes 273, both 113 away.
    const s64 r = d >= 0 ? ws_xden / 2 : -(ws_xden / 2);
    return a + static_cast<s32>((d * ws_xnum + r) / ws_xden);
}

s32 ws_squeeze_width(s32 w) {
    // Never below 1, so a thin element does not vanish: width 1 at a ratio of 1/4 would otherwise
    // round to 0.
    return std::max<s32>(1, static_cast<s32>((static_cast<s64>(w) * ws_xnum + ws_xden / 2) / ws_xden));
}

int ws_disp_x(void) {
    s32 base = 0;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}

int ws_explicit_hud_anchor(s32 *side) {
    // Twelve words is the longest packet that can be tagged, so anything longer cannot match. The
    // source address is that of the command word, the same key put_anchor files under.
    if (!has_source() || gp0_words_needed < 1 || gp0_words_needed > 12 || (gp0_cmd_source_addr & 3u)) return 0;
    const u32 s = gp0_cmd_source_addr & 0x1FFFFFFFu;
    if (s >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(s, 4)) return 0;
    s32 found = 0;
    // Each outcome but a plain absence goes into the statistics. A centre anchor is still a hit,
    // returned as 1 with side 0, so callers must look at the return value and not at the side
    // alone.
    switch (ws_hud_anchor_lookup_result(ws_hud_anchor_tags, psx_gpu_packet_key(s),
                                        static_cast<u32>(gp0_words_needed), now(), &found)) {
        case 1:
            ++ws_hud_tag_stats.hit;
            ws_hud_tag_stats.last_hit_frame = now();
            if (side) *side = found;
            return 1;
        case -1: ++ws_hud_tag_stats.stale; return 0;
        case -2: ++ws_hud_tag_stats.guard_mismatch; return 0;
        default: return 0;
    }
}

int ws_projection_hud_anchor(s32 *anchor) {
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    s32 side = 0;
    if (!ws_explicit_hud_anchor(&side)) return 0;
    const s32 w = ws_disp_w();
    // Turns the side into a coordinate: on a 320-wide display starting at 0, the anchors are 0,
    // 160 and 320.
    if (anchor) *anchor = ws_disp_x() + (side < 0 ? 0 : (side == 0 ? w / 2 : w));
    return 1;
}

int ws_tagged_anchor(s32 *anchor) {
    if (!projection_ratio() || !has_source()) return 0;
    s32 side = 0;
    // An explicit HUD anchor takes precedence. Returning 0 leaves the element to
    // ws_projection_hud_anchor, so it is not squeezed about two anchors.
    if (ws_explicit_hud_anchor(&side)) return 0;
    const WsPacketTag *t = ws_prim_tag_entry();
    if (!t) return 0;
    if (anchor) *anchor = t->anchor;
    return 1;
}

const WsPacketTag *ws_screen_tag(void) {
    if (ws_mode != 1 || !projection_ratio() || !has_source()) return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    if (key == 0) return nullptr;
    const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
    const u32 frame = now();
    for (u32 i = 0; i < 8; ++i) {
        const WsPacketTag &e = ws_tags[(home + i) & (WS_TAG_SLOTS - 1)];
        // Sprite tags share this table, so the screen flag is tested along with key, age and
        // guard. An entry that fails is passed over and the probe goes on.
        if (e.key == key && e.screen == 1 && frame - e.stamp < 3u &&
            e.guard.count == static_cast<u32>(gp0_words_needed) && e.guard.hash == ws_current_command_hash())
            return &e;
    }
    return nullptr;
}

int ws_ui_anchor_for_bounds(s32 x, s32 w, s32 display_w) { return thirds_anchor(x, w, 0, display_w); }

double ws_auto_ui_size(void) {
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return 1.0;
    // A ratio of 9/16 gives r 0.75 and a size of about 0.866; 3/4 gives 1, meaning no shrinking.
    // The square root spreads the narrowing over both axes instead of putting it all on the
    // height.
    const double r = ws_xnum * 1.3333333333333333 / ws_xden;
    return r >= 1.0 ? 1.0 : std::sqrt(r);
}

s32 ws_ui_x(s32 x, s32 anchor, double size) {
    // Squeeze and size are multiplied before the single rounding. At 9/16 and size 0.866, a point
    // 100 from the anchor lands 49 away, while the same distance in y becomes 87.
    const double sx = static_cast<double>(ws_xnum) * (x - anchor) / ws_xden;
    return anchor + static_cast<s32>(std::lround(sx * size));
}

s32 ws_shared_ui_delta(void) {
    if (ws_shared_ui_copy < 0) return 0;
    s32 half = 0, wl = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) {
        wl = half;
    } else {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        wl = d.width > 0 ? d.width : 320;
    }
    // Moves the element's frame from the middle of the width to the middle of one half. For a
    // width of 320, copy 0 shifts by -80 and the other copy by 80.
    return (ws_shared_ui_copy == 0 ? wl / 4 : (3 * wl) / 4) - wl / 2;
}

int ws_auto_ui_transform_rect(s32 *x, s32 *y, s32 *w, s32 *h) {
    if (*w <= 0) return 0;
    s32 a = 0;
    // An explicit anchor settles the matter before any blocking or size test, and changes x and
    // width but not the vertical extent.
    if (ws_projection_hud_anchor(&a)) {
        *x = squeeze(*x, a);
        *w = squeeze_width(*w);
        return 1;
    }
    if (auto_ui_blocked()) return 0;
    const s32 vx = ws_disp_x(), dw = ws_disp_w(), dh = disp_h();
    // A rectangle covering the whole display is a background or fade, and squeezing it would
    // uncover the edges.
    if (*x <= vx && *x + *w >= vx + dw && *y <= 0 && *y + *h >= dh) return 0;
    // Large panels are left alone as well. On 320x240 a 200x70 rectangle is skipped, while a
    // 200x50 one goes on.
    if (*w > dw / 2 && *h > dh / 4) return 0;
    const WsUiItem *it = ws_auto_ui_item();
    if (!it) return 0;
    const double s = ws_auto_ui_size();
    const s32 d = ws_shared_ui_delta();
    if (s >= 1.0) {
        *x = squeeze(*x, it->anchor_x) + d;
        *w = squeeze_width(*w);
    } else {
        // Both edges are mapped and the size is taken from their difference, so neighbouring
        // pieces that shared an edge still share it. Scaling the width on its own could open
        // one-pixel gaps.
        const s32 x0 = ws_ui_x(*x, it->anchor_x, s), x1 = ws_ui_x(*x + *w, it->anchor_x, s);
        const s32 y0 = it->anchor_y + static_cast<s32>(std::lround((*y - it->anchor_y) * s));
        const s32 y1 = it->anchor_y + static_cast<s32>(std::lround((*y + *h - it->anchor_y) * s));
        *x = x0 + d;
        *w = std::max(1, x1 - x0);
        *y = y0;
        *h = std::max(1, y1 - y0);
    }
    ++ws_auto_ui_transform_count;
    return 1;
}

int ws_auto_ui_transform_part(s32 *xs, s32 *ys, int n) {
    s32 a = 0;
    // There is no full-screen or panel test here, so a caller that needs those limits must apply
    // them first.
    if (ws_projection_hud_anchor(&a)) {
        for (int k = 0; k < n; ++k) xs[k] = squeeze(xs[k], a);
        return 1;
    }
    if (auto_ui_blocked()) return 0;
    const WsUiItem *it = ws_auto_ui_item();
    if (!it) return 0;
    transform_points(xs, ys, n, *it);
    return 1;
}

void ws_auto_ui_transform_quad(s32 xs[4], s32 ys[4]) {
    s32 a = 0;
    if (ws_projection_hud_anchor(&a)) {
        for (int k = 0; k < 4; ++k) xs[k] = squeeze(xs[k], a);
        return;
    }
    if (auto_ui_blocked()) return;
    // Rotated or skewed quads skip the size limits below, since their bounding box says little
    // about them.
    if (!ws_axis_aligned_quad(xs, ys)) {
        ws_auto_ui_transform_part(xs, ys, 4);
        return;
    }
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    const s32 vx = ws_disp_x(), dw = ws_disp_w(), dh = disp_h();
    // The same full-screen and panel limits as in ws_auto_ui_transform_rect; keep the two in step
    // so that sprites and quads of one element are treated alike.
    if (x0 <= vx && x1 >= vx + dw && y0 <= 0 && y1 >= dh) return;
    if (x1 - x0 > dw / 2 && y1 - y0 > dh / 4) return;
    const WsUiItem *it = ws_auto_ui_item();
    if (it) transform_points(xs, ys, 4, *it);
}

s32 ws_sprt_fixed_transform(s32 *x, s32 *y, s32 size, s32 *h) {
    if (!projection_ratio()) return 0;
    s32 a = 0;
    // The order sets the precedence: a tagged anchor, then an explicit anchor or auto-UI item,
    // then the thirds rule if ws_hud_sprt allows it. The result is the new width, and 0 tells the
    // caller nothing was changed.
    if (ws_tagged_anchor(&a)) {
        *x = squeeze(*x, a);
        return squeeze_width(size);
    }
    // Works on a copy, because the rectangle transform writes the width back. It may also change y
    // and h through the caller's pointers.
    s32 w = size;
    if (ws_auto_ui_transform_rect(x, y, &w, h)) return w;
    if (!ws_hud_sprt) return 0;
    *x = squeeze(*x, thirds_anchor(*x, size, ws_disp_x(), ws_disp_w()));
    return squeeze_width(size);
}

s32 ws_nw_hud_shift(s32 x, s32 w) {
    if (!native_wide()) return 0;
    // World-tagged primitives belong with the 3D picture and must not drift into the corners.
    if (g_bg2d_host_size != 0 && ws_tagged_world_primitive()) return 0;
    const s32 off = ws_nw_configured_offset();
    if (off <= 0) return 0;
    // A nonzero role side comes before the anchor tag. A role with side 0 decides nothing and
    // falls through.
    if (const WsPrimitiveRole *role = ws_primitive_role(); role && role->side != 0) return role->side * off;
    s32 side = 0;
    // An explicit centre anchor returns 0 here on purpose, so the thirds rule cannot move the
    // element after all.
    if (ws_explicit_hud_anchor(&side)) return side > 0 ? off : (side < 0 ? -off : 0);
    const u32 s = gp0_cmd_source_addr & 0x1FFFFFFFu;
    const bool left_range = ws_nw_left_hud_packet_hi > ws_nw_left_hud_packet_lo && has_source() &&
                            s >= ws_nw_left_hud_packet_lo && s < ws_nw_left_hud_packet_hi;
    // Without a tag, an element moves only if its packet lies in the configured range or corner
    // placement is on. Either way the thirds rule picks the side, so with an offset of 53, x 10
    // and width 20 on a 320-wide display yield -53.
    if (!left_range && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    return thirds_side(x, w, ws_disp_x(), ws_disp_w()) * off;
}

void ws_nw_hud_shift_vertices(s32 *xs, int n) {
    s32 side = 0;
    if (native_wide() && ws_explicit_hud_anchor(&side)) {
        const s32 off = ws_nw_configured_offset();
        // Returns after an explicit anchor even if nothing moved, so a centred primitive does not
        // reach the positional rule.
        if (off > 0 && side != 0)
            for (int k = 0; k < n; ++k) xs[k] += side * off;
        return;
    }
    // When a sprite-anchor address is configured, vertices without an explicit anchor are not
    // placed by position.
    if (ws_anchor_addr != 0) return;
    const auto [lo, hi] = std::minmax_element(xs, xs + n);
    // One shift is derived from the bounding box and applied to all vertices. Judging each vertex
    // alone could pull a primitive apart across a third boundary.
    const s32 shift = ws_nw_hud_shift(*lo, *hi - *lo);
    for (int k = 0; k < n; ++k) xs[k] += shift;
}

void ws_screen_transform_quad(s32 xs[4]) {
    const WsPacketTag *t = ws_screen_tag();
    if (!t) return;
    if (t->stretch_src_right > t->stretch_src_left) {
        // Each source edge is squeezed about its own anchor and the vertices are interpolated
        // between the results. At 3/4, a source of 100 to 220 with anchors 0 and 320 becomes 75 to
        // 245, and a vertex at 160 stays at 160.
        const s64 l = squeeze(t->stretch_src_left, t->stretch_left_anchor);
        const s64 r = squeeze(t->stretch_src_right, t->stretch_right_anchor);
        const s64 span = static_cast<s64>(t->stretch_src_right) - t->stretch_src_left;
        for (int k = 0; k < 4; ++k)
            xs[k] = static_cast<s32>(l + div_round((xs[k] - static_cast<s64>(t->stretch_src_left)) * (r - l), span));
        return;
    }
    for (int k = 0; k < 4; ++k) xs[k] = squeeze(xs[k], t->anchor);
}

void ws_expand_fullscreen_rect(s32 *x, s32 y, s32 *w, s32 h) {
    if (!native_wide()) return;
    const s32 vx = ws_disp_x();
    // Only a rectangle covering the display on all four sides grows. With an offset of 53, x 0 and
    // width 320 become x -53 and width 426, reaching both edges of the wide surface.
    if (*x <= vx && y <= 0 && *x + *w >= vx + ws_disp_w() && y + h >= disp_h()) {
        const s32 off = ws_nw_configured_offset();
        *x -= off;
        *w += 2 * off;
    }
}

void ws_nw_backdrop_stretch_quad(s32 xs[4], s32 ys[4]) {
    if (!ws_nw_backdrop || !native_wide()) return;
    const s32 off = ws_nw_configured_offset();
    s32 side = 0;
    if (off < 1 || ws_explicit_hud_anchor(&side)) return;
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    const s32 vx = ws_disp_x(), w = ws_disp_w();
    // A backdrop may miss either screen edge by up to 24 pixels but must be at least 64 high,
    // which keeps wide thin bars out.
    if (x0 > vx + 24 || x1 < vx + w - 24 || y1 - y0 < 64) return;
    for (int k = 0; k < 4; ++k) {
        const bool on_x = xs[k] - x0 < 25 || x1 - xs[k] < 25;
        const bool on_y = ys[k] - y0 < 25 || y1 - ys[k] < 25;
        // Each vertex must lie within 24 pixels of a corner of the bounding box, so a slightly
        // skewed quad passes and a strongly slanted one does not.
        if (!on_x || !on_y) return;
    }
    const s64 cx = vx + w / 2;
    // Scales about the display centre. For width 320 and offset 53, x 0 goes to -53 and x 320 to
    // 373.
    for (int k = 0; k < 4; ++k) xs[k] = static_cast<s32>(cx + div_round((xs[k] - cx) * (w + 2 * off), w));
}

int ws_nw_radial_mask_transform(s32 xs[4], s32 ys[4]) {
    if (!native_wide() || psx_ws_x_margin() <= 0 || !has_source()) return 0;
    // Keyed by the command address, as put_anchor files it. The mask on the next line matches the
    // 256 slots of the small table.
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr);
    const u32 home = (key >> 2) & 0xFFu;
    const WsRadialMaskTag *e = nullptr;
    for (u32 i = 0; i < 8 && !e; ++i) {
        const WsRadialMaskTag &s = ws_radial_screen_mask_tags[(home + i) & (WS_SMALL_TAG_SLOTS - 1)];
        if (s.used && s.key == key) e = &s;
    }
    const u32 frame = now();
    if (!e || frame < e->stamp || frame - e->stamp >= 3u) return 0;
    if (e->guard.count != static_cast<u32>(gp0_words_needed) || e->guard.hash != ws_current_command_hash()) return 0;
    const s32 w = ws_disp_w(), h = disp_h();
    const double scale = e->scale;
    // The quad is a recognised mask at this point, so 1 is returned even though the coordinates
    // stay as they are.
    if (w <= 0 || h <= 0 || !std::isfinite(scale) || scale < 1.0 || scale > 64.0) return 1;
    for (int k = 0; k < 4; ++k) {
        // Both axes grow about the display centre so the mask keeps its shape. At scale 2 on a
        // width of 320, x 0 goes to -160 and x 320 to 480.
        xs[k] = static_cast<s32>(std::llround((xs[k] - 0.5 * w) * scale + 0.5 * w));
        ys[k] = static_cast<s32>(std::llround((ys[k] - 0.5 * h) * scale + 0.5 * h));
    }
    return 1;
}

int draw_area_wide_x_margin(void) {
    if (!native_wide()) return 0;
    const s32 off = ws_nw_configured_offset();
    const s32 l = static_cast<s32>(draw_area_left), r = static_cast<s32>(draw_area_right);
    const s32 t = static_cast<s32>(draw_area_top), b = static_cast<s32>(draw_area_bottom);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s32 x = 0, half = 0;
    // The draw area's right and bottom edges are inclusive while the viewport's right end is
    // exclusive, hence the mix of >= and <.
    if (ws_local_viewport_layout(&x, &half, nullptr, nullptr) && half > 0 && d.height > 0 && r >= x &&
        l < x + half && b >= t)
        return off;
    // With the local viewport on, only the local half is drawn wide (the native-wide target
    // and the reveal clear refuse everything else too): a draw area elsewhere, on the other
    // player's half or on a known framebuffer base, gets no margin.
    if (ws_local_viewport_cfg) return 0;
    // Without a local viewport, a draw area that touches the displayed picture gets the margin.
    if (!d.depth24 && !d.disabled && d.width > 0 && d.height > 0 &&
        rect_overlaps(l, r, t, b, d.display_x, d.display_y, d.width, d.height))
        return off;
    // Covers drawing into a buffer that is not on display at the moment, recognised by a left edge
    // equal to a recorded base. At most four bases are looked at.
    for (s32 i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] == l) return off;
    return 0;
}

u32 ws_bg2d_host_packet(void) {
    const u32 s = host_packet_source(false);
    // Steps back from the command word to the start of the 32-byte record; 0 still means no host
    // packet.
    return s ? s - 4 : 0;
}

void ws_view_packet(WsView *view) {
    if (!view) return;
    // The current view is the default, so each early return below leaves a usable result.
    ws_view_current(view);
    const u32 s = host_packet_source(true);
    if (!s) {
        // A command inside a view layer drawn this frame or the last takes the layer's view.
        if (!ws_view_anchor_configured() || !native_wide() || ws_disp_w() > 384 || !has_source()) return;
        const u32 at = gp0_cmd_source_addr & 0x1FFFFFFFu;
        const s64 frame = static_cast<s64>(s_frame_count);
        for (const WsViewLayer &l : ws_view_layers) {
            // The layer's range excludes its end address, and the first matching layer wins when
            // ranges overlap. Frames are compared in 64 bits, so frame - 1 is well defined at
            // frame 0.
            if ((l.frame == frame || l.frame == frame - 1) && at >= l.begin && at < l.end) {
                *view = l.view;
                return;
            }
        }
        return;
    }
    const u32 marker = psx_read_word(s + 24) & 0x7FFFFFFFu;
    const u32 raw_shift = psx_read_word(s + 12);
    const s32 shift = marker == kHostMarkerBanked ? static_cast<s16>(raw_shift & 0xFFFF) : static_cast<s32>(raw_shift);
    const s32 lpad = static_cast<s32>(psx_read_word(s + 16)), rpad = static_cast<s32>(psx_read_word(s + 20));
    const s32 o = native_wide() ? ws_nw_configured_offset() : 0;
    // Each margin is the side offset corrected by the shift and reduced by that side's padding.
    // With offset 53, shift 10 and paddings 20 and 5, the margins are 43 and 38. They can turn
    // negative when the padding exceeds the offset.
    view->v[0] = shift + o - lpad;
    view->v[1] = o - shift - rpad;
    view->v[2] = shift;
    view->v[3] = lpad;
    view->v[4] = rpad;
}

int native_wide_projective_draw(void) {
    // The caller must pass a textured polygon: the code below reads a texture word after each
    // vertex without checking the opcode for it.
    if (!pgxp_projection_tracking() || !s_native_wide_projection_correction || !native_wide() ||
        ws_nw_configured_offset() <= 0 || gr_backend() != GPU_RENDERER_OPENGL || !g_gpu_gl.projective_supported() ||
        !has_source())
        return 0;
    const u32 w0 = gp0_cmd_buf[0];
    const int n = (w0 & (1u << 27)) ? 4 : 3;
    const bool shaded = w0 & (1u << 28);
    const int per_vertex = shaded ? 3 : 2;
    float p[4][4];
    bool at_limit = false;
    for (int i = 0; i < n; ++i) {
        const int k = i * per_vertex;
        const u32 word = gp0_cmd_buf[k + 1];
        // One vertex without a matching projection record sends the whole primitive back to the
        // ordinary path. This happens before any state is changed or anything is drawn.
        if (!projection_of(pgxp_load_projection, gp0_cmd_source_addr + 4u * static_cast<u32>(k + 1), word, p[i]))
            return 0;
        const s32 x = vertex_x(word), y = static_cast<s32>(word << 5) >> 21;
        // The limits of the 11-bit coordinate range show where a vertex may have been clamped, and
        // a kept depth above the projection's w is the other sign. Primitives with neither stay on
        // the ordinary path.
        if (x == -1024 || x == 1023 || y == -1024 || y == 1023 || p[i][3] > p[i][2]) at_limit = true;
    }
    if (!at_limit) return 0;

    GlProjectedVertex v[4];
    for (int i = 0; i < n; ++i) {
        const int k = i * per_vertex;
        const u32 tex = gp0_cmd_buf[k + 2], colour = gp0_cmd_buf[shaded ? k : 0];
        // The positions are still homogeneous, so the draw offset is multiplied by w; after the
        // division by w it is again a plain offset in pixels.
        v[i] = GlProjectedVertex{p[i][0] + static_cast<double>(p[i][2]) * draw_offset_x,
                                 p[i][1] + static_cast<double>(p[i][2]) * draw_offset_y,
                                 p[i][2],
                                 static_cast<double>(tex & 0xFF),
                                 static_cast<double>((tex >> 8) & 0xFF),
                                 (colour & 0xFF) / 255.0,
                                 ((colour >> 8) & 0xFF) / 255.0,
                                 ((colour >> 16) & 0xFF) / 255.0};
    }
    // The texture page comes from the second vertex's texture word, index 4 when flat and 5 when
    // shaded, and the palette from the first.
    const u32 page = (gp0_cmd_buf[per_vertex + 2] >> 16) & 0x1FF, tex0 = gp0_cmd_buf[2];
    // The ordinary path is skipped for this command, so the page state it would leave for later
    // rectangles is set here.
    texpage_x = page & 0xF;
    texpage_y = (page >> 4) & 1;
    semi_transparency = (page >> 5) & 3;
    texpage_colors = (page >> 7) & 3;
    // The palette's x field counts in units of 16, and the shift by 12 instead of 16 includes that
    // factor: a field with x 2 and y 1 gives clut_x 32 and clut_y 1.
    const int clut_x = static_cast<int>((tex0 >> 12) & 0x3F0), clut_y = static_cast<int>((tex0 >> 22) & 0x1FF);
    const int raw = static_cast<int>((w0 >> 24) & 1);
    // -1 marks an opaque draw, since 0 is itself a blend mode.
    const int semi = (w0 & (1u << 25)) ? static_cast<int>((page >> 5) & 3) : -1;
    const int perspective = s_texture_correction_enabled ? 1 : 0;
    g_gpu_gl.draw_projected_triangle(v, page, clut_x, clut_y, raw, semi, perspective);
    if (n == 4) {
        // Listing vertex 2 before 1 gives the second half the same winding as the first across
        // their shared edge.
        const GlProjectedVertex second[3] = {v[2], v[1], v[3]};
        g_gpu_gl.draw_projected_triangle(second, page, clut_x, clut_y, raw, semi, perspective);
    }
    return 1;
}

void prim_sx_extent(u8 opcode, s32 *xmin, s32 *xmax) {
    s32 lo = 0, hi = 0;
    if ((opcode & 0xE0) == 0x20) {
        const int n = (opcode & 0x08) ? 4 : 3;
        // One word for the position, plus one each for a colour and a texture word per vertex.
        // Opcode 0x3C has stride 3, so its positions are at words 1, 4, 7 and 10.
        const int stride = 1 + ((opcode & 0x10) ? 1 : 0) + ((opcode & 0x04) ? 1 : 0);
        for (int k = 0; k < n; ++k) {
            const s32 x = vertex_x(gp0_cmd_buf[1 + k * stride]);
            lo = k == 0 ? x : std::min(lo, x);
            hi = k == 0 ? x : std::max(hi, x);
        }
    } else {
        // Other commands report their first position alone, so a rectangle's width is not part of
        // the extent.
        lo = hi = vertex_x(gp0_cmd_buf[1]);
    }
    if (xmin) *xmin = lo;
    if (xmax) *xmax = hi;
}

// Compares rather than subtracts, because a difference of two u32 values does not fit an int.
int ws_explicit_cmp_u32(const u32 *a, const u32 *b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }

}  // extern "C"
