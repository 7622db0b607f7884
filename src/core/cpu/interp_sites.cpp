// Interpreter site helpers: backward register tracers, the draw-distance clamp and the pump
// at block boundaries of interpreted code.
#include "core/cpu/interp_sites.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu/exceptions.h"
#include "core/cpu/insn_fields.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"

extern "C" {
// The instruction window that the backward tracers below read; their `idx` and `lo` arguments are
// indices into its `words`.
PSXBackdropWindow ws_backdrop_site_kind = {};
s32 g_psx_draw_distance_clamp = 0;
// Set only while the clamp is on and at least one site is stored, so the interpreter tests one
// flag per instruction. Both setters below must recompute it.
s32 g_psx_draw_distance_clamp_live = 0;
}

namespace {

// The first `s_site_count` entries hold masked addresses in ascending order, which the binary
// search relies on.
PSXDrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_CLAMP_MAX_SITES];
int s_site_count = 0;

using namespace psx_insn;
// Registers 16 to 23 (s0 to s7) are callee-saved in the MIPS calling convention, so a trace may
// pass over a call for them.
inline bool saved_reg(u32 reg) { return reg >= 16 && reg <= 23; }

// An index outside the window reads as 0, the MIPS NOP, which writes no register a trace looks
// for.
inline u32 word_at(int i) {
    return (i >= 0 && static_cast<u32>(i) < PSX_WS_BD_WINDOW_WORDS) ? ws_backdrop_site_kind.words[i] : 0u;
}

// 1 when word writes reg; -1 when the trace must fail at it (a call that may change reg).
int writes(u32 w, u32 reg) {
    const u32 op = op_of(w);
    if (op == 3) {
        if (saved_reg(reg)) return 0;
        return -1;
    }
    if (op == 0) {
        const u32 f = fn_of(w);
        // For a saved register JALR falls through to the `rd` test, since its link write can still
        // target that register.
        if (f == 9 && !saved_reg(reg)) return -1;
        const bool writes_rd = f == 0x10 || f == 0x12 || f < 8 || f == 9 || (f >= 0x20 && f <= 0x2B);
        return writes_rd && rd_of(w) == reg ? 1 : 0;
    }
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return rt_of(w) == reg ? 1 : 0;
    // Coprocessor moves with `rs` below 3 write a general register; the other forms leave `rt`
    // alone.
    if ((op == 0x10 || op == 0x12) && rs_of(w) < 3) return rt_of(w) == reg ? 1 : 0;
    return 0;
}

inline bool is_branch(u32 w) {
    const u32 op = op_of(w);
    return op == 1 || (op >= 4 && op <= 7);
}

// The backward scan shared by both tracers: finds the index of the instruction that defines
// reg before idx (following a J join to its single forward branch). -1 when none is found.
int find_writer(int idx, int lo, u32 reg, int *budget) {
    // `budget` points at the caller's own counter, so joins followed here also shorten the
    // caller's later recursion.
    int c = idx - 1;
    while (c >= lo) {
        if (c > lo && op_of(word_at(c - 1)) == 2) {
            // c is the delay slot of a J: the flow into c + 1 came from a forward branch.
            if (c - 2 < lo) return -1;
            int found = -1, count = 0;
            for (int m = c - 2; m >= lo; --m) {
                const u32 w = word_at(m);
                // A branch at m lands on m + 1 + offset. With a J at 8 and its delay slot at 9, a
                // branch at 3 with offset 6 lands on 10 and matches.
                if (is_branch(w) && static_cast<s32>(simm_of(w)) == (c + 1) - (m + 1)) {
                    ++count;
                    found = m;
                }
            }
            // With no such branch, or several, the register's value at the join is ambiguous and
            // the trace fails.
            if (count != 1) return -1;
            if (*budget <= 0) return -1;
            --*budget;
            // Resumes at the branch's delay slot, found + 1, which runs before the target is
            // reached. The J's delay slot is skipped because it is not on this path.
            idx = found + 2;
            if (*budget == 0 || idx <= lo) return -1;
            c = idx - 1;
            continue;
        }
        const int wr = writes(word_at(c), reg);
        if (wr < 0) return -1;
        if (wr > 0) return c;
        --c;
    }
    return -1;
}

}  // namespace

