// The backdrop-extension detector.
//
// Cell (c, r) spans x from origin + 8c and y from r * row height; a rectangle covers the
// cells whose centres lie inside it. After the frame's rectangle phase (its first polygon or
// line, or the next frame's set-up) the coverage is evaluated: "full" when at least 90 % of
// the 4:3 cells are covered, "short" when a full frame leaves a margin cell of a covered row
// empty or never reaches a wide edge.
#include "widescreen/ws_bdx.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/debug_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_config.h"

extern "C" {
// Collects a frame's textured rectangles as one row bit mask per 8-pixel column, then judges the
// coverage once. Each drawing command passes through ws_bdx_command, whose set-up step closes the
// previous frame if it is still pending and lays out a new grid. Rectangles add bits until a
// polygon or line clears the pending flag and triggers the evaluation. The verdicts and their
// frame numbers outlive the grid, which lets short frames be paired and the confirmation expire.
WsBdxRecord ws_bdx;
}

namespace {

u32 now() { return static_cast<u32>(s_frame_count); }

// Rounds toward minus infinity for a positive b, where plain division would round toward zero: -3
// over 8 gives -1.
s32 floor_div(s32 a, s32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
s32 ceil_div(s32 a, s32 b) { return -floor_div(-a, b); }

void clear_results() {
    WsBdxRecord &b = ws_bdx;
    b.eval_frame = b.rects = 0;
    b.x[0] = b.x[1] = 0;
    b.reveal = b.full = b.short_ = 0;
    b.canon_pct = b.left_pct = b.right_pct = 0;
    b.seen = b.confirmed = 0;
    b.last_short = b.confirmed_frame = 0;
    b.evaluations = b.short_frames = 0;
}

void set_up() {
    WsBdxRecord &b = ws_bdx;
    if (b.active && b.frame == now()) return;
    if (b.active) {
        // A frame counter that has gone backwards makes the stored frame numbers meaningless, so
        // the results are dropped. Otherwise a pending frame is judged now, before its grid is
        // overwritten below.
        if (static_cast<s32>(now() - b.frame) < 0) clear_results();
        else if (b.pending) ws_bdx_evaluate();
    }
    b.active = b.pending = 1;
    b.frame = now();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    b.width = ws_disp_w();
    b.height = d.height != 0 ? d.height : 240;
    b.offset = ws_nw_configured_offset();
    const s32 span = b.width + 2 * b.offset;
    if (span > 8192) {
        // The masks hold 1024 columns of 8 pixels, so a wider span gets a grid centred on the
        // screen that stops short of the wide edges.
        b.origin = (b.width - 8192) / 2;
        b.columns = 1024;
    } else {
        b.origin = -b.offset;
        b.columns = std::max(0, ceil_div(span, 8));
    }
    // Rounding up keeps the rows within the 32 bits of a mask: height 240 gives 30 rows of 8,
    // height 480 gives 32 rows of 15.
    b.row_height = b.height > 0 ? ceil_div(b.height, 32) : 1;
    b.rows = b.height > 0 ? ceil_div(b.height, b.row_height) : 0;
    b.rect_count = 0;
    b.xmin = 0x7FFFFFFF;
    b.xmax = static_cast<s32>(0x80000000u);
    std::memset(b.column_masks, 0, sizeof b.column_masks);
}

}  // namespace

extern "C" {

void ws_bdx_command(u32 op) {
    set_up();
    if (op >= 0x20 && op <= 0x5F) {
        if (ws_bdx.pending) {
            // From here on ws_bdx_rect ignores this frame's remaining rectangles.
            ws_bdx.pending = 0;
            ws_bdx_evaluate();
        }
        return;
    }
    if (!(gp0_cmd_buf[0] & (1u << 26)) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() != 0 ||
        ws_bg2d_host_packet() != 0)
        return;
    s32 x = 0, y = 0, w = 1, h = 1;
    parse_vertex(static_cast<s32>(gp0_cmd_buf[1]), &x, &y);
    switch ((op >> 3) & 3u) {
    case 0:
        w = static_cast<s32>(gp0_cmd_buf[3] & 0x3FFu);
        h = static_cast<s32>((gp0_cmd_buf[3] >> 16) & 0x1FFu);
        break;
    case 1: break;
    case 2: w = h = 8; break;
    default: w = h = 16; break;
    }
    ws_bdx_rect(x, y, x + w, y + h);
}

void ws_bdx_rect(s32 left, s32 top, s32 right, s32 bottom) {
    WsBdxRecord &b = ws_bdx;
    if (right <= left || bottom <= top || !b.active || !b.pending) return;
    ++b.rect_count;
    b.xmin = std::min(b.xmin, left);
    b.xmax = std::max(b.xmax, right);
    // The 3 selects columns whose centre, 4 pixels in, lies in the half-open span. With origin
    // -53, a rectangle from 0 to 320 covers columns 7 to 46.
    const s32 c0 = std::max(0, floor_div(left - b.origin + 3, 8));
    const s32 c1 = std::min(b.columns, floor_div(right - b.origin + 3, 8));
    const s32 half = b.row_height / 2;
    const s32 r0 = std::max(0, ceil_div(top - half, b.row_height));
    const s32 r1 = std::min(b.rows, ceil_div(bottom - half, b.row_height));
    if (c0 >= c1 || r0 >= r1) return;
    // A shift by 32 is undefined, so a full-height span takes the constant instead.
    const u32 bits = (r1 - r0 >= 32 ? 0xFFFFFFFFu : ((1u << (r1 - r0)) - 1u)) << r0;
    for (s32 c = c0; c < c1; ++c) b.column_masks[c] |= bits;
}

void ws_bdx_evaluate(void) {
    WsBdxRecord &b = ws_bdx;
    // Leaves the last results standing when there is nothing to judge.
    if (!b.active || b.rect_count == 0 || b.offset <= 0 || b.width <= 0 || b.height <= 0) return;
    // The same centre rule applied to 0 and the display width gives the first 4:3 column and the
    // first one past it.
    const s32 k0 = floor_div(3 - b.origin, 8), k1 = floor_div(b.width - b.origin + 3, 8);
    const s32 lo = std::max(0, k0), hi = std::min(b.columns, k1);
    const s32 counted = std::max(0, hi - lo);
    const u32 row_mask = b.rows >= 32 ? 0xFFFFFFFFu : ((1u << b.rows) - 1u);
    u32 per_row[32] = {};
    u64 covered = 0;
    for (s32 c = lo; c < hi; ++c) {
        const u32 m = b.column_masks[c] & row_mask;
        covered += static_cast<u64>(std::popcount(m));
        for (s32 r = 0; r < b.rows && r < 32; ++r) per_row[r] += (m >> r) & 1u;
    }
    const u64 total = static_cast<u64>(b.rows) * static_cast<u64>(counted);
    ++b.evaluations;
    b.eval_frame = b.frame;
    b.rects = b.rect_count;
    b.x[0] = b.xmin;
    b.x[1] = b.xmax;
    b.reveal = b.offset;
    b.full = b.short_ = 0;
    b.canon_pct = b.left_pct = b.right_pct = 0;
    if (total == 0) return;
    b.canon_pct = static_cast<u32>(covered * 100 / total);
    // Compared as cell counts, not through the truncated percentage: of 1200 cells, 1080 are
    // enough.
    b.full = covered * 100 >= total * 90;
    if (!b.full) return;
    // Only rows at least 90 % covered inside the 4:3 area are checked in the margins, so an
    // uncovered letterbox row does not make the frame short.
    u32 band = 0;
    for (s32 r = 0; r < b.rows && r < 32; ++r)
        if (static_cast<u64>(per_row[r]) * 100 >= static_cast<u64>(counted) * 90) band |= 1u << r;
    u64 left_cov = 0, right_cov = 0, left_n = 0, right_n = 0;
    for (s32 c = 0; c < b.columns; ++c) {
        const u64 bits = static_cast<u64>(std::popcount(b.column_masks[c] & band));
        if (c < k0) {
            left_cov += bits;
            ++left_n;
        } else if (c >= k1) {
            right_cov += bits;
            ++right_n;
        }
    }
    const u64 nb = static_cast<u64>(std::popcount(band));
    const u64 left_total = nb * left_n, right_total = nb * right_n;
    // Matters only for the capped grid, whose cells cannot show whether the picture reaches the
    // wide edges; the extreme x values decide instead.
    const bool extent_short = (b.origin > -b.offset && b.xmin > -b.offset) ||
                              (b.origin + 8 * b.columns < b.width + b.offset && b.xmax < b.width + b.offset);
    b.left_pct = left_total ? static_cast<u32>(left_cov * 100 / left_total) : 100;
    b.right_pct = right_total ? static_cast<u32>(right_cov * 100 / right_total) : 100;
    b.short_ = (left_cov < left_total || right_cov < right_total) ? 1 : (extent_short ? 1 : 0);
    if (!b.short_) return;
    ++b.short_frames;
    // Must run before last_short is updated: short frames 100 and 106 confirm, 100 and 107 do not.
    if (b.seen && b.frame - b.last_short <= 6u) {
        b.confirmed = 1;
        b.confirmed_frame = b.frame;
    }
    b.last_short = b.frame;
    b.seen = 1;
}

// A later short frame that comes too late to confirm moves last_short away from confirmed_frame
// and so ends the confirmation. One made at frame 106 otherwise holds through frame 112.
int ws_bdx_scene_confirmed(void) {
    const WsBdxRecord &b = ws_bdx;
    return b.confirmed && b.confirmed_frame == b.last_short && now() - b.confirmed_frame < 7u;
}

// With active at zero, the next command starts a fresh grid without judging leftovers.
void ws_bdx_reset(void) { std::memset(&ws_bdx, 0, sizeof ws_bdx); }
}
