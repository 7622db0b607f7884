// The GPU linked-list prepass and its validation.
//
// When the DMA controller starts a linked-list transfer to the GPU, the prepass walks the
// whole chain in guest memory first. The ordering-table rank of a packet is the number of
// empty nodes before it, minus one; the highest rank that holds any drawing command is the UI
// layer. Its axis-aligned primitives are kept as UI items, backing panels of the layer below
// and parts enclosed by kept items are rescued, and touching items are grouped and anchored
// at the left edge, the centre or the right edge of the screen. Every node is recorded with
// its header and a hash of its words; while the DMA walks the same chain each header and node
// body is checked against that record, and any difference discards the prepass. At draw time
// an item is found by its packet key and guard.
#include "widescreen/ws_linked_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "widescreen/ws_config.h"

extern "C" {
// Starts at 0xFFFF so that the first empty node wraps it to 0. While it still reads 0xFFFF, no
// empty node has been seen and no rank exists.
u16 gp0_ot_rank = 0xFFFF;
WsUiItem ws_ui_prepass[WS_UI_ITEMS];
WsUiNode ws_ui_prepass_nodes[WS_UI_NODES];
s32 ws_ui_prepass_count = 0, ws_ui_prepass_node_count = 0;
// Bumped whenever the items or nodes are replaced or dropped. find_node compares it with
// s_order_gen, which starts at 0, so the first lookup sorts.
u32 ws_ui_prepass_gen = 1;
u16 ws_ui_prepass_rank = 0xFFFF;
s32 ws_auto_ui_dense = 0;
u64 ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
u32 ws_ui_reject[WS_UI_REJECTS];
// Indexed by the reason given to invalidate: 1 the command's guard differs at draw time, 2 the
// node was not recorded, 3 its header differs, 4 its word count differs, 5 its body hash differs.
// These totals run on across lists, unlike ws_ui_reject.
u32 ws_ui_stale_why[6];
u32 ws_ui_stale_addr = 0;
WsUiRankDrop ws_ui_rankdrop[8];
s32 ws_ui_rankdrop_count = 0;
}

