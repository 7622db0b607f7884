// Where precise values are born: the shadow of the GTE's screen FIFO (SXY0-SXYP) with
// sub-pixel positions and depths, the acceptance of precise projections, projection records,
// NCLIP from precise vertices, exact MVMVA results in CPU mode, the scalars a GTE command makes
// stale, and the memory-side moves of GTE registers (SWC2 and whole-word lookups).
#include <cmath>
#include <cstdint>

#include "widescreen/pgxp_internal.h"

namespace pgxp {

namespace {

// Takes the 16.16 distance from the drawn pixel and allows just over -1 to just under 2 pixels.
// For integer 10 that is above 9.0 and below 12.0.
inline bool rounded_window(s64 d) { return d >= -0xFFFF && d <= 0x1FFFF; }
// The same test with a wider reach: just over -4 to just under 5 pixels.
inline bool preserve_window(s64 d) { return d >= -0x3FFFF && d <= 0x4FFFF; }

// Steps 1 and 2 of the acceptance for one axis: 0 accepted, 1 rejected.
bool axis_ok(s32 precise, s32 integer, u32 raw_half, bool rounded) {
    // The 64-bit types keep the scaling and the subtraction from overflowing for any pair of s32
    // inputs.
    const s64 d = s64{precise} - s64{integer} * 65536;
    if (rounded) return rounded_window(d);
    // The wide window needs bits 11 and 12 of the raw half to repeat the sign of the integer, and
    // a coordinate short of the 11-bit ends -1024 and 1023. Integer 5 from half 0x0005 qualifies;
    // from 0x0805 bit 11 is set, so the strict test below decides.
    const u32 sign_bits = (raw_half >> 11) & 3u;
    if (s_preserve_projection && integer >= -1023 && integer <= 1022 && sign_bits == (integer < 0 ? 3u : 0u))
        return preserve_window(d);
    // The shift rounds towards minus infinity, so a precise -0.5 belongs to integer -1 and not to
    // 0.
    return (precise >> 16) == integer;
}

// Distance in pixels against the tolerance t. An unrounded value is measured from the integer
// itself, a rounded one from the span between the integer and the next: with offset 1.5 the
// distance is 1.5 unrounded but 0.5 rounded, and a rounded 0.4 counts as 0.
bool beyond_tolerance(s32 precise, s32 integer, bool rounded, float t) {
    const double e = (s64{precise} - s64{integer} * 65536) / 65536.0;
    double dist;
    if (!rounded) dist = std::fabs(e);
    else dist = e < 0 ? -e : (e > 1 ? e - 1 : 0.0);
    return dist > t;
}

// Moves the two newer entries down, oldest first so that neither is lost. Entry 14 still holds its
// old contents afterwards, so the caller must fill 14 and then copy it to 15.
void push_fifo() {
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
}

// Half h (0 low, 1 high) of shadow s as the precise form of the integer element e.
double precise_half(const PGXPValue &s, bool high, s32 e, bool *any) {
    // Each failed check returns the integer element itself, so the caller can mix precise and
    // integer elements in one product. `any` is set on success and never cleared, which lets one
    // flag collect the outcome of many calls.
    const u16 valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
    if (!live(s) || !(s.flags & valid)) return e;
    const u32 half = high ? s.raw >> 16 : s.raw & 0xFFFFu;
    if (static_cast<s16>(half) != e) return e;
    const double p = (high ? s.y : s.x) / 65536.0;
    // Even with a matching raw half the value must lie near the element: within the rounded
    // window, or with its floor equal to e.
    const bool ok = (s.flags & (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) ? (p - e > -1.0 && p - e < 2.0)
                                                                         : std::floor(p) == e;
    if (!ok) return e;
    *any = true;
    return p;
}

// The 16-bit scalar rule of the CPU hooks for a register holding v.
double scalar16(const PGXPValue &s, const PGXPScalar &c, u32 v, bool *precise) {
    // A scalar recorded for exactly this register word wins over the position shadow.
    if (scalar_valid(c, v)) {
        *precise = true;
        return c.value;
    }
    // A position shadow may stand for a scalar only if v is a sign- or zero-extended 16-bit number
    // and y is exactly the upper half, with no fraction of its own.
    const bool fits = v == static_cast<u32>(static_cast<s32>(static_cast<s16>(v))) || v <= 0xFFFFu;
    if (live(s) && (s.flags & 3) == 3 && s.raw == v && fits && s.y == static_cast<s32>(v & 0xFFFF0000u)) {
        *precise = true;
        // x is signed, so a zero-extended half from 0x8000 up needs 65536 added back: v = 0xC000
        // is held as -16384 and becomes 49152.
        return s.x / 65536.0 + ((v <= 0xFFFFu && (v & 0x8000u)) ? 65536.0 : 0.0);
    }
    *precise = false;
    return static_cast<double>(static_cast<s32>(v));
}

// First control register of matrix 0, 1 and 2. Matrix 3 has no entry, so pgxp_gte_mvmva must
// return before indexing with it.
constexpr u32 kBase[3] = {0, 8, 16};

}  // namespace

// The window test runs on both axes before the tolerance test, so a result of 2 means that the
// position is plausible but too far off. The GPU lookup relies on this when it keeps the depth of
// such a vertex.
int accept(s32 x, s32 y, s32 ix, s32 iy, u32 raw, u16 flags) {
    const bool rx = (flags & PGXP_X_ROUNDED) != 0, ry = (flags & PGXP_Y_ROUNDED) != 0;
    if (!axis_ok(x, ix, raw & 0xFFFFu, rx) || !axis_ok(y, iy, raw >> 16, ry)) return 1;
    const float t = s_tolerance;
    // A negative or NaN tolerance switches the distance test off.
    if (t < 0 || std::isnan(t)) return 0;
    if (beyond_tolerance(x, ix, rx, t) || beyond_tolerance(y, iy, ry, t)) return 2;
    return 0;
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {

// Shifts the FIFO before writing entry 14, as each new vertex becomes the newest of three. Entry
// 15 is kept as a copy of 14, so reads through either register see the same vertex.
void pgxp_gte_push_sxy(s32 x, s32 y, s16 z, u32 sxy_word) {
    if (!g_pgxp_active) return;
    ++s_stats[PGXP_STAT_PRODUCED];
    push_fifo();
    PGXPValue &e = s_gte[14];
    e.x = x;
    e.y = y;
    e.z = z;
    // A zero depth leaves the depth bit clear. Assigning the flags whole also clears bit 8, which
    // the projection lookups test, so a record left in this entry from an earlier vertex is not
    // taken for the new one.
    e.flags = static_cast<u16>(z != 0 ? 7 : 3);
    e.raw = sxy_word;
    e.generation = s_gen;
    s_gte[15] = e;
}

// Attaches the record to the newest entry, so it has to follow the pgxp_gte_push_sxy of the same
// vertex and come before the next push.
void pgxp_gte_set_projection(const PGXPProjection *p) {
    if (!g_pgxp_active || !s_projection_tracking || !p) return;
    s_gte[14].projection = *p;
    s_gte[14].flags |= PGXP_PROJECTION;
    s_gte[15] = s_gte[14];
}

// Repeats the perspective division in floating point, without the integer steps. It returns 0 and
// leaves x and y alone when the inputs show that the integer result was clamped or scaled
// differently.
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, int ir1, int ir2, int sz3, u32 h, int ofx,
                         int ofy, s64 ws_num, s64 ws_den, s32 *x, s32 *y) {
    if (ws_den <= 0 || shift != 12 || (mac1 >> 12) != ir1 || (mac2 >> 12) != ir2) return 0;
    // Depth must be 1 to 65535 and equal to sz3, and h must be below twice the depth. For example,
    // mac3 = 0x10000000 would be depth 65536 and is refused.
    if (s64{h} >= 2 * (mac3 >> 12) || sz3 != (mac3 >> 12) || mac3 < 4096 || mac3 > 0xFFFFFFF) return 0;
    // mac1 and mac3 carry the same 12 fraction bits, which cancel, and 65536 makes the quotient
    // 16.16. With h = 256, mac1 = 100 * 4096 and mac3 = 512 * 4096, px is 50.0, or 0x320000, plus
    // ofx. The ws ratio scales only the horizontal axis.
    const double q = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
    const double px = static_cast<double>(mac1) * q * static_cast<double>(ws_num) / static_cast<double>(ws_den) + ofx;
    const double py = static_cast<double>(mac2) * q + ofy;
    const auto fix = [](double v) -> s32 {
        // Written as a negated comparison so that NaN also takes this branch. The result stays
        // within -4096 to just under 4096 pixels, which makes the cast to s32 well defined.
        if (!(v >= -268435456.0)) return -268435456;
        if (v > 268435455.0) return 0xFFFFFFF;
        return static_cast<s32>(std::floor(v));
    };
    if (x) *x = fix(px);
    if (y) *y = fix(py);
    return 1;
}

// Tests the window alone, as for unrounded values and without the tolerance, against the two
// signed halves of the word.
int pgxp_ppp_accept(s32 x, s32 y, u32 sxy_word) {
    const bool ok = axis_ok(x, static_cast<s16>(sxy_word & 0xFFFFu), sxy_word & 0xFFFFu, false) &&
                    axis_ok(y, static_cast<s16>(sxy_word >> 16), sxy_word >> 16, false);
    ++s_stats[ok ? PGXP_STAT_PPP_PRODUCED : PGXP_STAT_PPP_WINDOW_FALLBACK];
    return ok ? 1 : 0;
}

// Works only if all three vertices are live, match their words and pass accept(); one failure
// returns 0 with `out` untouched, so precise and integer vertices are never mixed in one area.
int pgxp_gte_nclip_precise(const u32 sxy_words[3], s64 *out) {
    if (!g_pgxp_active || !sxy_words) return 0;
    s64 x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue &e = s_gte[12 + i];
        const u32 w = sxy_words[i];
        if (!live(e) || (e.flags & 3) != 3 || e.raw != w) return 0;
        if (accept(e.x, e.y, static_cast<s16>(w & 0xFFFFu), static_cast<s16>(w >> 16), w, e.flags) != 0) return 0;
        x[i] = e.x;
        y[i] = e.y;
    }
    // Both factors are 16.16, so the result has 32 fraction bits: the corners (0,0), (1,0), (0,1)
    // give 1 << 32 where whole pixels would give 1. The sign still tells the winding.
    if (out) *out = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    ++s_stats[PGXP_STAT_NCLIP_PRECISE];
    return 1;
}

// Redoes the matrix product in doubles, with precise elements where shadows have them and integers
// elsewhere, and stores the results as scalars of MAC1-3 and IR1-3 (registers 25-27 and 9-11).
void pgxp_gte_mvmva(const PGXPMvmvaInput *in) {
    if (!g_pgxp_active || !in) return;
    // The IR vector's precision is read before the results replace it.
    bool any = false;
    double ir_in[3] = {0, 0, 0};
    const s16 v_int[3] = {in->vx, in->vy, in->vz};
    if (s_cpu_mode && in->vector == 3) {
        for (int k = 0; k < 3; ++k) {
            const u32 e = static_cast<u32>(static_cast<s32>(v_int[k]));
            const PGXPValue &s = s_gte[9 + k];
            ir_in[k] = v_int[k];
            if (scalar_valid(s_gte_s[9 + k], e)) {
                ir_in[k] = s_gte_s[9 + k].value;
                any = true;
            } else if (live(s) && (s.flags & 3) == 3 && s.raw == e && s.y == static_cast<s32>(e & 0xFFFF0000u)) {
                ir_in[k] = s.x / 65536.0;
                any = true;
            }
        }
    }
    const s32 mac[3] = {in->mac1, in->mac2, in->mac3};
    const s32 ir[3] = {in->ir1, in->ir2, in->ir3};
    for (int k = 0; k < 3; ++k) {
        // The old shadows go even outside CPU mode, since the registers now hold new integer
        // results.
        raw_only(s_gte[25 + k], static_cast<u32>(mac[k]));
        raw_only(s_gte[9 + k], static_cast<u32>(ir[k]));
        discard(s_gte_s[25 + k]);
        discard(s_gte_s[9 + k]);
    }
    if (!s_cpu_mode || in->matrix == 3 || in->translation == 2) return;

    const s16 m_int[9] = {in->m11, in->m12, in->m13, in->m21, in->m22, in->m23, in->m31, in->m32, in->m33};
    double m[9];
    const u32 base = kBase[in->matrix];
    // Elements are packed two to a register, even k in the low half: for matrix 1, k = 5 is the
    // high half of register 10.
    for (int k = 0; k < 9; ++k) m[k] = precise_half(s_gtc[base + k / 2], (k & 1) != 0, m_int[k], &any);
    double v[3];
    if (in->vector == 3) {
        for (int k = 0; k < 3; ++k) v[k] = ir_in[k];
    } else {
        // Vector n has x and y in register 2n and z in the low half of 2n + 1.
        const u32 r = 2 * in->vector;
        v[0] = precise_half(s_gte[r], false, in->vx, &any);
        v[1] = precise_half(s_gte[r], true, in->vy, &any);
        v[2] = precise_half(s_gte[r + 1], false, in->vz, &any);
    }
    const s64 t_int[3] = {in->tx, in->ty, in->tz};
    double t[3] = {static_cast<double>(in->tx), static_cast<double>(in->ty), static_cast<double>(in->tz)};
    if (in->translation <= 1) {
        const u32 tb = in->translation == 0 ? 5 : 13;
        for (int k = 0; k < 3; ++k) {
            // The translation arrives scaled by 4096. Dividing gives the register word to compare
            // with the shadow, and a precise value is scaled back before use.
            const u32 raw = static_cast<u32>(static_cast<s32>(t_int[k] / 4096));
            bool p = false;
            const double val = scalar16(s_gtc[tb + k], s_gtc_s[tb + k], raw, &p);
            if (p) {
                t[k] = val * 4096.0;
                any = true;
            }
        }
    }
    // With no precise input the doubles would only repeat the integer result, so no scalar is
    // stored.
    if (!any) return;
    static constexpr u32 kMacOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static constexpr u32 kIrSaturated[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int i = 0; i < 3; ++i) {
        if (in->flag & kMacOverflow[i]) continue;
        // The integer sum is recomputed and must reproduce the reported MAC; otherwise the precise
        // sum would describe a different calculation.
        const s64 sum = t_int[i] + s64{m_int[3 * i]} * in->vx + s64{m_int[3 * i + 1]} * in->vy +
                        s64{m_int[3 * i + 2]} * in->vz;
        if ((sum >> in->shift) != mac[i]) continue;
        const double p = (t[i] + m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2]) /
                         (in->shift == 12 ? 4096.0 : 1.0);
        set_scalar(s_gte_s[25 + i], p, static_cast<u32>(mac[i]));
        // IR shares the value only where it was not clamped. A MAC of 40000 does not fit the
        // 16-bit IR, so only the MAC gets a scalar.
        if (!(in->flag & kIrSaturated[i]) && ir[i] == mac[i]) set_scalar(s_gte_s[9 + i], p, static_cast<u32>(ir[i]));
    }
}

// Register 24 loses its scalar after every command. The four numbers tested next keep those of
// 8-11 and 25-27; under any other number, scalars just set by pgxp_gte_mvmva would be dropped
// here.
void pgxp_gte_op_end(u32 command) {
    discard(s_gte_s[24]);
    if (command == 0x06 || command == 0x12 || command == 0x2D || command == 0x2E) return;
    for (u32 r = 8; r <= 11; ++r) discard(s_gte_s[r]);
    for (u32 r = 25; r <= 27; ++r) discard(s_gte_s[r]);
}

void pgxp_gte_reg_written(u32 reg, u32 value) {
    if (reg > 31 || s_suppress != 0) return;
    // A write to register 15 pushes the FIFO, while a write to 14 replaces the newest entry
    // without a shift. Both must end with 15 equal to 14.
    if (reg == 15) {
        push_fifo();
        raw_only(s_gte[14], value);
        s_gte[15] = s_gte[14];
        return;
    }
    raw_only(s_gte[reg], value);
    if (reg == 14) s_gte[15] = s_gte[14];
}

// Index 3 reads the copy in register 15. With check = 0 the word is ignored, and only liveness and
// both axis flags count.
int pgxp_get_gte_sxy_checked(u32 i, u32 word, int check, s32 *x, s32 *y) {
    if (i > 3) return 0;
    const PGXPValue &e = s_gte[12 + i];
    if (!live(e) || (e.flags & 3) != 3 || (check && e.raw != word)) return 0;
    if (x) *x = e.x;
    if (y) *y = e.y;
    return 1;
}

int pgxp_get_gte_sxy(u32 i, s32 *x, s32 *y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_get_gte_projection(u32 i, u32 word, PGXPProjection *out) {
    if (i > 3 || !s_enabled || !s_projection_tracking) return 0;
    const PGXPValue &e = s_gte[12 + i];
    // Mask 11 asks for both axes and the projection record, but not for a depth.
    if (!live(e) || e.raw != word || (e.flags & 11) != 11) return 0;
    if (out) *out = e.projection;
    return 1;
}

// ---- Memory side ----

void pgxp_store_gte_reg(u32 address, u32 reg) {
    if (!g_pgxp_active) return;
    PGXPValue *e = ptr_w(address);
    const PGXPValue &g = s_gte[reg & 31u];
    // A stale register shadow copies nothing and leaves the memory entry as it was; word lookups
    // still compare that entry's raw word.
    if (!e || !live(g)) return;
    ++s_stats[PGXP_STAT_SWC2_STORES];
    *e = g;
}

int pgxp_store_flagged_gte_sxy(u32 address, u32 reg, u32 reg_word, u32 stored_word) {
    if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3u)) return 0;
    // The low 11 bits of both halves must be unchanged, so only the top five bits of each may
    // differ from the register.
    if ((reg_word ^ stored_word) & 0x07FF07FFu) return 0;
    const PGXPValue &g = s_gte[reg];
    if (!live(g) || g.raw != reg_word || g.z == 0 || (g.flags & 7) != 7) return 0;
    // Moves the position by the whole-pixel change of each signed half and keeps the fraction:
    // 0x0010 stored as 0x0810 adds 2048 pixels.
    const s64 nx = s64{g.x} + (s64{static_cast<s16>(stored_word & 0xFFFFu)} - static_cast<s16>(reg_word & 0xFFFFu)) * 65536;
    const s64 ny = s64{g.y} + (s64{static_cast<s16>(stored_word >> 16)} - static_cast<s16>(reg_word >> 16)) * 65536;
    // Checked before ptr_w, so a refused store neither journals nor changes the entry.
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return 0;
    PGXPValue *e = ptr_w(address);
    if (!e) return 0;
    *e = g;
    e->raw = stored_word;
    e->x = static_cast<s32>(nx);
    e->y = static_cast<s32>(ny);
    return 1;
}

