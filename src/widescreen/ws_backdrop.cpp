// The backdrop decision for the command the GPU is executing: a fresh background tag first,
// then the primitive debug gate, a world role, native-wide textured edge pieces, and finally
// the frame's background phase (everything drawn before the frame's first shaded polygon).
#include "widescreen/ws_backdrop.h"

#include "core/debug_hooks.h"
#include "gpu/gpu.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_tags.h"

namespace {

u32 now() { return static_cast<u32>(s_frame_count); }

// The source range of the frame being judged (lo above hi: none yet).
u32 s_src_frame = 0xFFFFFFFFu, s_src_lo = 0xFFFFFFFFu, s_src_hi = 0;

void note_backdrop_source() {
    const u32 f = now();
    if (f != s_src_frame) {
        const bool previous = s_src_frame + 1u == f && s_src_lo <= s_src_hi;
        g_bdg_src_lo = previous ? s_src_lo : 0;
        g_bdg_src_hi = previous ? s_src_hi : 0;
        s_src_frame = f;
        s_src_lo = 0xFFFFFFFFu;
        s_src_hi = 0;
    }
    if (gp0_cmd_source_addr == GP0_SOURCE_UNKNOWN) return;
    const u32 p = gp0_cmd_source_addr & 0x1FFFFFFFu;
    if (p < s_src_lo) s_src_lo = p;
    if (p > s_src_hi) s_src_hi = p;
}

bool textured(u32 op) { return (op & 0xE4u) == 0x24u || (op & 0xFCu) == 0x64u; }

bool gate_match(u32 op) {
    switch (g_dbg_mode) {
    case 1: {
        const u32 p = gp0_cmd_source_addr & 0x1FFFFFFFu;
        return g_dbg_lo < g_dbg_hi && g_dbg_lo <= p && p <= g_dbg_hi;
    }
    case 2: return textured(op) && (gp0_cmd_buf[2] >> 16) == g_dbg_clut;
    case 3: return textured(op) && ((gp0_cmd_buf[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
    case 4: return psx_ws_prim_is_tagged() != 0;
    case 5: return textured(op) && !psx_ws_prim_is_tagged();
    case 6: return textured(op);
    case 7: return true;
    case 8: return !textured(op);
    default: return false;
    }
}

// True when the phase record was of another frame (it is then reset to this one).
bool phase_reset() {
    const s32 f = static_cast<s32>(now());
    if (s_bg_phase_frame == f) return false;
    s_bg_phase_frame = f;
    s_bg_phase_over = 0;
    return true;
}

}  // namespace

namespace {

int judge_backdrop() {
    const u32 op = gp0_cmd_buf[0] >> 24;
    const u32 src = gp0_cmd_source_addr;
    if (ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
        now() - ws_background_tag_frame < 3u && src != GP0_SOURCE_UNKNOWN && gp0_words_needed >= 1 &&
        gp0_words_needed <= 12 && ((src & 0x1FFFFFFFu) & 3u) == 0 && (src & 0x1FFFFFFFu) < 0x200000u) {
        const int r = ws_hud_anchor_lookup_result(ws_background_tags, src & 0x1FFFFFFFu,
                                                  static_cast<u32>(gp0_words_needed), now(), nullptr);
        if (r == 1) {
            ++ws_background_tag_stats.hit;
            ws_background_tag_stats.last_hit_frame = now();
            return 1;
        }
        if (r == -1) ++ws_background_tag_stats.stale;
        if (r == -2) ++ws_background_tag_stats.guard_mismatch;
    }
    if (g_dbg_mode != 0) {
        if (!gate_match(op)) return 0;
        ++s_dbg_match_n;
        if (psx_ws_prim_is_tagged()) ++s_dbg_match_tagged;
        return 1;
    }
    if (ws_tagged_world_primitive()) return 0;
    if (ws_nw_textured_edges && (op & 0xE4u) == 0x24u) return 2;
    if (ws_nw_phase_backdrop) {
        if (phase_reset()) return 1;
        return s_bg_phase_over ? 0 : 1;
    }
    if (phase_reset()) return psx_ws_prim_is_tagged();
    return s_bg_phase_over ? 0 : psx_ws_prim_is_tagged();
}

}  // namespace

extern "C" int psx_ws_prim_in_backdrop(void) {
    const int r = judge_backdrop();
    if (r != 0) note_backdrop_source();
    return r;
}