namespace {

constexpr u16 kNone = 0xFFFF;
// Stands for the hash of a node without words during validation. It must equal what
// ws_tag_guard_hash returns for a count of 0, because the prepass stores that result; otherwise an
// empty node would discard the prepass with reason 5.
constexpr u64 kEmptyHash = 0x44bd2bd473ccf799ull;

// Node indices sorted by key, usable only while s_order_gen and s_order_count match the current
// prepass.
u16 s_order[WS_UI_NODES];
u32 s_order_gen = 0;
s32 s_order_count = -1;
// Scratch arrays of finish, static because of their size bound of WS_UI_ITEMS, so finish cannot
// run twice at once. s_keep is indexed by item, s_y0 and s_y1 by group root.
u8 s_keep[WS_UI_ITEMS];
s32 s_y0[WS_UI_ITEMS], s_y1[WS_UI_ITEMS];
WsUiGroupElem s_elems[WS_UI_ITEMS];

u32 rd(u32 addr) { return psx_read_word(psx_mod_gpu_dma_resolve_address(addr)); }

// Gates both the prepass and the draw-time lookup. With ws_xnum equal to ws_xden the squash is 1:1
// and there is nothing to transform.
bool auto_ui_live() { return ws_auto_ui_squash && ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// The screen the prepass measures against: the local viewport's x and half width when the
// layout applies, else 0 and the display width (320 when 0); and the display height.
struct Screen {
    s32 vx, w, h;
};
Screen screen() {
    Screen s{0, 0, 0};
    s32 x = 0, half = 0;
    if (ws_local_viewport_layout(&x, &half, nullptr, nullptr)) {
        s.vx = x;
        s.w = half;
    }
    // Queried even when the local viewport supplied the width, since the height comes from here.
    // The height may stay 0; users then fall back to 60, 120 or 240 for a quarter, half or full
    // screen.
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (s.w == 0) s.w = d.width != 0 ? d.width : 320;
    s.h = d.height;
    return s;
}

// Distance between two intervals, 0 when they touch or overlap: 0..10 against 14..20 gives 4.
s32 gap(s32 a0, s32 a1, s32 b0, s32 b1) { return std::max({0, b0 - a1, a0 - b1}); }
// Half-open test, so 0..10 and 10..20 do not overlap. finish also passes it y and height for the
// vertical test.
bool overlap_x(s32 ax, s32 aw, s32 bx, s32 bw) { return ax < bx + bw && bx < ax + aw; }
bool encloses(const WsUiItem &a, const WsUiItem &b) {
    return a.x <= b.x && b.x + b.w <= a.x + a.w && a.y <= b.y && b.y + b.h <= a.y + a.h;
}
// Matches untextured quads, flat or shaded (0x28-0x2B and 0x38-0x3B), and untextured variable-size
// rectangles (0x60-0x63).
bool panel(u8 op) { return (op & 0xECu) == 0x28u || (op & 0xFCu) == 0x60u; }

// Drops the whole prepass, not one item. With both counts at 0 the later validations of the same
// walk return at once and draws find no item until another prepass runs, so WS_UI_REJECT_STALE
// rises at most once per list.
void invalidate(int why, u32 key) {
    ++ws_ui_stale_why[why];
    ws_ui_stale_addr = key;
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ++ws_ui_prepass_gen;
    ws_ui_prepass_rank = kNone;
    ws_auto_ui_dense = 0;
    ++ws_ui_reject[WS_UI_REJECT_STALE];
}

struct Walk {
    Screen scr;
    s32 w0;  // display width for the full-area flag
    // Draw-area edges as they stand at the current point of the chain: seeded from the GPU's state
    // and updated by the area commands met on the way.
    s32 area_left, area_right;
};

// Mixes palette, texture page, a vertical band and the polygon/rectangle kind, so that pieces of
// one strip of text or icons tend to share a key. The result is never 0.
u32 group_key(const u32 *p, u32 c, u8 op, s32 y, s32 h) {
    u32 k = 0;
    const bool poly = op < 0x60;
    if (!(poly && !(op & 4u)) && c > 2) k = (p[2] >> 16) * 0x9E3779B1u;
    if (poly && (op & 4u)) {
        // The texture page sits in the upper half of the second vertex's texture word: word 5 when
        // each vertex carries a colour, word 4 when not. The shift moves its low nine bits to bits
        // 11-19.
        const u32 tp = (op & 0x10u) ? (c > 5 ? p[5] : 0) : (c > 4 ? p[4] : 0);
        k ^= (tp >> 5) & 0xFF800u;
    }
    const s32 cy = y + h / 2;
    // The multiply and shift divide by 3, and the mask then clears the low three bits, giving
    // bands of 24 lines. A centre at 48 to 71 yields 16 to 23 and so 16; a negative centre adds no
    // band.
    if (cy >= 0) k ^= static_cast<u32>((static_cast<s64>(cy) * 43691) >> 17) & 0xF8u;
    k ^= poly ? 1u : 2u;
    return k == 0 ? 1u : k;
}

void classify(const Walk &wk, const u32 *p, u32 c, u32 packet_addr, u16 rank) {
    const u32 first = p[0];
    const u8 op = static_cast<u8>(first >> 24);
    s32 xmin, xmax, ymin, ymax;
    u8 not_axis = 0;
    if ((first & 0xE0000000u) == 0x20000000u) {
        // Words per vertex: the position, plus one if textured, plus one if shaded. A flat
        // textured polygon has its positions at words 1, 3, 5 and 7, a shaded textured one at 1,
        // 4, 7 and 10.
        const u32 s = 1 + ((op >> 2) & 1u) + ((op >> 4) & 1u);
        const int nv = (first & 0x08000000u) ? 4 : 3;
        s32 xs[4] = {}, ys[4] = {};
        for (int k = 0; k < nv; ++k) {
            const u32 i = 1 + static_cast<u32>(k) * s;
            parse_vertex(static_cast<s32>(i < c ? p[i] : 0), &xs[k], &ys[k]);
        }
        if (nv == 4) {
            if (!ws_axis_aligned_quad(xs, ys)) {
                ++ws_ui_reject[WS_UI_REJECT_NOT_AXIS];
                not_axis = 1;
            }
        } else {
            // Triangles and skewed quads are still recorded, because finish may rescue them as
            // parts enclosed by kept items.
            not_axis = 1;
        }
        xmin = *std::min_element(xs, xs + nv);
        xmax = *std::max_element(xs, xs + nv);
        ymin = *std::min_element(ys, ys + nv);
        // The comparison is signed, so words with the top bit set are negative and leave here
        // along with lines and the low opcodes. Only rectangles, 0x60 to 0x7F, go on.
        ymax = *std::max_element(ys, ys + nv);
    } else if (static_cast<s32>(first) < 0x60000000) {
        ++ws_ui_reject[WS_UI_REJECT_OPCODE];
        return;
    } else {
        s32 x, y, w = 1, h = 1;
        parse_vertex(static_cast<s32>(p[1]), &x, &y);
        switch ((op >> 3) & 3u) {
        case 0:
            if (op & 4u) {
                // Textured sizes wrap while untextured ones are clamped below: a width of 1024
                // becomes 0 here and is rejected as degenerate, but becomes 1023 in the other
                // branch.
                w = static_cast<s32>(p[3] & 0x3FFu);
                h = static_cast<s32>((p[3] >> 16) & 0x1FFu);
            } else {
                w = static_cast<s32>(std::min(p[2] & 0xFFFFu, 1023u));
                h = static_cast<s32>(std::min(p[2] >> 16, 511u));
            }
            break;
        case 1: break;
        case 2: w = h = 8; break;
        default: w = h = 16; break;
        }
        if (w == 0 || h == 0) {
            ++ws_ui_reject[WS_UI_REJECT_DEGENERATE];
            return;
        }
        xmin = x;
        xmax = x + w;
        ymin = y;
        ymax = y + h;
    }
    const Screen &s = wk.scr;
    const s32 hq = s.h != 0 ? s.h / 4 : 60;
    // Rejects what reaches both screen edges within 1/64 of the width, or is over half as wide and
    // a quarter as tall. For 320x240 at x 0 that means 5 or less to 315 or more, or wider than 160
    // and taller than 60.
    if ((xmin <= s.vx + s.w / 64 && xmax >= s.vx + s.w - s.w / 64) || (xmax - xmin > s.w / 2 && ymax - ymin > hq)) {
        ++ws_ui_reject[WS_UI_REJECT_TOO_BIG];
        return;
    }
    const s32 idx = ws_ui_prepass_count++;
    WsUiItem &it = ws_ui_prepass[idx];
    it = WsUiItem{};
    // x is stored relative to the viewport, y is not. finish adds the viewport's x back to the
    // anchors only, so x and anchor_x end up in different spaces.
    it.x = xmin - s.vx;
    it.w = xmax - xmin;
    it.y = ymin;
    it.h = ymax - ymin;
    it.group_key = group_key(p, c, op, it.y, it.h);
    it.root = static_cast<u32>(idx);
    it.packet_key = psx_gpu_packet_key(packet_addr);
    it.rank = rank;
    it.y_copy = it.y;
    it.h_copy = it.h;
    it.op = op;
    // The right edge is inclusive, hence the 1: an area of 0 to 319 covers a display 320 wide.
    it.full_area = wk.area_right - wk.area_left + 1 >= wk.w0;
    it.not_axis = not_axis;
    it.guard = WsTagGuard{c, ws_tag_guard_hash(p, c)};
}

// A dense layer makes ws_ui_group_assign skip grouping and anchor each item at the centre. It
// takes at least 32 kept items, and is ruled out by the game-mode setting and by a native local
// viewport in a vertical split.
bool dense_ui(s32 kept) {
    if (kept < 32 || ws_gte_game_mode_cfg) return false;
    return !(ws_local_viewport_cfg && ws_local_viewport_native && ws_vertical_split_active());
}

// Rescues, compaction, grouping and anchors at the end of the chain; U is the UI rank.
void finish(const Walk &wk, u16 ui_rank) {
    s32 n = ws_ui_prepass_count;
    if (n == 0) return;
    if (ui_rank == kNone) {
        ws_ui_reject[WS_UI_REJECT_RANK] = static_cast<u32>(n);
        ws_ui_prepass_count = 0;
        return;
    }
    ws_ui_prepass_rank = ui_rank;
    WsUiItem *items = ws_ui_prepass;
    u16 second = kNone;
    for (s32 i = 0; i < n; ++i) {
        s_keep[i] = items[i].rank == ui_rank && !items[i].not_axis;
        // Finds the highest rank below the UI layer that holds an axis-aligned item. Only that one
        // layer can supply backing panels.
        if (!items[i].not_axis && items[i].rank < ui_rank && (second == kNone || items[i].rank > second))
            second = items[i].rank;
    }
    const Screen &s = wk.scr;
    if (second != kNone) {
        const s32 w4 = s.w / 4, h4 = s.h != 0 ? s.h / 4 : 60;
        // Repeats until a pass changes nothing, since a rescued item can in turn rescue its
        // neighbours whatever their order in the list. It ends because s_keep only goes from 0 to
        // 1.
        for (bool changed = true; changed;) {
            changed = false;
            for (s32 i = 0; i < n; ++i) {
                const WsUiItem &it = items[i];
                if (s_keep[i] || it.not_axis || it.rank != second) continue;
                const bool big = it.w > w4 || it.h > h4;
                bool rescue = false;
                for (s32 k = 0; k < n && !rescue; ++k) {
                    if (!s_keep[k]) continue;
                    const WsUiItem &K = items[k];
                    // A panel around a kept item is rescued at any size. Other items must be no
                    // larger than a quarter of the screen each way, overlap a kept item
                    // horizontally and lie less than 5 lines from it.
                    if (panel(it.op) && encloses(it, K)) rescue = true;
                    else if (!big && overlap_x(it.x, it.w, K.x, K.w) &&
                             gap(it.y_copy, it.y_copy + it.h_copy, K.y_copy, K.y_copy + K.h_copy) < 5)
                        rescue = true;
                }
                if (rescue) {
                    s_keep[i] = 1;
                    changed = true;
                    ++ws_ui_reject[WS_UI_REJECT_BACKING_PANELS];
                }
            }
        }
    }
    for (s32 i = 0; i < n; ++i) {
        const WsUiItem &it = items[i];
        if (s_keep[i] || it.rank != ui_rank || !it.not_axis) continue;
        bool any = false;
        s32 ux0 = 0, ux1 = 0, uy0 = 0, uy1 = 0;
        for (s32 k = 0; k < n; ++k) {
            const WsUiItem &K = items[k];
            // Parts rescued by this loop are skipped as supports, so one skewed piece cannot pull
            // in the next. The box is the union of the axis-aligned kept items that overlap the
            // part, and must contain it entirely.
            if (!s_keep[k] || K.not_axis || !overlap_x(it.x, it.w, K.x, K.w) || !overlap_x(it.y, it.h, K.y, K.h)) continue;
            ux0 = any ? std::min(ux0, K.x) : K.x;
            ux1 = any ? std::max(ux1, K.x + K.w) : K.x + K.w;
            uy0 = any ? std::min(uy0, K.y) : K.y;
            uy1 = any ? std::max(uy1, K.y + K.h) : K.y + K.h;
            any = true;
        }
        if (any && ux0 <= it.x && it.x + it.w <= ux1 && uy0 <= it.y && it.y + it.h <= uy1) {
            s_keep[i] = 1;
            ++ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS];
        }
    }
    s32 kept = 0, dropped = 0;
    for (s32 i = 0; i < n; ++i) {
        if (s_keep[i]) {
            // Compacts in place, which works because kept never exceeds i. List order survives,
            // which the neighbour rule in ws_ui_group_assign depends on, and root is renumbered to
            // the new index.
            items[kept] = items[i];
            items[kept].root = static_cast<u32>(kept);
            ++kept;
            continue;
        }
        if (ws_ui_rankdrop_count < 8)
            ws_ui_rankdrop[ws_ui_rankdrop_count++] =
                WsUiRankDrop{items[i].x, items[i].y, items[i].w, items[i].h, items[i].rank, items[i].op};
        ++dropped;
    }
    ws_ui_reject[WS_UI_REJECT_RANK] = static_cast<u32>(dropped);
    ws_ui_prepass_count = n = kept;
    // Must be decided before the grouping call below, which takes it as an argument.
    ws_auto_ui_dense = dense_ui(kept) ? 1 : 0;
    if (n == 0) return;

    for (s32 i = 0; i < n; ++i)
        s_elems[i] = WsUiGroupElem{items[i].group_key, items[i].x, items[i].w, items[i].y, items[i].h, 0,
                                   static_cast<u32>(i)};
    ws_ui_group_assign(s_elems, n, s.w, ws_auto_ui_dense, ws_auto_ui_in_place);
    for (s32 i = 0; i < n; ++i) {
        // The grouping worked relative to the viewport, so its x is added back here.
        items[i].anchor_x = s_elems[i].anchor_x + s.vx;
        items[i].root = s_elems[i].root;
    }

    // Vertical anchors: the group's top when its centre lies in the upper half, else its bottom.
    for (s32 r = 0; r < n; ++r) {
        // An inverted range marks a root without members; the anchor loop below then falls back to
        // the item's own top and bottom.
        s_y0[r] = 0x7FFFFFFF;
        s_y1[r] = static_cast<s32>(0x80000000u);
    }
    for (s32 i = 0; i < n; ++i) {
        const u32 r = items[i].root;
        if (r >= static_cast<u32>(n)) continue;
        s_y0[r] = std::min(s_y0[r], items[i].y);
        s_y1[r] = std::max(s_y1[r], items[i].y + items[i].h);
    }
    const s32 half_h = s.h != 0 ? s.h / 2 : 120;
    for (s32 i = 0; i < n; ++i) {
        const u32 r = items[i].root;
        s32 a = items[i].y, b = items[i].y + items[i].h;
        if (r < static_cast<u32>(n) && s_y0[r] <= s_y1[r]) {
            a = s_y0[r];
            b = s_y1[r];
        }
        // On 240 lines a group from 10 to 30 has its centre at 20 and anchors at 10, while one
        // from 200 to 230 has its centre at 215 and anchors at 230.
        items[i].anchor_y = (a + b) / 2 < half_h ? a : b;
    }

    // Split screen: a group drawn across the middle once for both halves is shared.
    if (!ws_local_viewport_cfg || ws_mode == 2 || !ws_vertical_split_active()) return;
    const s32 wd = ws_disp_w(), hd = s.h != 0 ? s.h : 240;
    for (s32 i = 0; i < n; ++i) {
        s32 minx = 0x7FFFFFFF, maxx = static_cast<s32>(0x80000000u), miny = minx, maxy = maxx;
        bool full = true;
        for (s32 k = 0; k < n; ++k) {
            if (items[k].root != items[i].root) continue;
            minx = std::min(minx, items[k].x);
            maxx = std::max(maxx, items[k].x + items[k].w);
            miny = std::min(miny, items[k].y);
            maxy = std::max(maxy, items[k].y + items[k].h);
            full = full && items[k].full_area;
        }
        // Every member must have been drawn with the full-width area, and the group must cross the
        // middle, be at most half as wide and a quarter as tall. On 320x240, a group at 120..200
        // and 20 high qualifies and anchors at 160.
        if (full && minx < wd / 2 && wd / 2 < maxx && maxx - minx <= wd / 2 && maxy - miny <= hd / 4) {
            items[i].shared = 1;
            items[i].anchor_x = s.vx + wd / 2;
        }
    }
}

// Index of the first recorded node with this key, or -1.
s32 find_node(u32 key) {
    const s32 n = ws_ui_prepass_node_count;
    // Sorting waits for the first lookup after a change, so recording thousands of nodes costs one
    // sort, not one per node.
    if (s_order_gen != ws_ui_prepass_gen || s_order_count != n) {
        for (s32 i = 0; i < n; ++i) s_order[i] = static_cast<u16>(i);
        std::sort(s_order, s_order + n, [](u16 a, u16 b) { return ws_ui_prepass_order_cmp(a, b) < 0; });
        s_order_gen = ws_ui_prepass_gen;
        s_order_count = n;
    }
    s32 lo = 0, hi = n;
    while (lo < hi) {
        const s32 mid = lo + (hi - lo) / 2;
        // Finds the lowest position with the key. Equal keys are ordered by index, so a key
        // recorded twice gives the earlier node.
        if (ws_ui_prepass_nodes[s_order[mid]].key < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && ws_ui_prepass_nodes[s_order[lo]].key == key ? s_order[lo] : -1;
}

s32 group_anchor(s32 x0, s32 x1, s32 w, bool in_place) {
    if (in_place) return x0 + (x1 - x0) / 2;
    // Six times the centre, compared with thirds of the width without rounding. For w 320, 10..90
    // gives 300 and the left edge, 120..200 gives 960 and the centre 160, and 250..310 gives 1680
    // and the right edge 320.
    const s64 c6 = 3LL * x1 + 3LL * x0;
    if (c6 < 2LL * w) return 0;
    if (c6 <= 4LL * w) return w >> 1;
    return w;
}

}  // namespace

extern "C" {

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = kNone; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = kNone; }
void gpu_ws_restore_linked_list_rank(s32 rank) { gp0_ot_rank = static_cast<u16>(rank); }
void gpu_set_gp0_linked_list_node(u32, u32 word_count) {
    // Must count as the prepass does, or the live rank and the recorded ranks would disagree.
    if (word_count == 0) gp0_ot_rank = static_cast<u16>(gp0_ot_rank + 1);
}

void ws_auto_ui_reset_prepass(void) {
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ++ws_ui_prepass_gen;
    ws_ui_prepass_rank = kNone;
    ws_auto_ui_dense = 0;
    // These two totals are cleared only here; a new prepass leaves them running.
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void gpu_ws_prepass_linked_list(u32 head) {
    ++ws_ui_prepass_gen;
    // Cleared before the live check, so turning the squash off leaves no items of an earlier list
    // behind.
    ws_ui_prepass_count = ws_ui_prepass_node_count = ws_ui_rankdrop_count = 0;
    ws_ui_prepass_rank = kNone;
    ws_auto_ui_dense = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    if (!auto_ui_live()) return;

    Walk wk{screen(), 0, static_cast<s32>(draw_area_left), static_cast<s32>(draw_area_right)};
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    wk.w0 = d.width;
    u32 addr = psx_mod_gpu_dma_resolve_address(head);
    u16 rank = kNone, ui = kNone;
    u32 words[256];
    for (;;) {
        const u32 header = psx_read_word(addr);
        // Also bounds a chain that never reaches its terminator. A list over the cap is abandoned
        // whole, as a partial record would fail validation at the first missing node.
        if (ws_ui_prepass_node_count >= WS_UI_NODES) {
            ++ws_ui_reject[WS_UI_REJECT_CAP];
            ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
            ++ws_ui_prepass_gen;
            return;
        }
        const u32 n = header >> 24;
        // The count is the header's top byte, at most 255, so a body fits in words.
        for (u32 i = 0; i < n; ++i) words[i] = rd(addr + 4 + 4 * i);
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] =
            WsUiNode{psx_gpu_packet_key(addr), header, n, ws_tag_guard_hash(words, n)};
        ++ws_ui_prepass_gen;
        if (n == 0) rank = static_cast<u16>(rank + 1);
        for (u32 pos = 0; pos < n;) {
            const u32 first = words[pos];
            const u8 op = static_cast<u8>(first >> 24);
            const s32 c = gp0_command_word_count(op);
            // Ends the node at a command of unknown length, at an image upload, whose pixel data
            // would be read as commands, or at a command that runs past the node.
            if (c <= 0 || (op >= 0xA0 && op <= 0xBF) || pos + static_cast<u32>(c) > n) break;
            // Raised before classify may reject the primitive, so lines and full-screen shapes
            // count too. A front layer made only of those leaves no item to keep, and without a
            // kept item nothing is rescued either.
            if (static_cast<s32>(first) >= 0x20000000 && rank != kNone) ui = ui == kNone ? rank : std::max(ui, rank);
            if (rank != kNone) {
                // A full item table only drops further items; the nodes are still recorded, so
                // validation keeps working.
                if (ws_ui_prepass_count >= WS_UI_ITEMS) ++ws_ui_reject[WS_UI_REJECT_CAP];
                else classify(wk, &words[pos], static_cast<u32>(c), psx_mod_gpu_dma_resolve_address(addr + 4 + 4 * pos), rank);
            }
            if (op == 0xE3) wk.area_left = static_cast<s32>(first & 0x3FFu);
            if (op == 0xE4) wk.area_right = static_cast<s32>(first & 0x3FFu);
            pos += static_cast<u32>(c);
        }
        // Tested after the body, so the commands of the terminating node are included.
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) break;
        addr = psx_mod_gpu_dma_resolve_address(header & 0xFFFFFFu);
    }
    finish(wk, ui);
}

void gpu_ws_validate_linked_list_header(u32 node, u32 header) {
    // Without items there is nothing a changed list could spoil, so the check costs nothing.
    if (ws_ui_prepass_count == 0) return;
    const u32 key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node));
    const s32 i = find_node(key);
    if (i < 0) invalidate(2, key);
    else if (ws_ui_prepass_nodes[i].header != header) invalidate(3, key);
}

