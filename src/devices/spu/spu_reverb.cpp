// The reverb network (same-side and different-side reflections, four comb taps, two all-pass
// stages per side) in its ring buffer at the top of sound RAM. It runs at half the output
// rate: the first sample of each pair holds its input and repeats the last output, the
// second feeds the mean of both inputs through one step and outputs the mean of the old and
// new outputs.
#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"

using namespace spu_internal;

namespace {

// Register order from 0x1F801DC0.
enum : u32 {
    dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2,
    mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF,
    mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2,
    vLIN, vRIN,
};

// One reverb step's view of the buffer: base and size fixed for the step.
struct Buffer {
    u32 base;
    u32 size;
    u32 cur;
    bool write_enable;

    // m is an offset in 8-byte units (possibly a difference of two), e a byte adjustment.
    u32 address(s32 m, s32 e) const {
        const s64 rel = static_cast<s64>(cur) - base + static_cast<s64>(m) * 8 + e;
        s64 wrapped = rel % static_cast<s64>(size);
        if (wrapped < 0) wrapped += size;
        return (base + static_cast<u32>(wrapped)) & 0x7FFFEu;
    }
    s32 read(s32 m, s32 e = 0) const {
        const u32 a = address(m, e);
        irq_test(a, 1);
        return static_cast<s16>(rd16(&g_spu_ram[a]));
    }
    void write(s32 m, s32 v) const {
        if (!write_enable) return;
        const u32 a = address(m, 0);
        irq_test(a, 1);
        wr16(&g_spu_ram[a], static_cast<u16>(v));
    }
};

inline s32 reg(u32 r) { return g_spu.regs[R_REVERB + r]; }             // offsets, unsigned
inline s64 gain(u32 r) { return static_cast<s16>(g_spu.regs[R_REVERB + r]); }  // signed gains
inline s32 mul15(s64 g, s64 x) { return static_cast<s32>((g * x) >> 15); }

// The reflection stage shared by the four same-side and different-side writes.
void reflect(const Buffer &b, u32 m, u32 d, s32 in) {
    const s32 p = b.read(reg(m), -2);
    const s32 dv = b.read(reg(d));
    b.write(reg(m), clamp16(p + mul15(gain(vIIR), in + mul15(gain(vWALL), dv) - p)));
}

}  // namespace

namespace spu_internal {

void reverb_step(s16 in_l, s16 in_r, bool write_enable) {
    const u32 base = static_cast<u32>(g_spu.regs[R_MBASE]) * 8u;
    const Buffer b{base, SPU_RAM_BYTES - base, g_spu.rev_cur, write_enable};

    const s32 l = mul15(gain(vLIN), in_l);
    reflect(b, mLSAME, dLSAME, l);
    const s32 r = mul15(gain(vRIN), in_r);
    reflect(b, mRSAME, dRSAME, r);
    reflect(b, mLDIFF, dRDIFF, l);
    reflect(b, mRDIFF, dLDIFF, r);

    const s32 lc1 = b.read(reg(mLCOMB1)), lc2 = b.read(reg(mLCOMB2));
    const s32 lc3 = b.read(reg(mLCOMB3)), lc4 = b.read(reg(mLCOMB4));
    const s32 rc1 = b.read(reg(mRCOMB1)), rc2 = b.read(reg(mRCOMB2));
    const s32 rc3 = b.read(reg(mRCOMB3)), rc4 = b.read(reg(mRCOMB4));
    s32 lout = mul15(gain(vCOMB1), lc1) + mul15(gain(vCOMB2), lc2) + mul15(gain(vCOMB3), lc3) + mul15(gain(vCOMB4), lc4);
    s32 rout = mul15(gain(vCOMB1), rc1) + mul15(gain(vCOMB2), rc2) + mul15(gain(vCOMB3), rc3) + mul15(gain(vCOMB4), rc4);

    const s32 apf1 = reg(dAPF1), apf2 = reg(dAPF2);
    lout = clamp16(lout - mul15(gain(vAPF1), b.read(reg(mLAPF1) - apf1)));
    b.write(reg(mLAPF1), lout);
    const s32 t1 = b.read(reg(mLAPF1) - apf1);
    rout = clamp16(rout - mul15(gain(vAPF1), b.read(reg(mRAPF1) - apf1)));
    b.write(reg(mRAPF1), rout);
    const s32 t2 = b.read(reg(mRAPF1) - apf1);

    lout = mul15(gain(vAPF1), lout) + t1;
    lout = clamp16(lout - mul15(gain(vAPF2), b.read(reg(mLAPF2) - apf2)));
    b.write(reg(mLAPF2), lout);
    const s32 t3 = b.read(reg(mLAPF2) - apf2);
    rout = mul15(gain(vAPF1), rout) + t2;
    rout = clamp16(rout - mul15(gain(vAPF2), b.read(reg(mRAPF2) - apf2)));
    b.write(reg(mRAPF2), rout);
    const s32 t4 = b.read(reg(mRAPF2) - apf2);

    g_spu.rev_out_l = mul15(clamp16(t3 + mul15(gain(vAPF2), lout)), static_cast<s16>(g_spu.regs[R_VLOUT]));
    g_spu.rev_out_r = mul15(clamp16(t4 + mul15(gain(vAPF2), rout)), static_cast<s16>(g_spu.regs[R_VROUT]));

    const u32 next = (g_spu.rev_cur + 2u) & 0x7FFFEu;
    g_spu.rev_cur = next < base ? base : next;
}

void reverb_sample(s32 rev_l, s32 rev_r, u16 ctrl, s32 *out_l, s32 *out_r) {
    if (g_spu.rev_phase == 0) {
        g_spu.rev_in_hold_l = rev_l;
        g_spu.rev_in_hold_r = rev_r;
        *out_l = g_spu.rev_out_l;
        *out_r = g_spu.rev_out_r;
        g_spu.rev_phase = 1;
        return;
    }
    const s16 in_l = clamp16((static_cast<s64>(rev_l) + g_spu.rev_in_hold_l) >> 1);
    const s16 in_r = clamp16((static_cast<s64>(rev_r) + g_spu.rev_in_hold_r) >> 1);
    const s32 old_l = g_spu.rev_out_l;
    const s32 old_r = g_spu.rev_out_r;
    reverb_step(in_l, in_r, (ctrl & CNT_REVERB_WRITE) != 0);
    *out_l = static_cast<s32>((static_cast<s64>(old_l) + g_spu.rev_out_l) >> 1);
    *out_r = static_cast<s32>((static_cast<s64>(old_r) + g_spu.rev_out_r) >> 1);
    g_spu.rev_phase = 0;
}

}  // namespace spu_internal
