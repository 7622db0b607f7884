// The arithmetic of the GTE commands on a working record: bit-exact results, saturations and
// FLAG bits, plus the PC-side adjustments that RTPS/RTPT apply when they are switched on.
#include <algorithm>
#include <bit>
#include <initializer_list>

#include "core/gte/gte_pgxp_hooks.h"
#include "core/core_test_seams.h"
#include "core/gte/gte_precision.h"
#include "core/gte/gte_projection.h"
#include "core/gte/gte_state.h"

namespace Quillmere::GTE {

namespace {

// Runs one coprocessor command at a time on a GTEState: gte_dispatch picks the function by opcode,
// and each command defined here clears FLAG first, ORs in error bits as it computes, and calls
// summary last. Perspective commands go through gte_rtps_internal once per vertex, pushing the
// depth and screen FIFOs. Lighting commands chain light_transform, light_color and a colour stage,
// handing values on through IR1 to IR3, so the order of those calls matters; color_push then turns
// MAC1 to MAC3 into a colour FIFO entry. Render pose, widescreen, dome and precision settings are
// shared state read during projection.
constexpr s64 kMax44 = (s64{1} << 43) - 1;
constexpr s64 kMin44 = -(s64{1} << 43);
// Bits 30-23 and 18-13. Saturation of IR3 (bit 22), of the colour channels (21-19) and of IR0 (12)
// is recorded in FLAG but does not raise the summary bit.
constexpr u32 kSummaryMask = 0x7F87E000u;

// Sign-extends the low 44 bits: the left shift drops the upper 20 and the arithmetic right shift
// brings the sign down, so 2^43 becomes -2^43. The left shift is done unsigned so that losing high
// bits is well defined.
inline s64 wrap44(s64 s) { return static_cast<s64>(static_cast<u64>(s) << 20) >> 20; }

// Only records the overflow; s is left as it is, so a caller that goes on accumulating must apply
// wrap44 itself.
inline void check44(GTEState *st, s64 s, int hi, int lo) {
    if (s > kMax44) st->FLAG |= 1u << hi;
    else if (s < kMin44) st->FLAG |= 1u << lo;
}
// MAC row i (1..3): overflow bits 31-i / 28-i, IR saturation bit 25-i.
inline void check44_row(GTEState *st, int i, s64 s) { check44(st, s, 31 - i, 28 - i); }

// The result is narrowed to s16, so lower and upper must both fit in 16 bits. A value equal to a
// limit raises no flag.
inline s16 saturate(GTEState *st, s64 v, s64 lower, s64 upper, int bit) {
    if (v < lower) {
        st->FLAG |= 1u << bit;
        return static_cast<s16>(lower);
    }
    if (v > upper) {
        st->FLAG |= 1u << bit;
        return static_cast<s16>(upper);
    }
    return static_cast<s16>(v);
}

inline int shift_of(u32 command) { return cmd_sf(command) ? 12 : 0; }
// With lm set, negative results clamp to 0 and count as saturation; otherwise the full signed
// 16-bit range is allowed.
inline s64 lower_of(bool lm) { return lm ? 0 : -0x8000; }

// Returns a reference, so it serves for both reading and writing. Any index other than 1 or 2
// selects the third register.
inline s32 &mac(GTEState *st, int i) { return i == 1 ? st->MAC1 : i == 2 ? st->MAC2 : st->MAC3; }
inline s16 &ir(GTEState *st, int i) { return i == 1 ? st->IR1 : i == 2 ? st->IR2 : st->IR3; }

inline void set_ir(GTEState *st, int i, s64 v, bool lm) { ir(st, i) = saturate(st, v, lower_of(lm), 0x7FFF, 25 - i); }

// Must run after the last step that can set a FLAG bit, since bit 31 is derived from the bits
// present at that moment.
inline void summary(GTEState *st) {
    if (st->FLAG & kSummaryMask) st->FLAG |= 0x80000000u;
}

using Mat = s64[3][3];

void rt_matrix(const GTEState *st, Mat m) {
    const s16 v[9] = {st->RT11, st->RT12, st->RT13, st->RT21, st->RT22, st->RT23, st->RT31, st->RT32, st->RT33};
    for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = v[i];
}
void light_matrix(const GTEState *st, Mat m) {
    const s16 v[9] = {st->L11, st->L12, st->L13, st->L21, st->L22, st->L23, st->L31, st->L32, st->L33};
    for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = v[i];
}
void color_matrix(const GTEState *st, Mat m) {
    const s16 v[9] = {st->LR1, st->LR2, st->LR3, st->LG1, st->LG2, st->LG3, st->LB1, st->LB2, st->LB3};
    for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = v[i];
}

// The three rows of a product with a translation: partial sums are checked and wrapped at
// 44 bits after each column, as the hardware's accumulator does.
[[gnu::always_inline]] inline s64 row_sum3(GTEState *st, int i, s64 t4096, s64 m0, s64 m1, s64 m2, const s64 *v) {
    // The translation arrives already multiplied by 4096, which lines it up with products whose
    // matrix entries have 12 fraction bits.
    s64 s = t4096 + m0 * v[0];
    check44_row(st, i, s);
    s = wrap44(s) + m1 * v[1];
    check44_row(st, i, s);
    // The full total goes back unchecked and unwrapped; the caller does the last 44-bit check,
    // through gte_store_mac_ir or directly in gte_mvmva.
    return wrap44(s) + m2 * v[2];
}
[[gnu::always_inline]] inline s64 row_sum(GTEState *st, int i, s64 t4096, const s64 *m, const s64 *v) {
    return row_sum3(st, i, t4096, m[0], m[1], m[2], v);
}

// Wrapping 64-bit arithmetic for the render pose, whose values come from the host.
inline s64 wmul(s64 a, s64 b) { return static_cast<s64>(static_cast<u64>(a) * static_cast<u64>(b)); }
inline s64 wadd(s64 a, s64 b) { return static_cast<s64>(static_cast<u64>(a) + static_cast<u64>(b)); }

// The reciprocal table of the division, made at compile time.
struct DivTable {
    u8 v[257];
};
constexpr DivTable make_div_table() {
    DivTable t{};
    for (int i = 0; i <= 0x100; ++i) {
        // Entry 0 is (1024 + 1) / 2 - 257 = 255. The last entry, i = 0x100, works out as 256 - 257
        // = -1, which is why the clamp to 0 is needed before narrowing to a byte.
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        t.v[i] = static_cast<u8>(v < 0 ? 0 : v);
    }
    return t;
}
constexpr DivTable kDivTable = make_div_table();

// Approximates h / sz3 as a 16.16 value from a table guess and one refinement, so results match
// the table method and not an exact division. For h = 0x100 and sz3 = 0x200: z = 6, n = 0x4000, d
// = 0x8000, u = 0x200, d becomes 0x10000 and then 0x20000, and q = 0x8000, which is 0.5. The low
// 16 bits of sz3 must not be zero, or the table index goes negative.
[[gnu::always_inline]] inline u32 divide(u32 h, u32 sz3) {
    const int z = std::countl_zero(static_cast<u16>(sz3));
    const u64 n = static_cast<u64>(h) << z;
    s64 d = static_cast<s64>(static_cast<u64>(sz3 & 0xFFFFu) << z);
    // After normalising, d lies in 0x8000..0xFFFF, so the index runs from 0 to 0x100 and uses all
    // 257 entries.
    const s64 u = kDivTable.v[(d - 0x7FC0) >> 7] + 0x101;
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const u64 q = (n * static_cast<u64>(d) + 0x8000) >> 16;
    // Caps the quotient at 17 bits, just under 2.0, the same value the projection uses when it
    // skips the division.
    return static_cast<u32>(std::min<u64>(0x1FFFF, q));
}

// FLAG bits of a 44-bit accumulator check, for a flag word kept in a register: one test for
// the common in-range value.
[[gnu::always_inline]] inline u32 over44(s64 s, int hi, int lo) {
    // Subtracting the minimum and comparing unsigned folds both range tests into one: a value
    // below the minimum turns into a huge unsigned number.
    if (static_cast<u64>(s - kMin44) > static_cast<u64>(kMax44 - kMin44)) [[unlikely]]
        return 1u << (s > 0 ? hi : lo);
    return 0;
}
// FLAG bits of a 32-bit result check (bits 16 and 15).
[[gnu::always_inline]] inline u32 over32(s64 v) {
    // Same single-comparison trick as over44: the bias maps the signed 32-bit range onto
    // 0..0xFFFFFFFF.
    if (static_cast<u64>(v + 0x80000000LL) > 0xFFFFFFFFull) [[unlikely]]
        return v > 0 ? 1u << 16 : 1u << 15;
    return 0;
}
// v clamped to lower..upper, with bit set in flag when it was out of range.
[[gnu::always_inline]] inline s32 clamp_flag(s64 v, s64 lower, s64 upper, int bit, u32 &flag) {
    // Works like saturate, but writes to a local flag word and returns 32 bits, so it can also
    // hold the 0..0xFFFF range of SZ3.
    if (v < lower) [[unlikely]] {
        flag |= 1u << bit;
        return static_cast<s32>(lower);
    }
    if (v > upper) [[unlikely]] {
        flag |= 1u << bit;
        return static_cast<s32>(upper);
    }
    return static_cast<s32>(v);
}

// Clamp to 0..0xFFFF (SZ3, OTZ) with FLAG bit 18.
inline u16 saturate_u16(GTEState *st, s32 v) {
    if (v < 0 || v > 0xFFFF) {
        st->FLAG |= 1u << 18;
        return v < 0 ? 0 : 0xFFFF;
    }
    return static_cast<u16>(v);
}

}  // namespace

// ---- Shared steps ----

void gte_store_mac_ir(GTEState *st, int i, s64 sum, int shift, bool lm) {
    check44_row(st, i, sum);
    // Order matters: the sum is wrapped to 44 bits, shifted, then cut to 32 bits, and IR is
    // saturated from that stored MAC. A sum that overflowed therefore saturates by its wrapped
    // value, not by its true size.
    mac(st, i) = static_cast<s32>(wrap44(sum) >> shift);
    set_ir(st, i, mac(st, i), lm);
}

void light_transform(GTEState *st, const s16 v[3], u32 command) {
    Mat m;
    light_matrix(st, m);
    const s64 vx = v[0], vy = v[1], vz = v[2];
    s64 sums[3];
    // Three products of 16-bit values stay far below 2^43, so partial sums need no check or wrap
    // here, unlike in light_color where a 32-bit background term joins in.
    for (int r = 0; r < 3; ++r) sums[r] = m[r][0] * vx + m[r][1] * vy + m[r][2] * vz;
    for (int r = 0; r < 3; ++r) gte_store_mac_ir(st, r + 1, sums[r], shift_of(command), cmd_lm(command));
}

void light_color(GTEState *st, u32 command) {
    Mat m;
    color_matrix(st, m);
    const s64 bk[3] = {st->RBK, st->GBK, st->BBK};
    // IR1 to IR3 are the light intensities left by light_transform, or whatever the registers held
    // when gte_cc or gte_cdp was issued. They are copied because storing the results overwrites
    // IR.
    const s64 v[3] = {st->IR1, st->IR2, st->IR3};
    s64 sums[3];
    for (int r = 0; r < 3; ++r) sums[r] = row_sum(st, r + 1, bk[r] * 4096, m[r], v);
    for (int r = 0; r < 3; ++r) gte_store_mac_ir(st, r + 1, sums[r], shift_of(command), cmd_lm(command));
}

void color_output(GTEState *st, u32 command) {
    const int shift = shift_of(command);
    const s64 rgb[3] = {st->RGBC.r, st->RGBC.g, st->RGBC.b};
    const s64 v[3] = {st->IR1, st->IR2, st->IR3};
    // The factor 16 leaves MAC at sixteen times the colour byte, which color_push divides out
    // again. With r = 0x80, IR1 = 0x1000 and sf set: 128 * 4096 * 16 >> 12 = 2048, and 2048 >> 4 =
    // 128, the original colour. The product fits in 32 bits, so there is no overflow check.
    for (int i = 1; i <= 3; ++i) mac(st, i) = static_cast<s32>((rgb[i - 1] * v[i - 1] * 16) >> shift);
    for (int i = 1; i <= 3; ++i) set_ir(st, i, mac(st, i), cmd_lm(command));
    color_push(st);
}

// Computes in + (far colour - in) * IR0, so IR0 = 0 keeps the input and IR0 = 0x1000 reaches the
// far colour when nothing saturates. With sf set, in = 128 << 16, far colour 4080 and IR0 = 0x800:
// stage one gives IR = 2032, stage two gives MAC = 3064, and color_push makes that 191, midway
// between 128 and 255. Inputs come by value because stage one overwrites MAC and IR.
void depth_cue_from_mac(GTEState *st, s64 a, s64 b, s64 c, u32 command) {
    const int shift = shift_of(command);
    const s64 in[3] = {a, b, c};
    const s64 fc[3] = {st->RFC, st->GFC, st->BFC};
    const s64 ir0 = st->IR0;
    // Stage one keeps the 32-bit MAC and saturates IR from it (always as with lm = 0): with
    // sf = 0 a large far colour wraps here rather than saturating.
    for (int i = 1; i <= 3; ++i) {
        const s64 t = fc[i - 1] * 4096 - in[i - 1];
        check44_row(st, i, t);
        mac(st, i) = static_cast<s32>(wrap44(t) >> shift);
        ir(st, i) = saturate(st, mac(st, i), -0x8000, 0x7FFF, 25 - i);
    }
    for (int i = 1; i <= 3; ++i) {
        mac(st, i) = static_cast<s32>(wrap44(in[i - 1] + s64{ir(st, i)} * ir0) >> shift);
        set_ir(st, i, mac(st, i), cmd_lm(command));
    }
}

void color_push(GTEState *st) {
    auto channel = [st](s32 m, int bit) -> u8 {
        // The arithmetic shift rounds down, so a MAC of -1 stays negative and is flagged and
        // clamped to 0 instead of passing as a clean zero.
        const s32 v = m >> 4;
        if (v < 0 || v > 255) {
            st->FLAG |= 1u << bit;
            return v < 0 ? 0 : 255;
        }
        return static_cast<u8>(v);
    };
    // The oldest entry drops out. The new one takes its colour from MAC, not from the saturated
    // IR, and its fourth byte from RGBC.
    st->RGB0 = st->RGB1;
    st->RGB1 = st->RGB2;
    st->RGB2 = {channel(st->MAC1, 21), channel(st->MAC2, 20), channel(st->MAC3, 19), st->RGBC.c};
}

// ---- Division ----

const u8 *gte_div_table(void) { return kDivTable.v; }

// Does neither the overflow test nor the FLAG bit 17 update that gte_rtps_internal wraps around
// the division, so a caller has to handle those and must not pass a zero depth.
u32 gte_divide(u32 h, u32 sz3) { return divide(h, sz3); }

// ---- Perspective transform ----

namespace {

// The precision shadows' side of one projected vertex (step 10 of RTPS), only reached while the
// precision table is armed.
[[gnu::always_inline]] inline void precision_vertex_notes(GTEState *st, const s64 s[3], int shift, bool lm, bool override, u32 sz3,
                                              u32 hs, s64 x, s64 y, s64 ratio_num, s64 ratio_den, bool ws_applied,
                                              bool native43) {
    // Limits the 16.16 position to -4096 up to just under 4096 pixels, so the 64-bit value fits
    // the 32-bit argument of push_sxy.
    s32 px = static_cast<s32>(std::clamp<s64>(x, -0x10000000, 0x0FFFFFFF));
    s32 py = static_cast<s32>(std::clamp<s64>(y, -0x10000000, 0x0FFFFFFF));
    if (!override && g_gte_pgxp.preserve_projection() && g_gte_pgxp.active()) {
        s32 qx = 0, qy = 0;
        // The precise position replaces the computed one only if the projection succeeds and
        // ppp_accept agrees to it for the integer cell in SXY2. The FIFO must therefore already
        // hold this vertex.
        if (g_gte_pgxp.project_precise(s[0], s[1], s[2], shift, st->IR1, st->IR2, static_cast<int>(sz3), hs, st->OFX,
                                       st->OFY, ratio_num, ratio_den, &qx, &qy) &&
            g_gte_pgxp.ppp_accept(qx, qy, st->SXY2)) {
            px = qx;
            py = qy;
        }
    }
    g_gte_pgxp.push_sxy(px, py, static_cast<s16>(sz3), st->SXY2);
    // MAC1 and MAC2 are on the same scale as z only when the shift was 12, so other commands leave
    // no record.
    if (g_gte_pgxp.projection_tracking() && shift == 12 && !lm) {
        // The record is the vertex's projection before the divide: a reader that divides its x
        // and y by its z gets the screen position in pixels.
        const double z = static_cast<double>(s[2] >> 12);
        const double h = hs;
        PGXPProjection rec;
        if (!override) {
            // x = OFX + MAC1·H·k/z: the division by z, with the horizontal ratio step 6 applied.
            double k = 1.0;
            if (ws_applied) k = static_cast<double>(s_ws_xnum) / s_ws_xden;
            else if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43 &&
                     static_cast<s32>(sz3) >= s_ws_far_threshold)
                k = static_cast<double>(s_ws_dome_num) / s_ws_dome_den;
            // With OFX at 160 pixels, z = 400, MAC1 = 100, h = 200 and k = 1 this stores 64000 +
            // 20000 = 84000; dividing by z gives 210, which is 160 plus 100 * 200 / 400.
            rec.x = static_cast<float>(z * st->OFX / 65536.0 + st->MAC1 * h * k);
            rec.y = static_cast<float>(z * st->OFY / 65536.0 + st->MAC2 * h);
        } else {
            // The render pose's own projection: x = OFX + x offset + MAC1·x scale·(H/divisor)/z in
            // 16.16 units, as the screen position was made (the plain record's MAC1·H·k would put
            // the vertex where the pose did not: another scale, no offset).
            const GteRenderPose &pose = s_render_pose;
            // A zero divisor means the pose scale is used without any H factor, matching step 8 of
            // the projection.
            const double q = pose.divisor != 0 ? h / static_cast<double>(pose.divisor) : 1.0;
            rec.x = static_cast<float>((z * (static_cast<double>(st->OFX) + pose.x_offset) +
                                        static_cast<double>(st->MAC1) * pose.x_scale * q) /
                                       65536.0);
            rec.y = static_cast<float>((z * (static_cast<double>(st->OFY) + pose.y_offset) +
                                        static_cast<double>(st->MAC2) * pose.y_scale * q) /
                                       65536.0);
        }
        rec.z = static_cast<float>(z);
        rec.w = static_cast<float>(h * 0.5);
        g_gte_pgxp.set_projection(&rec);
    }
}

// One row of the rotation with the translation: the partial sums are checked and wrapped at 44
// bits after each column, as the hardware's accumulator does, and the total is checked too.
[[gnu::always_inline]] inline s64 rt_row(s64 t4096, s64 m0, s64 m1, s64 m2, s64 v0, s64 v1, s64 v2, int i,
                                         u32 &flag) {
    // Flags go to the caller's register word instead of st->FLAG; the returned total is checked by
    // the caller after any pose rotation.
    s64 s = t4096 + m0 * v0;
    flag |= over44(s, 31 - i, 28 - i);
    s = wrap44(s) + m1 * v1;
    flag |= over44(s, 31 - i, 28 - i);
    return wrap44(s) + m2 * v2;
}

}  // namespace

