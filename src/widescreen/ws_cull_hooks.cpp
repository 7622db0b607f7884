// Cull and projection hooks: for one guest instruction at a configured site, the result it
// would give if the game's screen were wider by the widescreen margin m on each side.
//
// Each hook computes m afresh (psx_ws_x_margin) and is a pure function of its arguments and
// the widescreen state, apart from diagnostic counters. A hook whose widened form makes no
// sense at m <= 0 returns the guest's own value there; comparison hooks compare against the
// unwidened bound. Products that could overflow are computed in 64-bit arithmetic.
#include "widescreen/ws_cull_hooks.h"

#include <algorithm>
#include <cmath>

#include "core/gte/gte_precision.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_gte.h"
#include "widescreen/ws_sites.h"

extern "C" {
// Redoes the guest's own culling arithmetic with the margin added. A value hook takes the operand
// and returns the moved bound, scaled value or comparison result; a site hook first looks its
// instruction up in a site table, then applies the same kind of arithmetic. Without a match a site
// hook returns 0 or hands back what it was given, so the caller carries on unwidened. The only
// state written here is the angle counters and the nclip rescue count.
u64 ws_angle_calls = 0, ws_angle_43_identity = 0;
u32 ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;
}

namespace {

s32 sext16(u32 v) { return static_cast<s16>(v & 0xFFFFu); }

// n / d rounded half away from zero (d > 0).
s64 div_round_away(s64 n, s64 d) { return n < 0 ? -((d / 2 - n) / d) : (n + d / 2) / d; }

}  // namespace

extern "C" {

// The sum is taken in 64 bits, so a bound near the s32 limit cannot wrap. With m = 53 and a bound
// of 320, 372 passes and 373 does not.
int psx_ws_cull_slti(s32 value, s32 imm) { return static_cast<s64>(value) < static_cast<s64>(imm) + psx_ws_x_margin(); }

// The left edge moves outward, so m is subtracted. Re-extending the low half lets the immediate
// arrive zero- or sign-extended.
int psx_ws_cull_slti_lower(s32 value, s32 imm) {
    return static_cast<s64>(value) < static_cast<s64>(sext16(static_cast<u32>(imm))) - psx_ws_x_margin();
}

// One unsigned compare tests both edges: adding m makes the window start at 0, and anything
// further left wraps to a huge number. With m = 53 and imm = 320, x = -53 gives 0 < 426 and
// passes, while -54 wraps and fails.
int psx_ws_cull_sltiu(u32 value, u32 imm) {
    const u32 m = static_cast<u32>(psx_ws_x_margin());
    return static_cast<u32>(sext16(value)) + m < imm + 2u * m;
}

// The shifted value wraps at 16 bits, so the register's upper half is ignored: at m = 53, -54
// becomes 0xFFFF and fails.
int psx_ws_cull_vxrange(u32 value, u32 imm) {
    const u32 m = static_cast<u32>(psx_ws_x_margin());
    return ((value + m) & 0xFFFFu) < static_cast<u32>(sext16(imm)) + 2u * m;
}

int psx_ws_cull_bltz(s32 value) { return static_cast<s64>(value) < -static_cast<s64>(psx_ws_x_margin()); }
int psx_ws_cull_bgez(s32 value) { return static_cast<s64>(value) >= -static_cast<s64>(std::max(psx_ws_x_margin(), 0)); }
// The compared quantity sits in the register's upper half, so the margin is scaled by 65536 to
// match.
int psx_ws_cull_bltz_hi(s32 value) {
    return static_cast<s64>(value) < -static_cast<s64>(std::max(psx_ws_x_margin(), 0)) * 65536;
}

u32 psx_ws_cull_lui_hi(u32 imm) {
    const int m = psx_ws_x_margin();
    const s32 h = sext16(imm);
    if (m <= 0) return (imm & 0xFFFFu) << 16;
    // Moves the constant away from zero; zero has no side and stays. At m = 53, -160 becomes -213
    // and loads as 0xFF2B0000.
    const s32 w = h > 0 ? h + m : (h < 0 ? h - m : 0);
    return (static_cast<u32>(w) & 0xFFFFu) << 16;
}

u32 psx_ws_screen_x_bound(u32 imm) {
    const s32 v = static_cast<s32>(imm), m = psx_ws_x_margin();
    return static_cast<u32>(v < 0 ? v - m : (v > 0 ? v + m : 0));
}

u32 psx_ws_player_x_bound(u32 value) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return value;
    // Scales by the widened width over 320: at m = 53, 160 becomes 160 * 426 / 320 = 213.
    return static_cast<u32>((2LL * m + 320) * static_cast<s32>(value) / 320);
}

