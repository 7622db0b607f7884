// The view anchor and the 2D background column streaming of native-wide mode.
//
// A native-wide picture reveals `off` extra pixels on each side of the 4:3 screen. Where a
// level ends, that reveal would show past its edge, so the view anchor moves it: with the
// camera L0 pixels from the left bound and R0 from the right one, the right side gets what the
// left cannot use (up to 2 * off in all) and whatever neither side can take becomes padding.
//
// Scrolling 2D backgrounds are streamed by the game into a ring of 16-pixel tile columns, one
// ring per layer, just wide enough for the 4:3 screen. The column hooks sit in the streaming
// routine and widen its column count, first column and streamed x by the extra columns of the
// reveal; once per frame the refill rewrites every visible column of every ring straight from
// the page map, so a column that the game's own cap left stale never shows.
//
// Guest layout, all in guest memory: a layer record every g_bg2d_layer_struct_stride bytes from
// g_bg2d_layer_base (scroll x at byte 10, scroll y at 14, first and last 256-pixel page at 77
// and 78, flags and parent at 82); the page map (a byte per page, rows of the map-size byte) at
// the word at 0x1F800004, one page map per layer of the stride halfword; the tile graphics (a
// page is 16 x 16 tiles, one halfword each, 512 bytes) at the word at 0x1F800008; the rings
// from g_bg2d_ring_base, ring_cols * 32 halfwords per layer, row-major.
#include "widescreen/ws_bg2d.h"

#include <algorithm>

#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "widescreen/ws_config.h"

extern "C" {
u32 g_bg2d_host_generation = 0;

WsView ws_view = {};
s64 ws_view_frame = WS_VIEW_NOT_SAMPLED;
s32 ws_view_layer = -1;
u32 ws_view_independent_mask = 0;
WsViewLayer ws_view_layers[WS_VIEW_LAYERS];

u32 g_bg2d_layer_base = 0x800971F8u;
u32 g_bg2d_ring_base = 0x800A21B8u;
u32 g_bg2d_map_size_addr = 0x800CD338u;
u32 g_bg2d_layer_stride_addr = 0x8008EC10u;
u32 g_bg2d_ring_cols = 64;
u32 g_bg2d_layer_count = 3;
u32 g_bg2d_layer_struct_stride = 84;
u32 g_bg2d_packet_cap = 1000;
s32 g_bg2d_parent_links = 1;
s32 g_bg2d_native_cols = 21;

s32 g_vessat_freshfix = 1;
s32 g_vessat_refill_cols = 0;
s64 g_vessat_refill_frame = -1;
u32 g_vessat_void_generation = 1;
}

namespace {

constexpr u32 kPageMapPtr = 0x1F800004u, kTilesPtr = 0x1F800008u;
constexpr int kRingRows = 32;

s64 s_void_frame = -1;

s64 now() { return static_cast<s64>(s_frame_count); }
bool native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }
s32 off() { return ws_nw_configured_offset(); }
// Hi-resolution 2D modes (wider than 384) are left alone.
bool small_width() { return ws_disp_w() <= 384; }
bool arena_set() { return g_bg2d_host_size != 0; }

WsView plain_view(s32 o) { return WsView{{o, o, 0, 0, 0}}; }

s32 half_at(u32 a) { return static_cast<s16>(psx_read_half(a) & 0xFFFFu); }
u32 byte_at(u32 a) { return psx_read_byte(a) & 0xFFu; }

s32 ceil16(s32 v) { return v >= 0 ? (v + 15) / 16 : -((-v) / 16); }

struct Layer {
    u32 at;
    s32 scroll_x, scroll_y;
    u32 first_page, last_page;
    s8 flags;  // bit 7: own view; as a non-negative value the parent layer
};
Layer layer_record(int i) {
    const u32 at = g_bg2d_layer_base + static_cast<u32>(i) * g_bg2d_layer_struct_stride;
    return Layer{at,         half_at(at + 10), half_at(at + 14), byte_at(at + 77), byte_at(at + 78),
                 static_cast<s8>(byte_at(at + 82))};
}

// The layer's scroll, its parent's added when positions are parent-relative.
void layer_position(int i, s32 *x, s32 *y) {
    const Layer l = layer_record(i);
    *x = l.scroll_x;
    *y = l.scroll_y;
    if (g_bg2d_parent_links && l.flags >= 0 && static_cast<u32>(l.flags) < g_bg2d_layer_count) {
        const Layer p = layer_record(l.flags);
        *x += p.scroll_x;
        *y += p.scroll_y;
    }
}