// Projects one vertex and ORs its error bits into FLAG; the caller clears FLAG before the first
// vertex and calls summary after the last. When s_gte_replay_sandbox is set, the registers are
// still computed in full, but depth sampling, the dome probe, the precision hooks and geometry
// recording are skipped.
void gte_rtps_internal(GTEState *st, const s16 vec[3], bool last, u32 command) {
    const int shift = shift_of(command);
    const bool lm = cmd_lm(command);
    const s64 lower = lower_of(lm);
    const bool sandbox = s_gte_replay_sandbox != 0;
    // The FLAG bits this vertex raises, gathered in a register and merged once at the end.
    u32 flag = 0;

    // 1. Camera-space vector, with the render pose's view offset and rotation when set.
    const s64 v0 = vec[0], v1 = vec[1], v2 = vec[2];
    s64 s[3];
    if (!s_render_rotate) [[likely]] {
        const s64 w[3] = {s_render_view[0], s_render_view[1], s_render_view[2]};
        // Without a rotation the view offset can simply be added to the translation. The sum is
        // taken in 64 bits, so it cannot overflow before the 44-bit check.
        s[0] = rt_row((s64{st->TRX} + w[0]) * 4096, st->RT11, st->RT12, st->RT13, v0, v1, v2, 1, flag);
        s[1] = rt_row((s64{st->TRY} + w[1]) * 4096, st->RT21, st->RT22, st->RT23, v0, v1, v2, 2, flag);
        s[2] = rt_row((s64{st->TRZ} + w[2]) * 4096, st->RT31, st->RT32, st->RT33, v0, v1, v2, 3, flag);
    } else {
        const s64 w[3] = {s_render_view[0], s_render_view[1], s_render_view[2]};
        s64 c[3];
        // Here the view offset is left out of the translation and added after the rotation; adding
        // it first would rotate the offset as well.
        c[0] = rt_row(s64{st->TRX} * 4096, st->RT11, st->RT12, st->RT13, v0, v1, v2, 1, flag);
        c[1] = rt_row(s64{st->TRY} * 4096, st->RT21, st->RT22, st->RT23, v0, v1, v2, 2, flag);
        c[2] = rt_row(s64{st->TRZ} * 4096, st->RT31, st->RT32, st->RT33, v0, v1, v2, 3, flag);
        const s32 *p = s_render_pose.rotation;
        for (int r = 0; r < 3; ++r) {
            s64 acc = 0;
            for (int k = 0; k < 3; ++k) acc = wadd(acc, wmul(p[r * 3 + k], c[k]));
            // Rotation entries have 12 fraction bits (4096 is 1.0), so the shift returns the
            // product to the scale of c, and the offset is multiplied by 4096 to match.
            s[r] = wadd(acc >> 12, wmul(w[r], 4096));
        }
    }
    flag |= over44(s[0], 30, 27);
    flag |= over44(s[1], 29, 26);
    flag |= over44(s[2], 28, 25);

    // 2. MAC and IR; IR3's flag follows the depth, not the clamp.
    st->MAC1 = static_cast<s32>(s[0] >> shift);
    st->MAC2 = static_cast<s32>(s[1] >> shift);
    st->MAC3 = static_cast<s32>(s[2] >> shift);
    const s32 ir1 = clamp_flag(st->MAC1, lower, 0x7FFF, 24, flag);
    const s32 ir2 = clamp_flag(st->MAC2, lower, 0x7FFF, 23, flag);
    st->IR1 = static_cast<s16>(ir1);
    st->IR2 = static_cast<s16>(ir2);
    st->IR3 = static_cast<s16>(std::clamp<s64>(st->MAC3, lower, 0x7FFF));
    const s32 z32 = static_cast<s32>(s[2] >> 12);
    // The test uses the depth shifted by 12 whatever sf says. With sf clear, TRZ = 16, no view
    // offset and a zero vertex, MAC3 is 65536 and IR3 clamps to 0x7FFF, yet z32 is 16 and bit 22
    // stays clear.
    if (z32 < -0x8000 || z32 > 0x7FFF) [[unlikely]] flag |= 1u << 22;

    // 3. Depth FIFO.
    const u32 sz3 = static_cast<u32>(clamp_flag(z32, 0, 0xFFFF, 18, flag));
    st->SZ0 = st->SZ1;
    st->SZ1 = st->SZ2;
    st->SZ2 = st->SZ3;
    st->SZ3 = static_cast<u16>(sz3);

    // 4-5. Projection distance and the division.
    const u32 hs = s_h_scale_num == s_h_scale_den ? u32{st->H} : gte_h_scaled(st);
    u32 n;
    // Admits only quotients below 2.0. It is also what keeps a zero depth out of divide, as no hs
    // is less than 0.
    if (hs < 2 * sz3) [[likely]] {
        n = divide(hs, sz3);
    } else {
        n = 0x1FFFF;
        flag |= 1u << 17;
    }

    // 6. Horizontal factor: widescreen ratio, or dome expansion of far geometry.
    s64 x = s64{ir1} * n;
    // The hook is asked only while the precision table is armed. When it reports native 4:3, both
    // the widescreen ratio and the dome expansion are off.
    const bool native43 = g_gte_pgxp_armed && g_gte_pgxp.ws_present_native_43() != 0;
    const bool ws_active = s_ws_xnum != s_ws_xden && !native43;
    s64 ratio_num = 1, ratio_den = 1;
    bool ws_applied = false;
    auto sample = [&]() {
        if (!sandbox) ws_sz_sample(sz3);
    };
    auto dome_step = [&]() {
        if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43) {
            sample();
            if (static_cast<s32>(sz3) >= s_ws_far_threshold) {
                // The ratio is kept in ratio_num and ratio_den as well, so that the precision path
                // can apply the same factor to its own projection. The denominator must not be
                // zero.
                x = wmul(x, s_ws_dome_num) / s_ws_dome_den;
                ratio_num = s_ws_dome_num;
                ratio_den = s_ws_dome_den;
            }
        }
    };
    auto ws_scale = [&]() {
        x = wmul(x, s_ws_xnum) / s_ws_xden;
        ratio_num = s_ws_xnum;
        ratio_den = s_ws_xden;
        ws_applied = true;
    };
    // A configured call site takes priority and never gets the widescreen ratio. Otherwise, with
    // s_ws_suppress set, near vertices take the ratio and those at or beyond s_ws_far_threshold
    // take the dome step.
    if (s_ws_dome_call_sites_n != 0 && dome_site_configured(s_gte_call_site)) {
        dome_step();
    } else if (ws_active && s_ws_suppress) {
        sample();
        if (static_cast<s32>(sz3) < s_ws_far_threshold) ws_scale();
        else dome_step();
    } else if (ws_active) {
        ws_scale();
    } else {
        dome_step();
    }

    // 7. Dome probe.
    if (s_dome_probe_on && !sandbox) dome_probe_note(s_gte_call_site, sz3);

    // 8. Screen position.
    s64 y;
    // The override divides by sz3 directly, so a zero depth falls back to the normal path, where n
    // is already capped.
    const bool override = s_render_pose.projection_override != 0 && sz3 != 0;
    if (!override) [[likely]] {
        x += st->OFX;
        y = s64{ir2} * n + st->OFY;
    } else {
        // Starts again from IR1, so the widescreen or dome factor put into x in step 6 has no
        // effect on an overridden projection.
        x = s64{st->IR1} * s_render_pose.x_scale / static_cast<s64>(sz3);
        y = s64{st->IR2} * s_render_pose.y_scale / static_cast<s64>(sz3);
        if (s_render_pose.divisor != 0) {
            x = wmul(x, hs) / s_render_pose.divisor;
            y = wmul(y, hs) / s_render_pose.divisor;
        }
        x = wadd(x, s64{st->OFX} + s_render_pose.x_offset);
        y = wadd(y, s64{st->OFY} + s_render_pose.y_offset);
    }
    // Tests the full 64-bit position before it is cut to whole pixels, so a far-off vertex can
    // raise both this flag and the screen saturation flag below.
    flag |= over32(x);
    flag |= over32(y);

    // 9. Screen FIFO.
    const s16 sx2 = static_cast<s16>(clamp_flag(x >> 16, -0x400, 0x3FF, 14, flag));
    const s16 sy2 = static_cast<s16>(clamp_flag(y >> 16, -0x400, 0x3FF, 13, flag));
    st->SXY0 = st->SXY1;
    st->SXY1 = st->SXY2;
    // Both halves pass through u16 so that a negative X does not spread sign bits into Y: X = -1
    // and Y = 2 pack to 0x0002FFFF.
    st->SXY2 = static_cast<u16>(sx2) | (static_cast<u32>(static_cast<u16>(sy2)) << 16);
    st->SXYP = st->SXY2;

    // 12. Depth cue of the last vertex, ahead of 10-11: the precision hooks read none of MAC0,
    // IR0 or FLAG, and with the flags stored first they need not live across the hook calls
    // (a few host instructions per vertex).
    if (last) {
        const s64 dq = s64{n} * st->DQA + st->DQB;
        flag |= over32(dq);
        st->MAC0 = static_cast<s32>(dq);
        // IR0 comes from the 64-bit sum rather than MAC0, so a sum that overflows MAC0 still
        // clamps to the correct end. With n = 0x8000, DQA = 0x100 and DQB = 0, the sum is 0x800000
        // and IR0 is 0x800, half depth cue.
        st->IR0 = static_cast<s16>(clamp_flag(static_cast<s32>(dq >> 12), 0, 0x1000, 12, flag));
    }
    st->FLAG |= flag;

    // 10-11. Precision shadows and the geometry correction's sub-pixel position behind an
    // unsaturated cell; both answer nothing while the precision table is unarmed.
    if (g_gte_pgxp_armed && !sandbox) [[unlikely]] {
        precision_vertex_notes(st, s, shift, lm, override, sz3, hs, x, y, ratio_num, ratio_den, ws_applied, native43);
        // The tests leave out -1024 and 1023 because a clamped coordinate looks the same as a true
        // one there. They also ensure that x and y fit in 32 bits for the casts.
        if (s_speculative_depth <= 0 && s_geom_enabled && geometry_recording_on() && g_gte_pgxp.position_fallback() && sx2 >= -1023 &&
            sx2 <= 1022 && sy2 >= -1023 && sy2 <= 1022)
            geometry_record(sx2, sy2, static_cast<s32>(x), static_cast<s32>(y));
    }
}