u32 psx_ws_depth_bound(u32 imm) {
    if (psx_ws_x_margin() <= 0 || ws_cfg_den <= 0) return imm;
    // The factor is the configured aspect over 4:3, so 16:9 turns 300 into 400.
    return static_cast<u32>(div_round_away(static_cast<s64>(static_cast<s32>(imm)) * ws_cfg_num * 3, 4LL * ws_cfg_den));
}

// Applies the inverse of the aspect ratio, so that x weighs less in the plane test: at 16:9, 4096
// becomes 3072. A local viewport supplies its own ratio instead, and a divisor that is not
// positive leaves the loaded value alone.
u32 psx_ws_plane_nx(u32 loaded) {
    if (psx_ws_x_margin() <= 0) return loaded;
    const s64 n = static_cast<s32>(loaded);
    s32 half = 0, present = 0;
    s64 r, d;
    if (ws_local_viewport_layout(nullptr, &half, &present, nullptr)) {
        r = n * half;
        d = present;
    } else {
        r = n * ws_cfg_den * 4;
        d = 3LL * ws_cfg_num;
    }
    return d > 0 ? static_cast<u32>(div_round_away(r, d)) : loaded;
}

// No signed x exceeds this value, so a right-edge test against it stops rejecting.
u32 psx_ws_xclip_bound(u32 loaded) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : loaded; }

u32 psx_ws_clip_edge_x(u32 value, u32 width) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return value;
    if (value == 0) return static_cast<u32>(-m);
    if (value == width) return width + static_cast<u32>(m);
    return value;
}

s32 psx_ws_clip_edge_width(void) { return ws_clip_edge_width; }

u32 ws_clip_edge_load(u32 pc, u32 loaded) {
    return psx_ws_is_cull_clip_edge_x_load_site(pc) ? psx_ws_clip_edge_x(loaded, static_cast<u32>(psx_ws_clip_edge_width()))
                                                    : loaded;
}

int psx_ws_masked_reject(u32 flags, u32 mask) { return psx_ws_x_margin() > 0 ? (flags & mask) != 0 : flags != 0; }

int psx_ws_cull_keep_result(int vanilla, int forced) { return psx_ws_x_margin() > 0 ? forced != 0 : vanilla; }

s32 psx_ws_cull_scale(s32 value, s32 half) {
    const int m = psx_ws_x_margin();
    if (m <= 0 || half <= 0) return value;
    const s64 v = static_cast<s64>(value) * (half + m) / half;
    return static_cast<s32>(std::clamp<s64>(v, INT32_MIN, INT32_MAX));
}

// Angles count 4096 to the turn. The tangent is scaled rather than the angle, because screen
// distance grows with the tangent: 512 (45 degrees) at m = 53 gives atan(213 / 160), or 604. A
// quarter turn has no finite tangent, so results stop at 1023; a negative input, read as unsigned,
// also returns 1023.
s32 psx_ws_widen_angle_q12(s32 a, s32 m) {
    if (m <= 0) return a;
    if (a == 0) return 0;
    if (static_cast<u32>(a) > 1023u) return 1023;
    const double two_pi = 6.283185307179586;
    const double t = std::tan(a * two_pi / 4096.0) * (m + 160.0) / 160.0;
    const long w = std::lround(std::atan(t) * 4096.0 / two_pi);
    return static_cast<s32>(std::clamp(w < 2 ? 1L : w, 1L, 1023L));
}