// The extra columns of the current layer's view on the left and on the right; 0 and 0 while
// the hooks pass through.
bool hooks_apply() { return !arena_set() && native_wide() && small_width(); }
void extra_columns(s32 *left, s32 *right) {
    *left = *right = 0;
    if (!hooks_apply()) return;
    WsView v{};
    ws_bg2d_layer_view(&v, ws_view_layer);
    *left = v.v[0] > 0 ? ceil16(v.v[0]) : 0;
    *right = (v.v[1] + 15) / 16;
}

// Once per host frame, at the first column hook call of the frame.
void frame_refresh() {
    if (g_vessat_refill_frame == now()) return;
    g_vessat_refill_frame = now();
    ws_view_sample();
    psx_ws_vessat_bg_refill_all();
}

u32 ring_start(int layer) { return g_bg2d_ring_base + static_cast<u32>(layer) * g_bg2d_ring_cols * 64u; }

// Clears one ring column of a layer that lies left of the map's start.
void clear_ring_column(int layer, u32 ring_column, s32 y) {
    const int rows = y >= 16 ? 18 : 17;
    u32 row = static_cast<u32>(std::max(y - 16, 0) / 16) & (kRingRows - 1);
    for (int i = 0; i < rows; ++i, row = (row + 1) & (kRingRows - 1))
        psx_host_write_half(ring_start(layer) + (ring_column + g_bg2d_ring_cols * row) * 2u, 0);
}

}  // namespace