void gte_rtps(GTEState *st, u32 command) {
    st->FLAG = 0;
    const s16 v0[3] = {st->VX0, st->VY0, st->VZ0};
    gte_rtps_internal(st, v0, true, command);
    summary(st);
}

// FLAG is cleared once, so it gathers the errors of all three vertices. Afterwards SXY0 to SXY2
// and SZ1 to SZ3 hold vertices 0 to 2, SZ0 holds the depth that was newest before the command, and
// MAC0 and IR0 come from vertex 2 alone.
void gte_rtpt(GTEState *st, u32 command) {
    st->FLAG = 0;
    const s16 v0[3] = {st->VX0, st->VY0, st->VZ0};
    const s16 v1[3] = {st->VX1, st->VY1, st->VZ1};
    const s16 v2[3] = {st->VX2, st->VY2, st->VZ2};
    gte_rtps_internal(st, v0, false, command);
    gte_rtps_internal(st, v1, false, command);
    gte_rtps_internal(st, v2, true, command);
    summary(st);
}

// ---- Lighting and colour ----

void gte_ncs_internal(GTEState *st, const s16 v[3], u32 command) {
    light_transform(st, v, command);
    light_color(st, command);
    color_push(st);
}

// color_output pushes the FIFO itself, so adding a color_push here would store the colour twice.
void gte_nccs_internal(GTEState *st, const s16 v[3], u32 command) {
    light_transform(st, v, command);
    light_color(st, command);
    color_output(st, command);
}