void gpu_ws_validate_linked_list_node(u32 node, u32 word_count) {
    if (ws_ui_prepass_count == 0) return;
    const u32 addr = psx_mod_gpu_dma_resolve_address(node);
    const u32 key = psx_gpu_packet_key(addr);
    const s32 i = find_node(key);
    if (i < 0) return invalidate(2, key);
    const WsUiNode &nd = ws_ui_prepass_nodes[i];
    // Past this point the count equals the recorded one, so the body is hashed over the same
    // number of words.
    if (nd.count != word_count) return invalidate(4, key);
    u32 words[256];
    const u32 n = std::min(word_count, 256u);
    for (u32 k = 0; k < n; ++k) words[k] = rd(addr + 4 + 4 * k);
    const u64 h = n == 0 ? kEmptyHash : ws_tag_guard_hash(words, n);
    if (h != nd.hash) invalidate(5, key);
}

const WsUiItem *ws_auto_ui_item(void) {
    if (!auto_ui_live() || gp0_cmd_source_addr == GP0_SOURCE_UNKNOWN) return nullptr;
    const u32 key = psx_gpu_packet_key(gp0_cmd_source_addr);
    for (s32 i = 0; i < ws_ui_prepass_count; ++i) {
        const WsUiItem &it = ws_ui_prepass[i];
        if (it.packet_key != key) continue;
        // The key says only where the command came from; length and hash show that its words are
        // still those the prepass measured. A mismatch discards every item.
        if (it.guard.count == static_cast<u32>(gp0_words_needed) && it.guard.hash == ws_current_command_hash()) {
            ++ws_auto_ui_candidate_count;
            return &it;
        }
        invalidate(1, key);
        return nullptr;
    }
    return nullptr;
}