extern "C" {

// Returns 1 with the value in `out` (which may be null) when `reg` provably holds a constant just
// before `idx`; on 0, `out` is untouched. Each operand is traced from the defining instruction
// backward, so LUI 0x1F80 then ADDIU 0x176 gives 0x1F800176 and needs a budget of 2.
int psx_ws_bd_constant(int idx, int lo, u32 reg, int budget, s32 *out) {
    if (reg == 0) {
        if (out) *out = 0;
        return 1;
    }
    if (budget <= 0 || idx <= lo) return 0;
    const int c = find_writer(idx, lo, reg, &budget);
    if (c < 0) return 0;
    const u32 w = word_at(c);
    const u32 op = op_of(w);
    s32 v = 0;
    switch (op) {
    case 0x0F: v = static_cast<s32>((w & 0xFFFFu) << 16); break;
    case 0x0D:
        if (!psx_ws_bd_constant(c, lo, rs_of(w), budget - 1, &v)) return 0;
        v = static_cast<s32>(static_cast<u32>(v) | (w & 0xFFFFu));
        break;
    case 0x09:
        if (!psx_ws_bd_constant(c, lo, rs_of(w), budget - 1, &v)) return 0;
        // The immediate is sign-extended here but not for ORI: after LUI 0x8001, 0xFFF0 gives
        // 0x8000FFF0, where ORI gives 0x8001FFF0.
        v = static_cast<s32>(static_cast<u32>(v) + simm_of(w));
        break;
    case 0x00: {
        const u32 f = fn_of(w);
        if (f != 0x21 && f != 0x25) return 0;
        const u32 s = rs_of(w), t = rt_of(w);
        // ADDU and OR are accepted only as register moves, with register 0 as at least one source.
        if (s != 0 && t != 0) return 0;
        if (!psx_ws_bd_constant(c, lo, s != 0 ? s : t, budget - 1, &v)) return 0;
        break;
    }
    default: return 0;
    }
    if (out) *out = v;
    return 1;
}

// Returns 1 when `reg` derives from a load at 0x1F800176, followed back through immediate adds,
// register adds and subtracts, and moves. A 0 also covers traces that ran out of budget or window.
int psx_ws_bd_camera(int idx, int lo, u32 reg, int budget) {
    if (reg == 0 || budget <= 0 || idx <= lo) return 0;
    const int c = find_writer(idx, lo, reg, &budget);
    if (c < 0) return 0;
    const u32 w = word_at(c);
    const u32 op = op_of(w);
    // LH, LW, LHU and opcode 0x27: primary opcodes 0x21, 0x23, 0x25 and 0x27.
    if ((w & 0xE4000000u) == 0x84000000u) {
        s32 base = 0;
        // The base address gets its own budget of 4, whatever remains of the caller's.
        if (!psx_ws_bd_constant(c, lo, rs_of(w), 4, &base)) return 0;
        return static_cast<u32>(base) + simm_of(w) == 0x1F800176u ? 1 : 0;
    }
    if (op == 0x08 || op == 0x09) {
        if (rs_of(w) == 0) return 0;
        return psx_ws_bd_camera(c, lo, rs_of(w), budget - 1);
    }
    if (op == 0) {
        const u32 f = fn_of(w);
        // The mask ignores bit 1, so this accepts both ADDU (0x21) and SUBU (0x23).
        const bool addsub = (f & 0x3Du) == 0x21u;
        const bool move_or = f == 0x25 && (rs_of(w) == 0 || rt_of(w) == 0);
        if (!addsub && !move_or) return 0;
        if (psx_ws_bd_camera(c, lo, rs_of(w), budget - 1)) return 1;
        // For SUBU only the minuend counts: the loaded value less something qualifies, something
        // less the loaded value does not.
        if (f == 0x23) return 0;
        return psx_ws_bd_camera(c, lo, rt_of(w), budget - 1);
    }
    return 0;
}

int site_cmp(const void *a, const void *b) {
    const u32 x = static_cast<const PSXDrawDistanceClampSite *>(a)->address;
    const u32 y = static_cast<const PSXDrawDistanceClampSite *>(b)->address;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Replaces the whole list with a copy and returns how many sites were kept; a null list or a count
// of zero or less empties it.
int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count) {
    int kept = 0;
    if (sites && count > 0) {
        kept = count;
        if (count > static_cast<int>(PSX_DRAW_DISTANCE_CLAMP_MAX_SITES)) {
            std::fprintf(stderr, "quillmere: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                         static_cast<int>(PSX_DRAW_DISTANCE_CLAMP_MAX_SITES));
            kept = static_cast<int>(PSX_DRAW_DISTANCE_CLAMP_MAX_SITES);
        }
        for (int i = 0; i < kept; ++i) {
            s_sites[i] = sites[i];
            // Drops the segment bits so that 0x80012340 and 0x00012340 name the same site. This
            // must precede the sort, as masking can change the order.
            s_sites[i].address &= 0x1FFFFFFFu;
        }
        if (kept > 1) std::qsort(s_sites, static_cast<size_t>(kept), sizeof s_sites[0], site_cmp);
    }
    s_site_count = kept;
    g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_site_count > 0) ? 1 : 0;
    return kept;
}

int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

// Finds the lowest entry not below the masked `pc`. The instruction word must match too, so a site
// has no effect while other code occupies its address. The result points into the table, which the
// next site update overwrites.
const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 word) {
    const u32 p = pc & 0x1FFFFFFFu;
    int lo = 0, hi = s_site_count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (s_sites[mid].address < p) lo = mid + 1;
        else hi = mid;
    }
    if (lo < s_site_count && s_sites[lo].address == p && s_sites[lo].expected == word) return &s_sites[lo];
    return nullptr;
}

void psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on ? 1 : 0;
    // The stored sites survive switching off, so switching on again needs no new list.
    g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_site_count > 0) ? 1 : 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }
}