namespace {
void depth_cue_color_times_ir(GTEState *st, u32 command) {
    // The three products are evaluated before the call, so they use the IR values from before
    // depth_cue_from_mac overwrites them.
    depth_cue_from_mac(st, s64{st->RGBC.r} * st->IR1 * 16, s64{st->RGBC.g} * st->IR2 * 16,
                       s64{st->RGBC.b} * st->IR3 * 16, command);
}
}  // namespace

void gte_ncds_internal(GTEState *st, const s16 v[3], u32 command) {
    light_transform(st, v, command);
    light_color(st, command);
    depth_cue_color_times_ir(st, command);
    color_push(st);
}

namespace {
// Wraps a per-vertex step into a one-vertex command. The step is a template argument, so each
// instance calls a function fixed at compile time, and the step itself must neither clear FLAG nor
// call summary.
template <void (*Step)(GTEState *, const s16 *, u32)>
void single(GTEState *st, u32 command) {
    st->FLAG = 0;
    const s16 v0[3] = {st->VX0, st->VY0, st->VZ0};
    Step(st, v0, command);
    summary(st);
}
// Runs the step on vertices 0, 1 and 2 in that order, so their colours end in RGB0, RGB1 and RGB2.
// FLAG collects the errors of all three.
template <void (*Step)(GTEState *, const s16 *, u32)>
void triple(GTEState *st, u32 command) {
    st->FLAG = 0;
    const s16 v0[3] = {st->VX0, st->VY0, st->VZ0};
    const s16 v1[3] = {st->VX1, st->VY1, st->VZ1};
    const s16 v2[3] = {st->VX2, st->VY2, st->VZ2};
    Step(st, v0, command);
    Step(st, v1, command);
    Step(st, v2, command);
    summary(st);
}
}  // namespace