s32 psx_ws_angle_widen(s32 a) {
    ++ws_angle_calls;
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++ws_angle_43_identity;
        return a;
    }
    const s32 w = psx_ws_widen_angle_q12(a, m);
    ws_angle_max_vanilla = std::max(ws_angle_max_vanilla, static_cast<u32>(a));
    ws_angle_max_widened = std::max(ws_angle_max_widened, static_cast<u32>(w));
    return w;
}

int psx_ws_nclip_branch(u32 pc, u32 insn, u32 value, int decision) {
    if (ws_nclip_site_count == 0 || !ws_site_filter_hit(pc)) return decision;
    if (psx_ws_x_margin() <= 0 || !gpu_ws_precise_nclip_enabled()) return decision;
    const u32 p = pc & 0x1FFFFFFFu;
    for (s32 i = 0; i < ws_nclip_site_count; ++i) {
        // The instruction word must match as well as the address, so different code loaded at the
        // same place keeps its own decision.
        if (ws_nclip_sites[i].addr != p || ws_nclip_sites[i].insn != insn) continue;
        s32 s = 0;
        const s32 v = static_cast<s32>(value);
        const int got = ws_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(v, &s) : gte_nclip_native_wide_sign(v, &s);
        if (!got) return decision;
        const u32 op = insn >> 26;
        int d;
        // Opcode 7 is BGTZ and 6 is BLEZ; for the rest, bit 16 tells BGEZ from BLTZ by inverting
        // the sign test.
        if (op == 7) d = s > 0;
        else if (op == 6) d = s <= 0;
        else d = (s < 0) ^ static_cast<int>((insn >> 16) & 1u);
        if (d != decision) ++ws_nclip_rescues;
        return d;
    }
    return decision;
}

// ---- Interpreter forms ----

int psx_ws_masked_reject_site(u32 pc, u32 word, u32 flags, int decision) {
    const WsMaskedRejectSite *s = ws_find_masked_reject(pc, word);
    if (!s) return decision;
    return psx_ws_x_margin() <= 0 ? flags != 0 : (flags & s->mask) != 0;
}

// Returns 1 when the site is known, even at no margin, where the guest's result is passed through.
int psx_ws_cull_keep_site(u32 pc, u32 word, int vanilla, u32 *out) {
    const WsCullKeepSite *s = ws_find_cull_keep(pc, word);
    if (!s) return 0;
    if (out) *out = static_cast<u32>(psx_ws_x_margin() > 0 ? s->result : vanilla);
    return 1;
}

int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out) {
    const WsCullScaleSite *s = ws_find_cull_scale(pc, word);
    if (!s) return 0;
    if (s->operand) rt = static_cast<u32>(psx_ws_cull_scale(static_cast<s32>(rt), s->half_extent));
    else rs = static_cast<u32>(psx_ws_cull_scale(static_cast<s32>(rs), s->half_extent));
    // Function code 0x2A is SLT; other words compare unsigned, although the scaling above is
    // signed for both.
    const bool lt = (word & 0x3Fu) == 0x2Au ? static_cast<s32>(rs) < static_cast<s32>(rt) : rs < rt;
    if (out) *out = lt ? 1u : 0u;
    return 1;
}

// The angle is the instruction's own immediate, so no register value is needed.
int psx_ws_angle_site(u32 pc, u32 word, u32 *out) {
    if (!ws_find_angle(pc, word)) return 0;
    if (out) *out = static_cast<u32>(psx_ws_angle_widen(sext16(word)));
    return 1;
}

u64 gpu_ws_native_wide_nclip_rescues(void) { return ws_nclip_rescues; }
}