extern "C" {

// ---- View anchor ----

int ws_view_anchor_configured(void) {
    return ws_view_camera_addr != 0 && ws_view_min_addr != 0 && ws_view_max_addr != 0 && ws_view_active_addr != 0;
}

void ws_view_sample(void) {
    if (!ws_view_anchor_configured() || !native_wide() || !small_width()) return;
    const s32 o = off();
    const s32 cam = half_at(ws_view_camera_addr);
    const s32 lo = ws_view_bounds_override ? ws_view_bounds_min : half_at(ws_view_min_addr);
    const s32 hi = ws_view_bounds_override ? ws_view_bounds_max : half_at(ws_view_max_addr);
    if (hi < cam || cam < lo || o <= 0 || lo > hi) {
        ws_view = plain_view(o);
    } else {
        const s32 room_left = cam - lo, room_right = hi - cam;
        const s32 right = std::min(room_right, 2 * o - std::min(room_left, o));
        const s32 left = std::min(room_left, 2 * o - right);
        const s32 pad = 2 * o - right - left, pad_left = pad / 2;
        ws_view = WsView{{left, right, left - o + pad_left, pad_left, pad - pad_left}};
    }
    if (byte_at(ws_view_active_addr) == 0) ws_view = plain_view(o);
    ws_view_frame = now();
}

void ws_view_current(WsView *out) {
    if (!out) return;
    if (ws_view_anchor_configured() && native_wide() && small_width() && now() - ws_view_frame < 2 &&
        now() >= ws_view_frame) {
        *out = ws_view;
        return;
    }
    *out = plain_view(native_wide() ? off() : 0);
}

void ws_bg2d_layer_view(WsView *out, int layer) {
    if (!out) return;
    ws_view_current(out);
    if (!ws_view_anchor_configured() || !native_wide() || layer < 0 || layer >= WS_VIEW_LAYERS || !small_width())
        return;
    if (!(ws_view_independent_mask & (1u << layer))) return;
    const Layer l = layer_record(layer);
    if (!(static_cast<u8>(l.flags) & 0x80u)) return;
    const s32 scroll = l.scroll_x, lo = static_cast<s32>(l.first_page) * 256,
              hi = static_cast<s32>(l.last_page) * 256 + 256;
    const s32 w = ws_disp_w(), o = off(), span = w + 2 * o;
    if (span <= hi - lo && scroll >= lo && hi >= scroll + w) {
        const s32 left = std::max(std::min(out->v[2] + o, scroll - lo), scroll + w + 2 * o - hi);
        out->v[0] = left;
        out->v[1] = 2 * o - left;
        out->v[2] = left - o;
    } else if (span > hi - lo && arena_set() && l.last_page >= l.first_page) {
        const s32 excess = span - (hi - lo), pad_left = excess / 2;
        out->v[3] = pad_left;
        out->v[4] = excess - pad_left;
        out->v[0] = std::max(scroll - lo, 0);
        out->v[1] = std::max(hi - (scroll + w), 0);
        out->v[2] = scroll - lo - o + pad_left;
    }
}

void gpu_ws_bg2d_begin_view_layer(int layer, u32 address, u32 independent_mask) {
    if (arena_set()) {
        ws_view_sample();
        if (layer == 0) ++g_bg2d_host_generation;
    }
    if (!ws_view_anchor_configured() || !native_wide() || layer < 0 || layer >= WS_VIEW_LAYERS || !small_width())
        return;
    ws_view_independent_mask = independent_mask;
    ws_view_layer = layer;
    WsViewLayer &e = ws_view_layers[layer];
    e.begin = e.end = address & 0x1FFFFFFFu;
    e.frame = now();
}

void gpu_ws_bg2d_end_view_layer(int layer, u32 address) {
    if (!ws_view_anchor_configured() || !native_wide() || layer < 0 || layer >= WS_VIEW_LAYERS || !small_width())
        return;
    WsViewLayer &e = ws_view_layers[layer];
    e.end = address & 0x1FFFFFFFu;
    ws_bg2d_layer_view(&e.view, layer);
    ws_view_layer = -1;
}

int gpu_ws_bg2d_get_view(int layer, s32 out[5]) {
    if (!native_wide() || !small_width()) return 0;
    WsView v{};
    ws_bg2d_layer_view(&v, layer);
    if (out) std::copy(v.v, v.v + 5, out);
    return ws_disp_w();
}

// ---- Streaming configuration ----

int gpu_ws_bg2d_set_host_arena(u32 base, u32 size) {
    g_bg2d_host_base = base & 0x1FFFFFFFu;
    g_bg2d_host_size = (base & 31u) == 0 && size >= 32 ? size : 0;
    return 0;
}

void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

int gpu_ws_bg2d_set_parent_links(int on) {
    g_bg2d_parent_links = on != 0;
    return g_bg2d_parent_links;
}

// ---- Column hooks ----

s32 psx_ws_bg2d_cols(s32 n) {
    g_bg2d_native_cols = n;
    frame_refresh();
    s32 left, right;
    extra_columns(&left, &right);
    return n + left + right;
}

s32 psx_ws_bg2d_startcol(s32 column, s32 mask) {
    frame_refresh();
    s32 left, right;
    extra_columns(&left, &right);
    return (column - left) & mask;
}

s32 psx_ws_bg2d_startx(s32 x) {
    s32 left, right;
    extra_columns(&left, &right);
    return x - 16 * left;
}

s32 psx_ws_bg2d_stream_left(s32 x) { return psx_ws_bg2d_startx(x); }

s32 psx_ws_bg2d_stream_right(s32 x) {
    s32 left, right;
    extra_columns(&left, &right);
    return x + 16 * right;
}

int psx_ws_bg2d_undercap(s32 count, s32 cap) {
    s32 left, right;
    extra_columns(&left, &right);
    if (left + right > 0) cap = static_cast<s32>(g_bg2d_packet_cap);
    return count < cap ? 1 : 0;
}

s32 psx_ws_vessat_bg_cols(s32 n) { return psx_ws_bg2d_cols(n); }
s32 psx_ws_vessat_bg_startcol(s32 column) { return psx_ws_bg2d_startcol(column, 0x3F); }
s32 psx_ws_vessat_bg_startx(s32 x) { return psx_ws_bg2d_startx(x); }
s32 psx_ws_vessat_bg_stream_left(s32 x) { return psx_ws_bg2d_stream_left(x); }
s32 psx_ws_vessat_bg_stream_right(s32 x) { return psx_ws_bg2d_stream_right(x); }
u32 psx_ws_vessat_bg_bufbase(u32 base) { return base; }
int psx_ws_vessat_bg_undercap(s32 count) { return psx_ws_bg2d_undercap(count, 1000); }

void psx_ws_vessat_bg_stage_init(void) {
    if (!ws_clear_reveal || ws_mode != 2 || s_void_frame == now()) return;
    s_void_frame = now();
    ++g_vessat_void_generation;
    if (arena_set()) return;
    for (s32 i = 0; i < ws_fb_n && i < 4; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

// ---- Refill and validator ----

int bg2d_fill_column(int layer, s32 column_x, s32 top_y, s32 layer_x, int write, u32 *checked, u32 *mismatches) {
    if (column_x < 0 || g_bg2d_ring_cols == 0) return 0;
    const u32 ring_px = g_bg2d_ring_cols * 16u;
    const Layer l = layer_record(layer);
    const s32 lo = static_cast<s32>(l.first_page), hi = static_cast<s32>(l.last_page);
    if (column_x < lo * 256) return 2;
    s32 page = column_x / 256;
    if (page > hi) {
        if (layer_x >= hi * 256 + 256) return 2;
        page = lo + (page - hi - 1);
    }
    const u32 row_len = byte_at(g_bg2d_map_size_addr);
    const u32 map = psx_read_word(kPageMapPtr), tiles = psx_read_word(kTilesPtr);
    if (row_len == 0 || map == 0 || tiles == 0) return 0;

    const u32 entry = map + static_cast<u32>(page) +
                      static_cast<u32>(layer) * (psx_read_half(g_bg2d_layer_stride_addr) & 0xFFFFu);
    const s32 y = std::max(top_y, 0);
    u32 page_row = static_cast<u32>(y / 256);
    u32 metatile = byte_at(entry + page_row * row_len);
    u32 row_in_page = static_cast<u32>(y / 16) & 15u;
    u32 ring_row = static_cast<u32>(y / 16) & (kRingRows - 1);
    const int rows = top_y < 0 ? 17 : 18;
    const u32 in_ring = static_cast<u32>(column_x) % ring_px / 16u;
    const u32 ring_column = in_ring & (g_bg2d_ring_cols - 1), source_column = in_ring & 15u;
    const u32 start = ring_start(layer);
    for (int i = 0; i < rows; ++i) {
        const u32 src = tiles + source_column * 2u + row_in_page * 32u + metatile * 512u;
        const u32 dst = start + (ring_column + g_bg2d_ring_cols * ring_row) * 2u;
        const u32 tile = psx_read_half(src) & 0xFFFFu;
        if (write) {
            psx_host_write_half(dst, tile);
        } else {
            if (checked) ++*checked;
            if (mismatches && (psx_read_half(dst) & 0xFFFFu) != tile) ++*mismatches;
        }
        if (row_in_page == 15) {
            metatile = byte_at(entry + ++page_row * row_len);
            row_in_page = 0;
        } else {
            ++row_in_page;
        }
        ring_row = (ring_row + 1) & (kRingRows - 1);
    }
    return 1;
}

void psx_ws_vessat_bg_refill_all(void) {
    if (arena_set() || !g_vessat_freshfix || !native_wide() || !small_width() || off() <= 0 || g_bg2d_ring_cols == 0)
        return;
    g_vessat_refill_cols = 0;
    for (u32 i = 0; i < g_bg2d_layer_count; ++i) {
        const int layer = static_cast<int>(i);
        s32 x, y;
        layer_position(layer, &x, &y);
        WsView v{};
        ws_bg2d_layer_view(&v, layer);
        const s32 first = -ceil16(v.v[0]), last = ceil16(v.v[1]) + g_bg2d_native_cols - 1;
        for (s32 j = first; j <= last; ++j) {
            if (x + 16 * j < 0) {
                clear_ring_column(layer, static_cast<u32>(x / 16 + j) & (g_bg2d_ring_cols - 1), y);
                continue;
            }
            if (bg2d_fill_column(layer, x + 16 * j, y - 16, x, 1, nullptr, nullptr) != 0) ++g_vessat_refill_cols;
        }
    }
}

int gpu_ws_vessat_set_freshfix(int on) {
    g_vessat_freshfix = on != 0;
    return g_vessat_freshfix;
}
int gpu_ws_vessat_freshfix_get(void) { return g_vessat_freshfix; }
int gpu_ws_vessat_refill_cols(void) { return g_vessat_refill_cols; }

u32 gpu_ws_vessat_validate(u32 *mismatches) {
    u32 checked = 0, bad = 0;
    for (u32 i = 0; i < g_bg2d_layer_count; ++i) {
        const int layer = static_cast<int>(i);
        s32 x, y;
        layer_position(layer, &x, &y);
        for (s32 j = 0; j < g_bg2d_native_cols; ++j) bg2d_fill_column(layer, x + 16 * j, y - 16, x, 0, &checked, &bad);
    }
    if (mismatches) *mismatches = bad;
    return checked;
}

void ws_bg2d_reset(void) {
    g_bg2d_host_base = g_bg2d_host_size = 0;
    g_bg2d_host_generation = 0;
    ws_view = WsView{};
    ws_view_frame = WS_VIEW_NOT_SAMPLED;
    ws_view_layer = -1;
    ws_view_independent_mask = 0;
    std::fill(ws_view_layers, ws_view_layers + WS_VIEW_LAYERS, WsViewLayer{});
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    g_bg2d_parent_links = 1;
    g_bg2d_native_cols = 21;
    g_vessat_freshfix = 1;
    g_vessat_refill_cols = 0;
    g_vessat_refill_frame = -1;
    g_vessat_void_generation = 1;
    s_void_frame = -1;
}
}