void gte_ncs(GTEState *st, u32 command) { single<gte_ncs_internal>(st, command); }
void gte_nct(GTEState *st, u32 command) { triple<gte_ncs_internal>(st, command); }
void gte_nccs(GTEState *st, u32 command) { single<gte_nccs_internal>(st, command); }
void gte_ncct(GTEState *st, u32 command) { triple<gte_nccs_internal>(st, command); }
void gte_ncds(GTEState *st, u32 command) { single<gte_ncds_internal>(st, command); }
void gte_ncdt(GTEState *st, u32 command) { triple<gte_ncds_internal>(st, command); }

void gte_cc(GTEState *st, u32 command) {
    st->FLAG = 0;
    light_color(st, command);
    color_output(st, command);
    summary(st);
}

void gte_cdp(GTEState *st, u32 command) {
    st->FLAG = 0;
    light_color(st, command);
    depth_cue_color_times_ir(st, command);
    color_push(st);
    summary(st);
}

void gte_dpcs(GTEState *st, u32 command) {
    st->FLAG = 0;
    const GteColor c = st->RGBC;
    // Shifting a byte by 16 gives sixteen times the colour once sf takes off 12 bits, the scale
    // color_push expects: 0x80 becomes 0x800 in MAC and 0x80 again in the FIFO when IR0 is 0.
    depth_cue_from_mac(st, s64{c.r} << 16, s64{c.g} << 16, s64{c.b} << 16, command);
    color_push(st);
    summary(st);
}