int ws_ui_prepass_order_cmp(u16 a, u16 b) {
    const u32 ka = ws_ui_prepass_nodes[a].key, kb = ws_ui_prepass_nodes[b].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    // Breaking ties by index gives std::sort a strict order and lets find_node return the earliest
    // duplicate.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void ws_ui_group_assign(WsUiGroupElem *e, int n, int w, int dense, int in_place) {
    if (!e || n <= 0 || w <= 0) return;
    if (dense) {
        for (int i = 0; i < n; ++i) {
            e[i].anchor_x = w >> 1;
            e[i].root = static_cast<u32>(i);
        }
        return;
    }
    std::vector<u64> parent;
    std::vector<s32> gx0, gx1;
    try {
        parent.resize(static_cast<size_t>(n));
        gx0.assign(static_cast<size_t>(n), 0x7FFFFFFF);
        gx1.assign(static_cast<size_t>(n), static_cast<s32>(0x80000000u));
    } catch (const std::bad_alloc &) {
        // Without the union-find array every element is its own group.
        for (int i = 0; i < n; ++i) {
            // The same thirds as group_anchor, with the element's own span: 6x + 3w equals 3(x +
            // w) + 3x.
            const s64 c6 = 6LL * e[i].x + 3LL * e[i].w;
            e[i].anchor_x = in_place ? e[i].x + e[i].w / 2 : (c6 < 2LL * w ? 0 : (c6 <= 4LL * w ? w >> 1 : w));
            e[i].root = static_cast<u32>(i);
        }
        return;
    }
    for (int i = 0; i < n; ++i) parent[static_cast<size_t>(i)] = static_cast<u64>(i);
    const auto find = [&](u64 x) {
        while (parent[x] != x) {
            // Halves the path while climbing, so later searches are shorter.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (int j = 0; j < n; ++j) {
        for (int l = j + 1; l < n; ++l) {
            const WsUiGroupElem &a = e[j], &b = e[l];
            const s32 hg = gap(a.x, a.x + a.w, b.x, b.x + b.w), vg = gap(a.y, a.y + a.h, b.y, b.y + b.h);
            // Any one rule joins a pair: horizontal overlap with under 5 lines between, an equal
            // key with under 25 pixels between, or being consecutive in the list and near both
            // ways.
            const bool join = (overlap_x(a.x, a.w, b.x, b.w) && vg < 5) || (a.group_key == b.group_key && hg < 25) ||
                              (l == j + 1 && hg <= 24 && vg <= 4);
            if (!join) continue;
            const u64 rj = find(static_cast<u64>(j)), rl = find(static_cast<u64>(l));
            // The root is some member of the group, not always the lowest index: joining 0 with 2
            // and then 1 with 2 leaves 1 as the root.
            if (rj != rl) parent[rl] = rj;
        }
    }
    for (int i = 0; i < n; ++i) {
        const u64 r = find(static_cast<u64>(i));
        gx0[r] = std::min(gx0[r], e[i].x);
        gx1[r] = std::max(gx1[r], e[i].x + e[i].w);
    }
    // Needs the complete extents from the loop above, so that each member of a group gets the same
    // anchor.
    for (int i = 0; i < n; ++i) {
        const u64 r = find(static_cast<u64>(i));
        e[i].anchor_x = group_anchor(gx0[r], gx1[r], w, in_place != 0);
        e[i].root = static_cast<u32>(r);
    }
}

int ws_axis_aligned_quad(s32 xs[4], s32 ys[4]) {
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    unsigned seen = 0;
    for (int k = 0; k < 4; ++k) {
        int corner = -1;
        // Vertices may come in any order, but each must sit on a corner of the bounding box and
        // all four corners must occur. With zero width or height two corners coincide, the earlier
        // test takes both, and the mask never reaches 15.
        if (xs[k] == x0 && ys[k] == y0) corner = 0;
        else if (xs[k] == x1 && ys[k] == y0) corner = 1;
        else if (xs[k] == x0 && ys[k] == y1) corner = 2;
        else if (xs[k] == x1 && ys[k] == y1) corner = 3;
        if (corner < 0) return 0;
        seen |= 1u << corner;
    }
    return seen == 0xFu;
}
}