int pgxp_load_projection(u32 address, u32 word, PGXPProjection *out) {
    const PGXPValue *e = ptr(address);
    if (!e || !s_enabled || !s_projection_tracking || !live(*e) || e->raw != word || (e->flags & 11) != 11) return 0;
    if (out) *out = e->projection;
    return 1;
}

// The checks run from untracked to mismatch, partial and missing depth, and each failure has its
// own counter and log reason, 1 to 4.
int pgxp_load_precise_word(u32 address, u32 word, s32 *x, s32 *y, u16 *z) {
    if (!s_enabled) return 0;
    ++s_stats[PGXP_STAT_WORD_LOOKUPS];
    const PGXPValue *e = ptr(address);
    if (!e) {
        ++s_stats[PGXP_STAT_WORD_UNTRACKED];
        log_miss(address, word, 0, 0, 0, 1);
        return 0;
    }
    if (!live(*e)) {
        ++s_stats[PGXP_STAT_WORD_UNTRACKED];
        log_miss(address, word, e->raw, static_cast<u8>(e->flags), 0, 1);
        return 0;
    }
    if (e->raw != word) {
        ++s_stats[PGXP_STAT_WORD_MISMATCH];
        log_miss(address, word, e->raw, static_cast<u8>(e->flags), 1, 2);
        return 0;
    }
    if ((e->flags & 3) != 3) {
        ++s_stats[PGXP_STAT_WORD_PARTIAL];
        log_miss(address, word, word, static_cast<u8>(e->flags), 1, 3);
        return 0;
    }
    // Outputs are written before the depth is judged, so a word without depth returns 0 but still
    // delivers its position and z = 0.
    if (x) *x = e->x;
    if (y) *y = e->y;
    const u16 depth = (e->flags & PGXP_Z_VALID) ? static_cast<u16>(e->z) : 0;
    if (z) *z = depth;
    if ((e->flags & PGXP_Z_VALID) && e->z != 0) {
        ++s_stats[PGXP_STAT_WORD_HIT];
        return 1;
    }
    ++s_stats[PGXP_STAT_WORD_NO_Z];
    log_miss(address, word, e->raw, static_cast<u8>(e->flags), 1, 4);
    return 0;
}
}