void gte_dpct(GTEState *st, u32 command) {
    st->FLAG = 0;
    for (int k = 0; k < 3; ++k) {
        // Always reads the oldest entry: each color_push moves the next one into RGB0, so three
        // passes replace the whole FIFO in order. The fourth byte of each result comes from RGBC,
        // not from the entry read.
        const GteColor c = st->RGB0;
        depth_cue_from_mac(st, s64{c.r} << 16, s64{c.g} << 16, s64{c.b} << 16, command);
        color_push(st);
    }
    summary(st);
}

void gte_dpcl(GTEState *st, u32 command) {
    st->FLAG = 0;
    depth_cue_color_times_ir(st, command);
    color_push(st);
    summary(st);
}

void gte_intpl(GTEState *st, u32 command) {
    st->FLAG = 0;
    // The shift by 12 matches the far colour's scale in depth_cue_from_mac, so with sf set and IR0
    // = 0, MAC equals the incoming IR.
    depth_cue_from_mac(st, s64{st->IR1} << 12, s64{st->IR2} << 12, s64{st->IR3} << 12, command);
    color_push(st);
    summary(st);
}

// ---- Vector arithmetic ----

void gte_sqr(GTEState *st, u32 command) {
    st->FLAG = 0;
    const int shift = shift_of(command);
    const s64 v[3] = {st->IR1, st->IR2, st->IR3};
    // Squares cannot be negative, so lm has no effect. With sf set, an IR of 0x1000 stays 0x1000,
    // while -0x8000 gives 0x40000 and saturates to 0x7FFF.
    for (int i = 1; i <= 3; ++i) mac(st, i) = static_cast<s32>((v[i - 1] * v[i - 1]) >> shift);
    for (int i = 1; i <= 3; ++i) set_ir(st, i, mac(st, i), cmd_lm(command));
    summary(st);
}

