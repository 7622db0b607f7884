// PGXP shadows through CPU instructions. Interpreted and translated code call these hooks
// after each load, store, ALU step, multiply/divide and COP2 move; they carry the 16.16 shadow
// of the moved word and, in CPU mode, an exact scalar per register through the few operations
// games apply to screen coordinates. Every hook returns at once while PGXP is not active.
#include "widescreen/pgxp_cpu.h"

#include <cmath>

#include "core/cpu/insn_fields.h"
#include "widescreen/pgxp_internal.h"

using namespace pgxp;

namespace {

using psx_insn::op_of;
using psx_insn::rd_of;
using psx_insn::rs_of;
using psx_insn::rt_of;
using psx_insn::sa_of;

inline u32 lo16(u32 v) { return v & 0xFFFFu; }
inline u32 hi16(u32 v) { return v >> 16; }
// True when v is the sign extension of its own low half, so the register as a signed number equals
// that 16-bit value: 0xFFFFFFFE passes, 0x0000FFFE does not.
inline bool fits16(u32 v) { return v == static_cast<u32>(static_cast<s32>(static_cast<s16>(v))); }
inline s32 sv(u32 v) { return static_cast<s32>(v); }
// Keeps the low 32 bits, so a sum of 16.16 values taken in 64 bits wraps as the guest register
// would instead of overflowing a signed type.
inline s32 wrap32(s64 v) { return static_cast<s32>(static_cast<u32>(static_cast<u64>(v))); }

inline void clear_flags(PGXPValue &v, u16 f) { v.flags = static_cast<u16>(v.flags & ~f); }
// The flags a half loses when it changes: valid, depth, projection and rounded.
constexpr u16 kLowLost = PGXP_X_VALID | PGXP_Z_VALID | PGXP_PROJECTION | PGXP_X_ROUNDED;
// Depth and projection appear in both masks because they describe the vertex as a whole: once
// either half is overwritten they no longer belong to the word, while the other half's coordinate
// may stay.
constexpr u16 kHighLost = PGXP_Y_VALID | PGXP_Z_VALID | PGXP_PROJECTION | PGXP_Y_ROUNDED;

// The exact value of a register holding v, from its scalar or its 16.16 shadow.
double scalar_of(const PGXPValue &s, const PGXPScalar &c, u32 v, bool *precise) {
    // A scalar that still matches v wins over the shadow. It covers the full register range, while
    // the shadow can stand for a number only when the register holds one 16-bit quantity.
    if (scalar_valid(c, v)) {
        *precise = true;
        return c.value;
    }
    // The shadow counts as a number only if both halves are valid, the word is unchanged, v is a
    // sign- or zero-extended half, and y is exactly that extension with no fraction of its own.
    if (live(s) && (s.flags & 3) == 3 && s.raw == v && (fits16(v) || v <= 0xFFFFu) &&
        s.y == static_cast<s32>(v & 0xFFFF0000u)) {
        *precise = true;
        // x is signed, so a zero-extended half with bit 15 set needs 65536 added back. For v =
        // 0x0000FFFE and x = -1.75 the result is 65534.25; for v = 0xFFFFFFFE it stays -1.75.
        return s.x / 65536.0 + ((v <= 0xFFFFu && (v & 0x8000u)) ? 65536.0 : 0.0);
    }
    *precise = false;
    return static_cast<double>(sv(v));
}

double gpr_scalar(u32 r, u32 v, bool *precise) {
    // Register 0 is exact but reported as not precise, so an operation on plain integers does not
    // create a scalar merely because one operand is zero.
    if (r == 0) {
        *precise = false;
        return 0.0;
    }
    // When neither source matches, the caller still gets the signed integer value, which lets a
    // precise operand be combined with an ordinary one.
    return scalar_of(s_gpr[r], s_gpr_s[r], v, precise);
}

// Copies src into dst (or raw-only when src is dead) and revalidates the copy.
void copy_or_raw(PGXPValue &dst, const PGXPValue &src, u32 v) {
    if (live(src)) {
        dst = src;
        validate(dst, v);
    } else {
        raw_only(dst, v);
    }
}

// The flag alone is not enough, since a z of 0 stands for no depth.
bool has_depth(const PGXPValue &v) { return live(v) && (v.flags & PGXP_Z_VALID) && v.z != 0; }

// A half of operand o (value v) carried into result r.
bool carry_field(const PGXPValue &o, u32 v, u32 r, bool high, s32 *out, bool *rounded) {
    const u16 valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
    if (!live(o) || !(o.flags & valid)) return false;
    const u32 vh = high ? hi16(v) : lo16(v);
    // The shadow may have been made for another word; a half is usable as long as its own 16 bits
    // still agree, whatever happened to the other half.
    if ((high ? hi16(o.raw) : lo16(o.raw)) != vh) return false;
    const s32 f = high ? o.y : o.x;
    const s32 g = static_cast<s16>(vh);
    const bool rnd = (o.flags & (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) != 0;
    // The low 11 bits of the half, sign-extended: 0x07F0 gives -16.
    const s32 g11 = static_cast<s32>(static_cast<s16>(static_cast<u16>(vh << 5))) >> 5;
    const u32 b10 = (vh >> 10) & 1u;
    // Asks that bits 11 and 12 repeat the sign bit 10 and that the 11-bit value is not at either
    // end of its range (-1024 or 1023). Only such halves get the wider tolerance below.
    const bool preserve_ok = g11 >= -1023 && g11 <= 1022 && ((vh >> 11) & 1u) == b10 && ((vh >> 12) & 1u) == b10;
    // Distance of the precise value from the guest's integer, in 16.16. The limits below are:
    // above -1 and under 2 for a rounded half, above -4 and under 5 when projection is preserved,
    // and otherwise the integer must be the exact floor.
    const s64 l = s64{f} - s64{g} * 65536;
    bool ok;
    if (rnd) ok = l >= -0xFFFF && l <= 0x1FFFF;
    else if (s_preserve_projection && preserve_ok) ok = l >= -0x3FFFF && l <= 0x4FFFF;
    else ok = (f >> 16) == g;
    if (!ok) return false;
    const u32 rh = high ? hi16(r) : lo16(r);
    // The operation must leave the low 11 bits alone; changes above them move the value by whole
    // units. Masking 0xFFF0 (-16, precise -15.75) with 0x07FF gives 0x07F0 (2032), so 2048 is
    // added and the result is 2032.25.
    if ((vh ^ rh) & 0x7FFu) return false;
    *out = wrap32(s64{f} + (s64{static_cast<s16>(rh)} - g) * 65536);
    *rounded = rnd;
    return true;
}

// Shadow of AND, OR, XOR and NOR, built half by half from whichever operand passes carry_field. d
// is rewritten first, so p and q must not refer to it; psx_pgxp_alu passes copies. q is null for
// the immediate forms.
void alu_bitwise(PGXPValue &d, u32 r, const PGXPValue *p, u32 pv, const PGXPValue *q, u32 qv) {
    raw_only(d, r);
    // The operand with depth is tried first, so that when both could supply a half, the one tied
    // to a projected vertex does.
    if (q && !has_depth(*p) && has_depth(*q)) {
        std::swap(p, q);
        std::swap(pv, qv);
    }
    int low_from = 0, high_from = 0;  // 1 from p, 2 from q
    s32 val = 0;
    bool rnd = false;
    if (carry_field(*p, pv, r, false, &val, &rnd)) low_from = 1;
    else if (q && carry_field(*q, qv, r, false, &val, &rnd)) low_from = 2;
    if (low_from) {
        d.x = val;
        d.flags |= PGXP_X_VALID | (rnd ? PGXP_X_ROUNDED : 0);
    } else if (lo16(r) == 0) {
        // A zero half is known exactly without any operand, as after masking with 0xFFFF0000, so
        // it is valid with no fraction.
        d.x = 0;
        d.flags |= PGXP_X_VALID;
    }
    rnd = false;
    if (carry_field(*p, pv, r, true, &val, &rnd)) high_from = 1;
    else if (q && carry_field(*q, qv, r, true, &val, &rnd)) high_from = 2;
    if (high_from) {
        d.y = val;
        d.flags |= PGXP_Y_VALID | (rnd ? PGXP_Y_ROUNDED : 0);
    } else if (r <= 0xFFFFu) {
        d.y = 0;
        d.flags |= PGXP_Y_VALID;
    }
    // Depth moves on only if both halves came from the same operand and the other has no depth of
    // its own; a word packed from two vertices has no single z.
    if (low_from && low_from == high_from && (d.flags & 3) == 3) {
        const PGXPValue &src = low_from == 1 ? *p : *q;
        const PGXPValue *other = low_from == 1 ? q : p;
        if (has_depth(src) && !(other && has_depth(*other))) {
            d.z = src.z;
            d.flags |= PGXP_Z_VALID;
        }
    }
}

// The rounded flags an addition inherits from o. A flag counts only where the half is valid and
// still matches v, because otherwise the sum uses the plain integer half and has nothing rounded
// in it.
u16 derived_bits(const PGXPValue &o, u32 v) {
    if (!live(o)) return 0;
    u16 f = 0;
    if ((o.flags & (PGXP_X_VALID | PGXP_X_ROUNDED)) == (PGXP_X_VALID | PGXP_X_ROUNDED) && lo16(o.raw) == lo16(v))
        f |= PGXP_X_ROUNDED;
    if ((o.flags & (PGXP_Y_VALID | PGXP_Y_ROUNDED)) == (PGXP_Y_VALID | PGXP_Y_ROUNDED) && hi16(o.raw) == hi16(v))
        f |= PGXP_Y_ROUNDED;
    return f;
}

bool usable_half(const PGXPValue &o, u32 v) {
    return live(o) && (((o.flags & PGXP_X_VALID) && lo16(o.raw) == lo16(v)) ||
                       ((o.flags & PGXP_Y_VALID) && hi16(o.raw) == hi16(v)));
}

void additions(PGXPValue &d, u32 word, u32 result, const PGXPValue &s, u32 a, const PGXPValue &t, u32 b) {
    const u32 funct = word & 63u, rs = rs_of(word), rt = rt_of(word);
    const bool sub = funct >= 0x22;
    // Adding or subtracting register 0 is a move, so the shadow follows even outside CPU mode. The
    // mirrored case below excludes subtraction, since 0 - b is not b.
    if (rt == 0) return copy_or_raw(d, s, result);
    if (!sub && rs == 0) return copy_or_raw(d, t, result);
    if (!s_cpu_mode) return raw_only(d, result);
    const u32 l = sub ? lo16(a) - lo16(b) : lo16(a) + lo16(b);
    // The halves are added separately, so a carry or borrow between them would make y wrong. 5 +
    // (-3) has low halves 0x0005 + 0xFFFD = 0x10002 and becomes raw-only here; the scalar path in
    // psx_pgxp_alu can still carry the 2.
    if (lo16(result) != lo16(l) || result != (sub ? a - b : a + b) || l > 0xFFFFu) return raw_only(d, result);
    // With no tracked half on either side the result would be pure integers marked as precise.
    if (!usable_half(s, a) && !usable_half(t, b)) return raw_only(d, result);
    // An untracked half takes part as its integer with a zero fraction, which is why the result
    // below can mark both halves valid.
    const auto px = [](const PGXPValue &o, u32 v) {
        return (live(o) && (o.flags & PGXP_X_VALID) && lo16(o.raw) == lo16(v)) ? o.x : static_cast<s32>(lo16(v) << 16);
    };
    const auto py = [](const PGXPValue &o, u32 v) {
        return (live(o) && (o.flags & PGXP_Y_VALID) && hi16(o.raw) == hi16(v)) ? o.y : static_cast<s32>(v & 0xFFFF0000u);
    };
    const PGXPValue sc = s, tc = t;  // d may alias either
    raw_only(d, result);
    d.x = wrap32(sub ? s64{px(sc, a)} - px(tc, b) : s64{px(sc, a)} + px(tc, b));
    d.y = wrap32(sub ? s64{py(sc, a)} - py(tc, b) : s64{py(sc, a)} + py(tc, b));
    d.flags = static_cast<u16>(3 | derived_bits(sc, a) | derived_bits(tc, b));
    const auto whole = [](const PGXPValue &o, u32 v) { return live(o) && (o.flags & 3) == 3 && o.raw == v; };
    // Depth is taken from one wholly tracked operand when the other has none, as in vertex plus
    // offset. A subtrahend never passes its depth on, and t is considered only if s is not whole.
    if (whole(sc, a)) {
        if (has_depth(sc) && !has_depth(tc)) {
            d.z = sc.z;
            d.flags |= PGXP_Z_VALID;
        }
    } else if (!sub && whole(tc, b)) {
        if (has_depth(tc) && !has_depth(sc)) {
            d.z = tc.z;
            d.flags |= PGXP_Z_VALID;
        }
    }
}

// Adds a sign-extended immediate to the low half, keeping the high half as it is. Since y is not
// adjusted, a carry or borrow out of the low half gives up: 0x0100 - 0x20 is tracked, 0x0010 -
// 0x20 is not.
void add_immediate(PGXPValue &d, u32 result, const PGXPValue &s, u32 a, s32 imm) {
    if (!s_cpu_mode) return raw_only(d, result);
    const u32 l = lo16(a) + static_cast<u32>(imm);
    if (lo16(result) != lo16(l) || result != a + static_cast<u32>(imm) || l > 0xFFFFu || !live(s))
        return raw_only(d, result);
    const bool x_ok = (s.flags & PGXP_X_VALID) && lo16(s.raw) == lo16(a);
    const bool y_ok = (s.flags & PGXP_Y_VALID) && hi16(s.raw) == hi16(a);
    if (!x_ok && !y_ok) return raw_only(d, result);
    const PGXPValue sc = s;
    raw_only(d, result);
    d.generation = sc.generation;
    d.x = wrap32(s64{x_ok ? sc.x : static_cast<s32>(lo16(a) << 16)} + s64{imm} * 65536);
    d.y = y_ok ? sc.y : static_cast<s32>(a & 0xFFFF0000u);
    u16 f = 3;
    if (x_ok && (sc.flags & PGXP_X_ROUNDED)) f |= PGXP_X_ROUNDED;
    if (y_ok && (sc.flags & PGXP_Y_ROUNDED)) f |= PGXP_Y_ROUNDED;
    // Shifting a vertex by a constant leaves its depth valid, but only if the whole word is
    // tracked and unchanged. The projection flag is not kept, because the screen position has
    // moved.
    if ((sc.flags & 7) == 7 && sc.raw == a && sc.z != 0) {
        d.z = sc.z;
        f |= PGXP_Z_VALID;
    }
    d.flags = f;
}

// The SXY FIFO after a CPU write of GTE data register r.
void sxy_rule(u32 r) {
    if (r == 15) s_gte[14] = s_gte[15];
    else if (r == 14) s_gte[15] = s_gte[14];
}

// Sets flags but clears none, so the caller must first drop the half's old ones, as the SH path
// does with kLowLost or kHighLost.
void put_half(PGXPValue &e, bool high, s32 precise, bool rounded) {
    if (high) {
        e.y = precise;
        e.flags |= PGXP_Y_VALID | (rounded ? PGXP_Y_ROUNDED : 0);
    } else {
        e.x = precise;
        e.flags |= PGXP_X_VALID | (rounded ? PGXP_X_ROUNDED : 0);
    }
}

}  // namespace

extern "C" {

void psx_pgxp_load(CPUState *, u32 word, u32 address, u32 value) {
    if (!g_pgxp_active) return;
    const u32 rt = rt_of(word);
    if (rt == 0) return;
    // Memory shadows hold no scalars, so the register's old one goes; scalar_of can rebuild a
    // value later from a loaded 16.16 half.
    discard(s_gpr_s[rt]);
    PGXPValue &d = s_gpr[rt];
    const u32 op = op_of(word);
    // LW, or an LWL or LWR whose address makes it replace all four bytes. The other alignments
    // merge with the old register and end up raw-only at the bottom.
    if (op == 0x23 || (op == 0x22 && (address & 3u) == 3u) || (op == 0x26 && (address & 3u) == 0u)) {
        PGXPValue *e = ptr_w(address);
        if (e && live(*e)) {
            validate(*e, value);
            d = *e;
        } else {
            raw_only(d, value);
        }
        return;
    }
    if (op == 0x21 || op == 0x25) {
        const PGXPValue *e = ptr(address);
        raw_only(d, value);
        // LH and LHU fill the high half with sign or zero bits, so y is exact even when the loaded
        // half itself is not tracked.
        d.y = static_cast<s32>(value & 0xFFFF0000u);
        d.flags = PGXP_Y_VALID;
        if (e && live(*e)) {
            const bool high = (address & 2u) != 0;
            const u16 valid = high ? PGXP_Y_VALID : PGXP_X_VALID;
            // A half from either position lands in x, so a rounded y turns into the X rounded flag
            // (16).
            if ((e->flags & valid) && lo16(value) == (high ? hi16(e->raw) : lo16(e->raw))) {
                d.x = high ? e->y : e->x;
                d.flags = static_cast<u16>(3 | ((e->flags & (high ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED)) ? 16 : 0));
            }
        }
        return;
    }
    raw_only(d, value);
}

void psx_pgxp_store(CPUState *, u32 word, u32 address, u32 value) {
    if (!g_pgxp_active) return;
    const u32 op = op_of(word), rt = rt_of(word);
    PGXPValue *e = ptr_w(address);
    if (!e) return;
    const bool whole = op == 0x2B || (op == 0x2A && (address & 3u) == 3u) || (op == 0x2E && (address & 3u) == 0u);
    if (op == 0x28) {
        // SB. The raw word is patched so that the untouched half still matches later. A byte 0x12
        // at offset 1 turns raw 0xAABBCCDD into 0xAABB12DD and drops x but not y.
        if (!live(*e)) return;
        const u32 sh = (address & 3u) * 8u;
        e->raw = (e->raw & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
        clear_flags(*e, (address & 2u) ? kHighLost : kLowLost);
        e->z = 0;
        return;
    }
    PGXPValue &t = s_gpr[rt];
    const bool src_live = rt != 0 && live(t);
    const u16 src_flags = rt != 0 ? t.flags : 0;
    if (op == 0x29) {
        const bool high = (address & 2u) != 0;
        const u32 half = lo16(value);
        // A dead shadow is started afresh with the other half as 0 and not valid, so leftovers of
        // an older generation cannot be taken for current data.
        if (!live(*e)) raw_only(*e, high ? half << 16 : half);
        e->raw = high ? (e->raw & 0xFFFFu) | (half << 16) : (e->raw & 0xFFFF0000u) | half;
        clear_flags(*e, high ? kHighLost : kLowLost);
        e->z = 0;
        bool done = false;
        if (s_cpu_mode && rt != 0) {
            const PGXPScalar &c = s_gpr_s[rt];
            // Only the low halves are compared, since SH stores nothing else of the register.
            if (c.generation == s_gen && static_cast<s16>(half) == static_cast<s16>(lo16(c.raw))) {
                const double dd = c.value - static_cast<s16>(half);
                // The scalar must lie near the signed half. For a register of 101 with scalar
                // 100.6 the difference is -0.4, accepted and marked rounded as its floor is 100. A
                // zero-extended 65534.25 against -2 is refused, and the register's 16.16 shadow is
                // tried next.
                if (dd > -1.0 && dd < 2.0) {
                    put_half(*e, high, static_cast<s32>(std::floor(c.value * 65536.0)),
                             std::floor(c.value) != static_cast<s16>(half));
                    done = true;
                }
            }
        }
        if (!done && rt != 0 && src_live && (t.flags & PGXP_X_VALID) && half == lo16(t.raw))
            put_half(*e, high, t.x, (t.flags & PGXP_X_ROUNDED) != 0);
        log_store(address, half, 0x29, static_cast<u8>(rt), src_live, src_flags, e);
        return;
    }
    if (!whole) {
        // A partial SWL or SWR changes some bytes only, so the whole shadow is dropped.
        e->generation = 0;
        return;
    }
    if (src_live) {
        validate(t, value);
        *e = t;
    } else {
        raw_only(*e, value);
    }
    // A matching scalar replaces the x just copied, as it may hold fractions the shadow lost in
    // the arithmetic. The value must be a sign-extended half, and depth is dropped. Flags 19 are
    // both halves valid plus X rounded.
    if (s_cpu_mode && rt != 0 && scalar_valid(s_gpr_s[rt], value) && fits16(value)) {
        const double c = s_gpr_s[rt].value;
        const double dd = c - sv(value);
        if (dd > -1.0 && dd < 2.0) {
            e->x = static_cast<s32>(std::floor(c * 65536.0));
            e->y = static_cast<s32>(value & 0xFFFF0000u);
            e->z = 0;
            e->flags = static_cast<u16>(std::floor(c) == sv(value) ? 3 : 19);
            e->raw = value;
            e->generation = s_gen;
        }
    }
    log_store(address, value, 0x2B, static_cast<u8>(rt), src_live, src_flags, e);
}

void psx_pgxp_cop2(CPUState *, u32 word, u32 value, u32 address) {
    if (!g_pgxp_active) return;
    const u32 op = op_of(word), rt = rt_of(word), rd = rd_of(word);
    if (op == 0x32) {
        PGXPValue *e = ptr_w(address);
        if (e && live(*e)) {
            validate(*e, value);
            s_gte[rt] = *e;
        } else {
            raw_only(s_gte[rt], value);
        }
        // The loaded word brings no scalar, so the old one must not survive in the GTE register.
        discard(s_gte_s[rt]);
        sxy_rule(rt);
        return;
    }
    if (op == 0x3A) {
        PGXPValue *e = ptr_w(address);
        if (!e) return;
        PGXPValue &g = s_gte[rt];
        const bool src_live = live(g);
        const u16 src_flags = g.flags;
        if (src_live) {
            validate(g, value);
            *e = g;
        } else {
            raw_only(*e, value);
        }
        log_store(address, value, 0x3A, static_cast<u8>(rt), src_live, src_flags, e);
        return;
    }
    if (op != 0x12) return;
    switch (rs_of(word)) {
    case 0:  // MFC2
    case 2:  // CFC2
    {
        if (rt == 0) return;
        const bool ctrl = rs_of(word) == 2;
        // Control register shadows are kept in CPU mode alone; otherwise CTC2 stores raw words and
        // CFC2 reads them back as such.
        if (ctrl && !s_cpu_mode) {
            raw_only(s_gpr[rt], value);
            discard(s_gpr_s[rt]);
            return;
        }
        PGXPValue &src = ctrl ? s_gtc[rd] : s_gte[rd];
        const PGXPScalar &sc = ctrl ? s_gtc_s[rd] : s_gte_s[rd];
        if (live(src)) {
            validate(src, value);
            s_gpr[rt] = src;
        } else {
            raw_only(s_gpr[rt], value);
        }
        if (s_cpu_mode && scalar_valid(sc, value)) s_gpr_s[rt] = sc;
        else discard(s_gpr_s[rt]);
        return;
    }
    case 4: {  // MTC2
        if (rt != 0 && live(s_gpr[rt])) {
            validate(s_gpr[rt], value);
            s_gte[rd] = s_gpr[rt];
        } else {
            raw_only(s_gte[rd], value);
        }
        discard(s_gte_s[rd]);
        // Scalars enter only data registers 8 to 11 (IR0 to IR3), and only for values that fit 16
        // signed bits.
        if (s_cpu_mode && rt != 0 && rd >= 8 && rd <= 11 && scalar_valid(s_gpr_s[rt], value) && fits16(value))
            s_gte_s[rd] = s_gpr_s[rt];
        sxy_rule(rd);
        return;
    }
    case 6:  // CTC2
        if (s_cpu_mode && rt != 0) {
            if (live(s_gpr[rt])) {
                validate(s_gpr[rt], value);
                s_gtc[rd] = s_gpr[rt];
            } else {
                raw_only(s_gtc[rd], value);
            }
            if (scalar_valid(s_gpr_s[rt], value)) s_gtc_s[rd] = s_gpr_s[rt];
            else discard(s_gtc_s[rd]);
        } else {
            raw_only(s_gtc[rd], value);
            discard(s_gtc_s[rd]);
        }
        return;
    default: return;
    }
}

void psx_pgxp_alu(CPUState *, u32 word, u32 result, u32 a, u32 b) {
    if (!g_pgxp_active) return;
    const u32 op = op_of(word), rs = rs_of(word), rt = rt_of(word);
    // Copies, because the destination may be the same register and is overwritten before the
    // operands are last used. Register 0 has no shadow.
    const PGXPValue s = rs ? s_gpr[rs] : kNoShadow;
    const PGXPValue t = rt ? s_gpr[rt] : kNoShadow;
    bool precise = false, have = false;
    double value = 0.0;

    if (op == 0) {
        const u32 funct = word & 63u, rd = rd_of(word);
        if (funct == 0x11 || funct == 0x13) {  // MTHI, MTLO
            const u32 dst = funct == 0x11 ? kHi : kLo;
            if (s_cpu_mode && rs != 0 && live(s_gpr[rs])) {
                validate(s_gpr[rs], result);
                s_gpr[dst] = s_gpr[rs];
            } else {
                raw_only(s_gpr[dst], result);
            }
            if (s_cpu_mode) {
                value = gpr_scalar(rs, result, &precise);
                if (precise) set_scalar(s_gpr_s[dst], value, result);
                else discard(s_gpr_s[dst]);
            }
            return;
        }
        if (rd == 0) return;
        const bool shift = funct < 0x08 && funct != 0x01 && funct != 0x05;
        // For shifts a is the value of rt, and b holds the amount in the variable forms, of which
        // the low five bits count.
        const u32 amount = (funct & 4u) ? (b & 31u) : sa_of(word);
        // Scalars first: the destination may be one of the operands.
        if (s_cpu_mode) {
            if (shift && rt != 0) {
                const double g = gpr_scalar(rt, a, &precise);
                if (precise) {
                    if (funct == 0x00 || funct == 0x04) {
                        // Dropped if the shift loses bits or changes the sign: 0x8000 << 16 is
                        // 2147483648 in 64 bits but negative in the register.
                        if ((s64{sv(a)} << amount) == s64{sv(result)}) have = true, value = std::ldexp(g, amount);
                    } else if (funct == 0x03 || funct == 0x07 || sv(a) >= 0) {
                        // A logical shift of a negative register brings in zeros and is no
                        // division, so it is left out. Elsewhere the fraction is kept: a precise 7
                        // shifted right by 1 leaves 3 in the register and 3.5 in the scalar.
                        have = true;
                        value = std::ldexp(g, -static_cast<int>(amount));
                    }
                }
            } else if (funct == 0x10 || funct == 0x12) {
                const PGXPScalar &c = s_gpr_s[funct == 0x10 ? kHi : kLo];
                if (scalar_valid(c, result)) have = true, value = c.value;
            } else if (funct >= 0x20 && funct <= 0x23) {
                bool pa = false, pb = false;
                const double ga = gpr_scalar(rs, a, &pa), gb = gpr_scalar(rt, b, &pb);
                const bool sub = funct >= 0x22;
                const s64 exact = sub ? s64{sv(a)} - sv(b) : s64{sv(a)} + sv(b);
                // One precise operand is enough, the other counts as its integer. Comparing in 64
                // bits rejects sums that wrapped around.
                if ((pa || pb) && exact == s64{sv(result)}) have = true, value = sub ? ga - gb : ga + gb;
            } else if (funct == 0x25 && (rs == 0 || rt == 0)) {
                value = gpr_scalar(rs == 0 ? rt : rs, result, &precise);
                have = precise;
            }
        }
        PGXPValue &d = s_gpr[rd];
        if (shift) {
            raw_only(d, result);
            // A shift by 16 moves one half whole into the other's place, so its 16.16 value moves
            // with it: y = 100.5 becomes x = 100.5 after SRA. The vacated half is exact fill, and
            // depth is not carried. Other amounts stay raw-only.
            if (s_cpu_mode && amount == 16 && live(t)) {
                if (funct & 3u) {
                    if ((t.flags & PGXP_Y_VALID) && hi16(a) == hi16(t.raw)) {
                        d.x = t.y;
                        d.flags = static_cast<u16>((t.flags & PGXP_Y_ROUNDED) ? 19 : 3);
                    } else {
                        d.flags = PGXP_Y_VALID;
                    }
                    d.y = static_cast<s32>(result & 0xFFFF0000u);
                } else {
                    if ((t.flags & PGXP_X_VALID) && lo16(a) == lo16(t.raw)) {
                        d.y = t.x;
                        d.flags = static_cast<u16>((t.flags & PGXP_X_ROUNDED) ? 35 : 3);
                    } else {
                        d.flags = PGXP_X_VALID;
                    }
                    d.x = 0;
                }
            }
        } else if (funct == 0x10 || funct == 0x12) {
            PGXPValue &src = s_gpr[funct == 0x10 ? kHi : kLo];
            if (s_cpu_mode && live(src)) {
                validate(src, result);
                d = src;
            } else {
                raw_only(d, result);
            }
        } else if (funct >= 0x20 && funct <= 0x23) {
            additions(d, word, result, s, a, t, b);
        } else if (funct >= 0x24 && funct <= 0x27) {
            // OR with register 0 is the usual move and keeps the full shadow, depth included, in
            // either mode.
            if (funct == 0x25 && (rs == 0 || rt == 0)) copy_or_raw(d, rs == 0 ? t : s, result);
            else alu_bitwise(d, result, &s, a, &t, b);
        } else {
            raw_only(d, result);
        }
        if (s_cpu_mode) {
            // Without a new value the old scalar must go, as it belonged to the register's
            // previous content.
            if (have) set_scalar(s_gpr_s[rd], value, result);
            else discard(s_gpr_s[rd]);
        }
        return;
    }

    if (rt == 0) return;
    const u32 imm = word & 0xFFFFu;
    const s32 simm = static_cast<s16>(imm);
    if (s_cpu_mode && (op == 0x08 || op == 0x09) && rs != 0) {
        const double g = gpr_scalar(rs, a, &precise);
        if (precise && s64{sv(a)} + simm == s64{sv(result)}) have = true, value = g + simm;
    }
    PGXPValue &d = s_gpr[rt];
    switch (op) {
    case 0x0C:
    case 0x0D:
    case 0x0E:
        alu_bitwise(d, result, &s, a, nullptr, imm);
        // ORI onto an empty low half, as in the LUI and ORI pair, yields exactly the immediate. A
        // half already carried over is left alone.
        if (op == 0x0D && lo16(a) == 0 && !(d.flags & PGXP_X_VALID)) {
            d.x = static_cast<s32>(imm << 16);
            d.flags |= PGXP_X_VALID;
        }
        break;
    case 0x0F:
        raw_only(d, result);
        d.y = static_cast<s32>(result & 0xFFFF0000u);
        // Both halves of a LUI result are known constants, so both are valid.
        d.flags = 3;
        break;
    case 0x08:
    case 0x09:
        // Adding 0 is a move and keeps the shadow outside CPU mode too; add_immediate would not.
        if (simm == 0) copy_or_raw(d, s, result);
        else add_immediate(d, result, s, a, simm);
        break;
    default: raw_only(d, result); break;
    }
    if (s_cpu_mode) {
        if (have) set_scalar(s_gpr_s[rt], value, result);
        else discard(s_gpr_s[rt]);
    }
}

void psx_pgxp_muldiv(CPUState *, u32 word, u32 hi, u32 lo, u32 rs_value, u32 rt_value) {
    if (!g_pgxp_active) return;
    // Products and quotients are not packed coordinates, so HI and LO get raw shadows, and in CPU
    // mode LO may get a scalar. HI never does.
    raw_only(s_gpr[kHi], hi);
    raw_only(s_gpr[kLo], lo);
    discard(s_gpr_s[kHi]);
    discard(s_gpr_s[kLo]);
    if (!s_cpu_mode) return;
    const u32 funct = word & 63u;
    // The odd functs are the unsigned forms. With a top bit set the signed reading used for
    // scalars would be a different number.
    if ((funct & 1u) && ((rs_value | rt_value) & 0x80000000u)) return;
    bool pg = false, ph = false;
    const double g = gpr_scalar(rs_of(word), rs_value, &pg);
    const double h = gpr_scalar(rt_of(word), rt_value, &ph);
    if (!pg && !ph) return;
    if (funct == 0x18 || funct == 0x19) {
        // The product must fit LO as a signed word. A register of 3 with scalar 3.25 times 4
        // leaves 12 in LO and 13.0 in the scalar.
        if (s64{sv(rs_value)} * sv(rt_value) == s64{sv(lo)}) set_scalar(s_gpr_s[kLo], g * h, lo);
    } else if (funct == 0x1A || funct == 0x1B) {
        // Excludes division by zero, by integer or by scalar, and the one signed quotient that
        // overflows. Otherwise the fraction that LO truncates is kept: a precise 7 / 2 gives 3.5
        // beside 3.
        if (rt_value != 0 && h != 0.0 && !(rt_value == 0xFFFFFFFFu && rs_value == 0x80000000u))
            set_scalar(s_gpr_s[kLo], g / h, lo);
    }
}
}