void gte_op(GTEState *st, u32 command) {
    st->FLAG = 0;
    const int shift = shift_of(command);
    const s64 i1 = st->IR1, i2 = st->IR2, i3 = st->IR3;
    // The diagonal of the rotation matrix serves as a plain vector D, and the three lines below
    // form the cross product D x IR.
    const s64 d1 = st->RT11, d2 = st->RT22, d3 = st->RT33;
    st->MAC1 = static_cast<s32>((i3 * d2 - i2 * d3) >> shift);
    st->MAC2 = static_cast<s32>((i1 * d3 - i3 * d1) >> shift);
    st->MAC3 = static_cast<s32>((i2 * d1 - i1 * d2) >> shift);
    for (int i = 1; i <= 3; ++i) set_ir(st, i, mac(st, i), cmd_lm(command));
    summary(st);
}

void gte_gpf(GTEState *st, u32 command) {
    st->FLAG = 0;
    const int shift = shift_of(command);
    const s64 ir0 = st->IR0;
    const s64 v[3] = {st->IR1, st->IR2, st->IR3};
    // Scales IR by IR0, where 0x1000 is 1.0 when sf is set. The MAC values are then both saturated
    // into IR and pushed as a colour.
    for (int i = 1; i <= 3; ++i) mac(st, i) = static_cast<s32>((ir0 * v[i - 1]) >> shift);
    for (int i = 1; i <= 3; ++i) set_ir(st, i, mac(st, i), cmd_lm(command));
    color_push(st);
    summary(st);
}

void gte_gpl(GTEState *st, u32 command) {
    st->FLAG = 0;
    const int shift = shift_of(command);
    const s64 ir0 = st->IR0;
    const s64 v[3] = {st->IR1, st->IR2, st->IR3};
    for (int i = 1; i <= 3; ++i) {
        // The accumulator is 44 bits wide: with sf set the reloaded MAC plus the product can
        // pass it, and the console reports that like any other MAC overflow.
        const s64 sum = static_cast<s64>(static_cast<u64>(s64{mac(st, i)}) << shift) + ir0 * v[i - 1];
        check44_row(st, i, sum);
        mac(st, i) = static_cast<s32>(sum >> shift);
    }
    for (int i = 1; i <= 3; ++i) set_ir(st, i, mac(st, i), cmd_lm(command));
    color_push(st);
    summary(st);
}

void gte_avsz3(GTEState *st, u32) {
    st->FLAG = 0;
    // ZSF3 carries the division by three as a fraction of 4096. With ZSF3 = 1365 and three depths
    // of 300, p is 1228500 and OTZ is 299, since the shift rounds down.
    const s64 p = s64{st->ZSF3} * (s64{st->SZ1} + st->SZ2 + st->SZ3);
    if (p > 0x7FFFFFFF) st->FLAG |= 1u << 16;
    else if (p < -0x80000000LL) st->FLAG |= 1u << 15;
    st->MAC0 = static_cast<s32>(p);
    // Uses the 64-bit product, not MAC0, so OTZ clamps to the correct end even when MAC0 has
    // overflowed.
    st->OTZ = saturate_u16(st, static_cast<s32>(p >> 12));
    summary(st);
}

void gte_avsz4(GTEState *st, u32) {
    st->FLAG = 0;
    // Includes SZ0, the oldest depth, so four vertices must have been pushed for the average to
    // belong to one quad.
    const s64 p = s64{st->ZSF4} * (s64{st->SZ0} + st->SZ1 + st->SZ2 + st->SZ3);
    if (p > 0x7FFFFFFF) st->FLAG |= 1u << 16;
    else if (p < -0x80000000LL) st->FLAG |= 1u << 15;
    st->MAC0 = static_cast<s32>(p);
    st->OTZ = saturate_u16(st, static_cast<s32>(p >> 12));
    summary(st);
}

void gte_mvmva(GTEState *st, u32 command) {
    st->FLAG = 0;
    const int shift = shift_of(command);
    const bool lm = cmd_lm(command);
    // Matrix, vector and translation selectors, two bits each. A translation selector of 3 means
    // none and leaves t at zero.
    const u32 mx = (command >> 17) & 3u, vsel = (command >> 15) & 3u, cv = (command >> 13) & 3u;

    Mat m;
    switch (mx) {
    case 0: rt_matrix(st, m); break;
    case 1: light_matrix(st, m); break;
    case 2: color_matrix(st, m); break;
    default: {
        // The selector's unused value reads a mix of whatever the hardware has on its buses.
        const s64 r16 = s64{st->RGBC.r} * 16;
        const s64 rows[3][3] = {{-r16, r16, st->IR0}, {st->RT13, st->RT13, st->RT13}, {st->RT22, st->RT22, st->RT22}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
        break;
    }
    }
    s64 v[3];
    switch (vsel) {
    case 0: v[0] = st->VX0; v[1] = st->VY0; v[2] = st->VZ0; break;
    case 1: v[0] = st->VX1; v[1] = st->VY1; v[2] = st->VZ1; break;
    case 2: v[0] = st->VX2; v[1] = st->VY2; v[2] = st->VZ2; break;
    // Copied into v before any result is stored, so IR can be both the input vector and the
    // destination.
    default: v[0] = st->IR1; v[1] = st->IR2; v[2] = st->IR3; break;
    }
    s64 t[3] = {0, 0, 0};
    switch (cv) {
    case 0: t[0] = st->TRX; t[1] = st->TRY; t[2] = st->TRZ; break;
    case 1: t[0] = st->RBK; t[1] = st->GBK; t[2] = st->BBK; break;
    case 2: t[0] = st->RFC; t[1] = st->GFC; t[2] = st->BFC; break;
    default: break;
    }

    s64 sums[3];
    for (int r = 0; r < 3; ++r) {
        const int i = r + 1;
        s64 s;
        if (cv == 2) {
            // The far-colour column is summed for its flags, then lost: the result is
            // built from the last two columns only.
            const s64 first = t[r] * 4096 + m[r][0] * v[0];
            check44_row(st, i, first);
            const s64 shifted = first >> shift;
            // Raises the saturation bit as if lm were 0 and stores nothing; IR is set later from
            // the two remaining columns.
            if (shifted < -0x8000 || shifted > 0x7FFF) st->FLAG |= 1u << (25 - i);
            s = wrap44(m[r][1] * v[1]) + m[r][2] * v[2];
        } else {
            s = row_sum(st, i, t[r] * 4096, m[r], v);
        }
        check44_row(st, i, s);
        sums[r] = s;
    }
    for (int r = 0; r < 3; ++r) {
        const int i = r + 1;
        // The totals were already checked when they were summed, so this loop only wraps, shifts
        // and saturates.
        mac(st, i) = static_cast<s32>(wrap44(sums[r]) >> shift);
        set_ir(st, i, mac(st, i), lm);
    }

    // Built after MAC and IR are final but before summary, so the FLAG copy does not yet include
    // bit 31 from this command. A sandboxed replay makes no record.
    if (g_gte_pgxp_armed && !s_gte_replay_sandbox) {
        PGXPMvmvaInput rec{};
        rec.matrix = mx;
        rec.vector = vsel;
        rec.translation = cv;
        rec.shift = shift;
        s16 *const me[9] = {&rec.m11, &rec.m12, &rec.m13, &rec.m21, &rec.m22, &rec.m23, &rec.m31, &rec.m32, &rec.m33};
        for (int k = 0; k < 9; ++k) *me[k] = static_cast<s16>(m[k / 3][k % 3]);
        rec.vx = static_cast<s16>(v[0]);
        rec.vy = static_cast<s16>(v[1]);
        rec.vz = static_cast<s16>(v[2]);
        rec.tx = t[0] * 4096;
        rec.ty = t[1] * 4096;
        rec.tz = t[2] * 4096;
        rec.mac1 = st->MAC1;
        rec.mac2 = st->MAC2;
        rec.mac3 = st->MAC3;
        rec.ir1 = st->IR1;
        rec.ir2 = st->IR2;
        rec.ir3 = st->IR3;
        rec.flag = st->FLAG;
        g_gte_pgxp.mvmva(&rec);
    }
    summary(st);
}

// ---- Dispatch ----

bool gte_dispatch(GTEState *st, u32 command) {
    switch (cmd_opcode(command)) {
    case 0x01: gte_rtps(st, command); return true;
    case 0x06: gte_nclip(st, command); return true;
    case 0x0C: gte_op(st, command); return true;
    case 0x10: gte_dpcs(st, command); return true;
    case 0x11: gte_intpl(st, command); return true;
    case 0x12: gte_mvmva(st, command); return true;
    case 0x13: gte_ncds(st, command); return true;
    case 0x14: gte_cdp(st, command); return true;
    case 0x16: gte_ncdt(st, command); return true;
    case 0x1B: gte_nccs(st, command); return true;
    case 0x1C: gte_cc(st, command); return true;
    case 0x1E: gte_ncs(st, command); return true;
    case 0x20: gte_nct(st, command); return true;
    case 0x28: gte_sqr(st, command); return true;
    case 0x29: gte_dpcl(st, command); return true;
    case 0x2A: gte_dpct(st, command); return true;
    case 0x2D: gte_avsz3(st, command); return true;
    case 0x2E: gte_avsz4(st, command); return true;
    case 0x30: gte_rtpt(st, command); return true;
    case 0x3D: gte_gpf(st, command); return true;
    case 0x3E: gte_gpl(st, command); return true;
    case 0x3F: gte_ncct(st, command); return true;
    default: return false;
    }
}

}  // namespace Quillmere::GTE
