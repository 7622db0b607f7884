// GTE registers: the read and write rules of the 64 COP2 registers on the CPU context's
// backing words and on a working record, and the wrapper that runs one command.
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu/traps.h"
#include "core/gte/gte_api.h"
#include "core/gte/gte_fgsrc.h"
#include "core/gte/gte_pgxp_hooks.h"
#include "core/gte/gte_precision.h"
#include "core/gte/gte_state.h"
#include "core/time/pipeline.h"
#include "core/render_pass_hooks.h"

namespace Quillmere::GTE {

// Non-zero only between gte_replay_side_effects_begin and gte_replay_side_effects_end. While it is
// set, SXY writes are not reported to g_gte_pgxp and gte_execute_impl leaves out its projection
// and frame-generation notes; register results stay the same.
u8 s_gte_replay_sandbox = 0;
// Refreshed from the return address register before each dispatch in gte_execute_impl, so between
// commands it still holds the site of the last one.
u32 s_gte_call_site = 0;

namespace {

// Control registers stored as their low half sign-extended: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
constexpr u32 kCtrlSignExtended = 0x6C101010u;

// Data register numbers, which are also word indices into cop2_data. SZ1 and SZ2 have no name
// here, so the switches below spell the depth registers as 16 to 19.
enum : u32 {
    D_VXY0 = 0, D_VZ0 = 1, D_VXY1 = 2, D_VZ1 = 3, D_VXY2 = 4, D_VZ2 = 5, D_RGBC = 6, D_OTZ = 7,
    D_IR0 = 8, D_IR1 = 9, D_IR2 = 10, D_IR3 = 11, D_SXY0 = 12, D_SXY1 = 13, D_SXY2 = 14,
    D_SXYP = 15, D_SZ0 = 16, D_SZ3 = 19, D_RGB0 = 20, D_RGB1 = 21, D_RGB2 = 22, D_RES1 = 23,
    D_MAC0 = 24, D_MAC1 = 25, D_MAC2 = 26, D_MAC3 = 27, D_IRGB = 28, D_ORGB = 29, D_LZCS = 30,
    D_LZCR = 31,
};

// The detour through s16 copies bit 15 into the upper half: 0x8000 becomes 0xFFFF8000, 0x7FFF
// stays as it is.
inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(v & 0xFFFFu))); }
inline u32 zext16(u32 v) { return v & 0xFFFFu; }
inline s16 lo16(u32 v) { return static_cast<s16>(v & 0xFFFFu); }
inline s16 hi16(u32 v) { return static_cast<s16>(v >> 16); }
// Both halves pass through u16 first, otherwise a negative low half would smear ones over the high
// one: pack16(-1, 2) is 0x0002FFFF.
inline u32 pack16(s16 lo, s16 hi) { return static_cast<u16>(lo) | (static_cast<u32>(static_cast<u16>(hi)) << 16); }

// Red sits in the low byte and the fourth byte on top; color_of is the exact inverse.
inline u32 color_word(GteColor c) {
    return c.r | (static_cast<u32>(c.g) << 8) | (static_cast<u32>(c.b) << 16) | (static_cast<u32>(c.c) << 24);
}
inline GteColor color_of(u32 v) {
    return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}

// Value that FLAG takes on a write. Bits 12 to 30 are kept and bit 31 is never taken from v: it is
// the summary of bits 30-23 and 18-13. Writing 0x00002000 therefore stores 0x80002000, while
// 0x80001000 stores 0x00001000, because bit 12 does not count towards the summary.
u32 flag_write_value(u32 v) {
    u32 f = v & 0x7FFFF000u;
    if (v & 0x7F87E000u) f |= 0x80000000u;
    return f;
}

// The casts drop the upper half of each IR word, so the result is right even before the words have
// been made canonical.
u32 backing_packed_color(const u32 *d) {
    return gte_pack_ir_color(static_cast<s16>(d[D_IR1]), static_cast<s16>(d[D_IR2]), static_cast<s16>(d[D_IR3]));
}

// Passes the register number as written, which lets the receiver tell a plain SXY2 write (14) from
// a push through SXYP (15).
void tell_sxy_written(u32 n, u32 v) {
    if (g_gte_pgxp_armed && !s_gte_replay_sandbox) g_gte_pgxp.reg_written(n, v);
}

// Control words <-> working record.
void ctrl_in(GTEState *st, const u32 *c) {
    st->RT11 = lo16(c[0]); st->RT12 = hi16(c[0]);
    st->RT13 = lo16(c[1]); st->RT21 = hi16(c[1]);
    st->RT22 = lo16(c[2]); st->RT23 = hi16(c[2]);
    st->RT31 = lo16(c[3]); st->RT32 = hi16(c[3]);
    st->RT33 = lo16(c[4]);
    st->TRX = static_cast<s32>(c[5]); st->TRY = static_cast<s32>(c[6]); st->TRZ = static_cast<s32>(c[7]);
    st->L11 = lo16(c[8]); st->L12 = hi16(c[8]);
    st->L13 = lo16(c[9]); st->L21 = hi16(c[9]);
    st->L22 = lo16(c[10]); st->L23 = hi16(c[10]);
    st->L31 = lo16(c[11]); st->L32 = hi16(c[11]);
    st->L33 = lo16(c[12]);
    st->RBK = static_cast<s32>(c[13]); st->GBK = static_cast<s32>(c[14]); st->BBK = static_cast<s32>(c[15]);
    st->LR1 = lo16(c[16]); st->LR2 = hi16(c[16]);
    st->LR3 = lo16(c[17]); st->LG1 = hi16(c[17]);
    st->LG2 = lo16(c[18]); st->LG3 = hi16(c[18]);
    st->LB1 = lo16(c[19]); st->LB2 = hi16(c[19]);
    st->LB3 = lo16(c[20]);
    st->RFC = static_cast<s32>(c[21]); st->GFC = static_cast<s32>(c[22]); st->BFC = static_cast<s32>(c[23]);
    st->OFX = static_cast<s32>(c[24]); st->OFY = static_cast<s32>(c[25]);
    // H is unsigned in the record although the register reads back sign-extended; ctrl_out
    // restores that form, so 0x8000 is 32768 here and 0xFFFF8000 in the control word.
    st->H = static_cast<u16>(c[26]);
    st->DQA = lo16(c[27]);
    st->DQB = static_cast<s32>(c[28]);
    st->ZSF3 = lo16(c[29]); st->ZSF4 = lo16(c[30]);
    // Bit 31 is lost here. A caller that needs the summary bit must put FLAG back afterwards, as
    // gte_ctc2 does.
    st->FLAG = c[31] & 0x7FFFF000u;
}

void ctrl_out(const GTEState *st, u32 *c) {
    // Mirror of ctrl_in: the halves must be paired in the same order in both, or a write to one
    // control register through gte_ctc2 would scramble others.
    c[0] = pack16(st->RT11, st->RT12);
    c[1] = pack16(st->RT13, st->RT21);
    c[2] = pack16(st->RT22, st->RT23);
    c[3] = pack16(st->RT31, st->RT32);
    c[4] = sext16(static_cast<u16>(st->RT33));
    c[5] = static_cast<u32>(st->TRX); c[6] = static_cast<u32>(st->TRY); c[7] = static_cast<u32>(st->TRZ);
    c[8] = pack16(st->L11, st->L12);
    c[9] = pack16(st->L13, st->L21);
    c[10] = pack16(st->L22, st->L23);
    c[11] = pack16(st->L31, st->L32);
    c[12] = sext16(static_cast<u16>(st->L33));
    c[13] = static_cast<u32>(st->RBK); c[14] = static_cast<u32>(st->GBK); c[15] = static_cast<u32>(st->BBK);
    c[16] = pack16(st->LR1, st->LR2);
    c[17] = pack16(st->LR3, st->LG1);
    c[18] = pack16(st->LG2, st->LG3);
    c[19] = pack16(st->LB1, st->LB2);
    c[20] = sext16(static_cast<u16>(st->LB3));
    c[21] = static_cast<u32>(st->RFC); c[22] = static_cast<u32>(st->GFC); c[23] = static_cast<u32>(st->BFC);
    c[24] = static_cast<u32>(st->OFX); c[25] = static_cast<u32>(st->OFY);
    c[26] = sext16(st->H);
    c[27] = sext16(static_cast<u16>(st->DQA));
    c[28] = static_cast<u32>(st->DQB);
    c[29] = sext16(static_cast<u16>(st->ZSF3));
    c[30] = sext16(static_cast<u16>(st->ZSF4));
    c[31] = st->FLAG;
}

// Four words at a time (plain vector types: SSE2 on x86-64, the same code elsewhere).
using Words4 = s32 __attribute__((vector_size(16)));
using UWords4 = u32 __attribute__((vector_size(16)));
// Copying with memcpy puts no alignment demand on p and breaks no aliasing rule; store4 does the
// same in the other direction.
inline Words4 load4(const u32 *p) {
    Words4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(u32 *p, Words4 v) { std::memcpy(p, &v, sizeof v); }

// gte_pack_ir_color on lanes 1-3 of the sign-extended IR words: each IR >> 7 clamped to 0..31.
inline u32 packed_ir_color(Words4 ir) {
#if defined(__SSE2__)
    // In 16-bit lanes (every IR >> 7 fits), clamped, then weighed 1, 32 and 1024 and summed
    // by one multiply-add: lane pair 0 gives IR1's field, pair 1 the other two.
    const __m128i f = _mm_packs_epi32(_mm_srai_epi32(reinterpret_cast<__m128i>(ir), 7), _mm_setzero_si128());
    const __m128i c = _mm_min_epi16(_mm_max_epi16(f, _mm_setzero_si128()), _mm_set1_epi16(31));
    // Weight 0 on lane 0 removes IR0. With IR1 = 0xF80, IR2 = 0x80 and IR3 = -5 the clamped fields
    // are 31, 1 and 0, the pair sums are 31 and 32, and the packed colour is 63.
    const __m128i w = _mm_madd_epi16(c, _mm_setr_epi16(0, 1, 32, 1024, 0, 0, 0, 0));
    return static_cast<u32>(_mm_cvtsi128_si32(w) + _mm_cvtsi128_si32(_mm_shuffle_epi32(w, 1)));
#else
    Words4 f = ir >> 7;
    // A negative lane shifts to all ones, so its inverted mask clears it to 0; other lanes pass
    // unchanged.
    f &= ~(f >> 31);
    // A vector comparison yields all ones in each lane where it holds, which makes it usable as a
    // mask that swaps in 31.
    const Words4 over = f > 31;
    f = (f & ~over) | (31 & over);
    return static_cast<u32>(f[1]) | static_cast<u32>(f[2]) << 5 | static_cast<u32>(f[3]) << 10;
#endif
}

// The canonical form of the backing words: VZ0-VZ2 and IR0-IR3 sign-extended, OTZ and
// SZ0-SZ3 zero-extended, SXYP the SXY2 word, IRGB/ORGB the packed IR colour, LZCR the leading
// count of LZCS, and the 16-bit control registers (the bits of kCtrlSignExtended)
// sign-extended. It runs before every register write, so the IR and SZ words go four at a
// time and the packed colour's three fields are clamped together.
inline void canonical_words(u32 *d, u32 *c) {
    static_assert(D_IR0 == 8 && D_IR3 == 11 && D_SZ0 == 16 && D_SZ3 == 19);
    // The left shift is done on unsigned lanes, where losing the top bits is well defined; the
    // signed right shift then brings bit 15 down as the sign.
    const Words4 ir = reinterpret_cast<Words4>(reinterpret_cast<UWords4>(load4(d + D_IR0)) << 16) >> 16;
    store4(d + D_IR0, ir);
    store4(d + D_SZ0, load4(d + D_SZ0) & 0xFFFF);
    d[D_VZ0] = sext16(d[D_VZ0]);
    d[D_VZ1] = sext16(d[D_VZ1]);
    d[D_VZ2] = sext16(d[D_VZ2]);
    d[D_OTZ] = zext16(d[D_OTZ]);
    d[D_SXYP] = d[D_SXY2];
    // Packed from the lanes just sign-extended, so both colour words agree with IR1-IR3 whatever
    // was in them before.
    const u32 packed = packed_ir_color(ir);
    d[D_IRGB] = packed;
    d[D_ORGB] = packed;
    d[D_LZCR] = gte_leading_count(d[D_LZCS]);
    // Ties the hand-written list below to the mask used by the read and write paths; a register
    // added to one must be added to the other.
    static_assert(kCtrlSignExtended == (1u << 4 | 1u << 12 | 1u << 20 | 1u << 26 | 1u << 27 | 1u << 29 | 1u << 30));
    c[4] = sext16(c[4]);
    c[12] = sext16(c[12]);
    c[20] = sext16(c[20]);
    c[26] = sext16(c[26]);
    c[27] = sext16(c[27]);
    c[29] = sext16(c[29]);
    c[30] = sext16(c[30]);
}

// The working record is the backing words themselves (see GTEState): a command runs on them in
// place, with the words it derives taken from their sources first, and leaves them in
// canonical form.
GTEState *record_of(CPUState *cpu) {
    // The record spans 64 words starting at cop2_data, so cop2_ctrl has to follow it directly in
    // CPUState. Nothing is copied: what a command writes to the record is at once in the CPU
    // context.
    GTEState *st = reinterpret_cast<GTEState *>(cpu->cop2_data);
    st->SXYP = st->SXY2;
    st->LZCR = gte_leading_count(static_cast<u32>(st->LZCS));
    st->FLAG &= 0x7FFFF000u;
    return st;
}

}  // namespace

u32 gte_leading_count(u32 v) {
    // Inverting a negative value turns its leading ones into zeros, so one count serves both
    // signs: 0x00FFFFFF gives 8, and 0xFFF00000 becomes 0x000FFFFF and gives 12.
    const u32 x = (v & 0x80000000u) ? ~v : v;
    return static_cast<u32>(std::countl_zero(x));
}

u32 gte_pack_ir_color(s32 ir1, s32 ir2, s32 ir3) {
    auto field = [](s32 ir) -> u32 {
        // The shift is arithmetic, so negative input stays negative and clamps to 0, and 0x1000
        // gives 32, which clamps to 31.
        const s32 v = ir >> 7;
        return v < 0 ? 0u : v > 31 ? 31u : static_cast<u32>(v);
    };
    return field(ir1) | (field(ir2) << 5) | (field(ir3) << 10);
}

// ---- Working-record register rules ----

void gte_mtc2(GTEState *st, u32 n, u32 v) {
    // Each 16-bit register is assigned through its own member, so the pad beside it keeps its old
    // content; gte_mfc2 does not read the pads.
    switch (n) {
    case D_VXY0: st->VX0 = lo16(v); st->VY0 = hi16(v); break;
    case D_VZ0: st->VZ0 = lo16(v); break;
    case D_VXY1: st->VX1 = lo16(v); st->VY1 = hi16(v); break;
    case D_VZ1: st->VZ1 = lo16(v); break;
    case D_VXY2: st->VX2 = lo16(v); st->VY2 = hi16(v); break;
    case D_VZ2: st->VZ2 = lo16(v); break;
    case D_RGBC: st->RGBC = color_of(v); break;
    case D_OTZ: st->OTZ = static_cast<u16>(v); break;
    case D_IR0: st->IR0 = lo16(v); break;
    case D_IR1: st->IR1 = lo16(v); break;
    case D_IR2: st->IR2 = lo16(v); break;
    case D_IR3: st->IR3 = lo16(v); break;
    case D_SXY0: st->SXY0 = v; break;
    case D_SXY1: st->SXY1 = v; break;
    case D_SXY2: st->SXY2 = v; st->SXYP = v; break;
    // A write to SXYP pushes the screen FIFO. The oldest entry must move first, or SXY1 would be
    // overwritten before it reached SXY0.
    case D_SXYP: st->SXY0 = st->SXY1; st->SXY1 = st->SXY2; st->SXY2 = v; st->SXYP = v; break;
    case 16: st->SZ0 = static_cast<u16>(v); break;
    case 17: st->SZ1 = static_cast<u16>(v); break;
    case 18: st->SZ2 = static_cast<u16>(v); break;
    case 19: st->SZ3 = static_cast<u16>(v); break;
    case D_RGB0: st->RGB0 = color_of(v); break;
    case D_RGB1: st->RGB1 = color_of(v); break;
    case D_RGB2: st->RGB2 = color_of(v); break;
    case D_RES1: st->RES1 = v; break;
    case D_MAC0: st->MAC0 = static_cast<s32>(v); break;
    case D_MAC1: st->MAC1 = static_cast<s32>(v); break;
    case D_MAC2: st->MAC2 = static_cast<s32>(v); break;
    case D_MAC3: st->MAC3 = static_cast<s32>(v); break;
    case D_IRGB:
        // Each 5-bit field lands in bits 7-11 of its IR register, so 31 becomes 0xF80. The IRGB
        // member is not stored, since gte_mfc2 packs it from IR1-IR3 on read.
        st->IR1 = static_cast<s16>((v & 0x1Fu) << 7);
        st->IR2 = static_cast<s16>(((v >> 5) & 0x1Fu) << 7);
        st->IR3 = static_cast<s16>(((v >> 10) & 0x1Fu) << 7);
        break;
    case D_LZCS: st->LZCS = static_cast<s32>(v); st->LZCR = gte_leading_count(v); break;
    default: break;  // ORGB, LZCR and numbers above 31 are read-only or absent
    }
}

u32 gte_mfc2(const GTEState *st, u32 n) {
    switch (n) {
    case D_VXY0: return pack16(st->VX0, st->VY0);
    case D_VZ0: return sext16(static_cast<u16>(st->VZ0));
    case D_VXY1: return pack16(st->VX1, st->VY1);
    case D_VZ1: return sext16(static_cast<u16>(st->VZ1));
    case D_VXY2: return pack16(st->VX2, st->VY2);
    case D_VZ2: return sext16(static_cast<u16>(st->VZ2));
    case D_RGBC: return color_word(st->RGBC);
    case D_OTZ: return st->OTZ;
    case D_IR0: return sext16(static_cast<u16>(st->IR0));
    case D_IR1: return sext16(static_cast<u16>(st->IR1));
    case D_IR2: return sext16(static_cast<u16>(st->IR2));
    case D_IR3: return sext16(static_cast<u16>(st->IR3));
    case D_SXY0: return st->SXY0;
    case D_SXY1: return st->SXY1;
    // Both numbers read the newest FIFO entry; reading SXYP does not pop or shift anything.
    case D_SXY2: case D_SXYP: return st->SXY2;
    case 16: return st->SZ0;
    case 17: return st->SZ1;
    case 18: return st->SZ2;
    case 19: return st->SZ3;
    case D_RGB0: return color_word(st->RGB0);
    case D_RGB1: return color_word(st->RGB1);
    case D_RGB2: return color_word(st->RGB2);
    case D_RES1: return st->RES1;
    case D_MAC0: return static_cast<u32>(st->MAC0);
    case D_MAC1: return static_cast<u32>(st->MAC1);
    case D_MAC2: return static_cast<u32>(st->MAC2);
    case D_MAC3: return static_cast<u32>(st->MAC3);
    case D_IRGB: case D_ORGB: return gte_pack_ir_color(st->IR1, st->IR2, st->IR3);
    case D_LZCS: return static_cast<u32>(st->LZCS);
    // Counted afresh from LZCS, so a stale LZCR member cannot show through.
    case D_LZCR: return gte_leading_count(static_cast<u32>(st->LZCS));
    default: return 0;
    }
}

void gte_ctc2(GTEState *st, u32 n, u32 v) {
    if (n > 31) return;
    u32 c[32];
    // The write goes through the 32 packed words, so a register holding two matrix elements needs
    // no case of its own. Registers other than n make the round trip unchanged.
    ctrl_out(st, c);
    if (n == 31) c[31] = flag_write_value(v);
    else c[n] = ((kCtrlSignExtended >> n) & 1u) ? sext16(v) : v;
    ctrl_in(st, c);
    // ctrl_in has masked off bit 31. This restores the summary bit, both for a write to FLAG and
    // for the old FLAG when another register was written.
    st->FLAG = c[31];
}

u32 gte_cfc2(const GTEState *st, u32 n) {
    if (n > 31) return 0;
    u32 c[32];
    ctrl_out(st, c);
    return c[n];
}

}  // namespace Quillmere::GTE

using namespace Quillmere::GTE;

// ---- Backing words of the CPU context ----

extern "C" void gte_cpu_canonicalize_backing(CPUState *cpu) { canonical_words(cpu->cop2_data, cpu->cop2_ctrl); }

// Applies the read rules to the value returned and leaves the backing words alone, so it gives
// correct results on words that are not canonical yet. Numbers above 31 read as 0.
extern "C" u32 gte_read_data(CPUState *cpu, u32 n) {
    const u32 *d = cpu->cop2_data;
    switch (n) {
    case D_VZ0: case D_VZ1: case D_VZ2: case D_IR0: case D_IR1: case D_IR2: case D_IR3:
        return sext16(d[n]);
    case D_OTZ: case 16: case 17: case 18: case 19:
        return zext16(d[n]);
    case D_SXYP:
        return d[D_SXY2];
    case D_IRGB: case D_ORGB:
        return backing_packed_color(d);
    case D_LZCR:
        return gte_leading_count(d[D_LZCS]);
    default:
        return n < 32 ? d[n] : 0;
    }
}

extern "C" u32 gte_read_ctrl(CPUState *cpu, u32 n) {
    if (n > 31) return 0;
    const u32 v = cpu->cop2_ctrl[n];
    return ((kCtrlSignExtended >> n) & 1u) ? sext16(v) : v;
}

extern "C" void gte_write_data(CPUState *cpu, u32 n, u32 v) {
    // Runs ahead of the range check, so even a write to a number above 31 leaves the words
    // canonical. The cases below then only have to keep up the words that depend on the one they
    // change.
    gte_cpu_canonicalize_backing(cpu);
    if (n > 31) return;
    u32 *d = cpu->cop2_data;
    switch (n) {
    case D_VZ0: case D_VZ1: case D_VZ2: case D_IR0:
        d[n] = sext16(v);
        break;
    case D_IR1: case D_IR2: case D_IR3:
        d[n] = sext16(v);
        // The colour words were derived before this write and would otherwise keep the old IR
        // value.
        d[D_IRGB] = d[D_ORGB] = backing_packed_color(d);
        break;
    case D_OTZ: case 16: case 17: case 18: case 19:
        d[n] = zext16(v);
        break;
    case D_SXY0: case D_SXY1:
        d[n] = v;
        tell_sxy_written(n, v);
        break;
    case D_SXY2:
        d[D_SXY2] = d[D_SXYP] = v;
        tell_sxy_written(n, v);
        break;
    case D_SXYP:
        // Same push as in gte_mtc2: shift from the oldest entry up, then store v in both SXY2 and
        // its SXYP mirror.
        d[D_SXY0] = d[D_SXY1];
        d[D_SXY1] = d[D_SXY2];
        d[D_SXY2] = d[D_SXYP] = v;
        tell_sxy_written(n, v);
        break;
    case D_IRGB:
        d[D_IR1] = (v & 0x1Fu) << 7;
        d[D_IR2] = ((v >> 5) & 0x1Fu) << 7;
        d[D_IR3] = ((v >> 10) & 0x1Fu) << 7;
        // No repacking is needed: shifting each field up by 7 and back returns it, and a 5-bit
        // field is never clamped.
        d[D_IRGB] = d[D_ORGB] = v & 0x7FFFu;
        break;
    case D_ORGB:
        // ORGB is read-only, so v is dropped and both words are derived from the IR registers
        // again.
        d[D_IRGB] = d[D_ORGB] = backing_packed_color(d);
        break;
    case D_LZCS:
        d[D_LZCS] = v;
        d[D_LZCR] = gte_leading_count(v);
        break;
    case D_LZCR:
        d[D_LZCR] = gte_leading_count(d[D_LZCS]);
        break;
    default:
        d[n] = v;
        break;
    }
}

// Follows the same order as gte_write_data: canonical form first, then the range check. FLAG gets
// its own rule, and the registers in kCtrlSignExtended keep only the low half of v.
extern "C" void gte_write_ctrl(CPUState *cpu, u32 n, u32 v) {
    gte_cpu_canonicalize_backing(cpu);
    if (n > 31) return;
    if (n == 31) cpu->cop2_ctrl[31] = flag_write_value(v);
    else cpu->cop2_ctrl[n] = ((kCtrlSignExtended >> n) & 1u) ? sext16(v) : v;
}

// Goes further than gte_cpu_canonicalize_backing: it also invalidates what g_gte_pgxp and the
// precision code track beside the registers, not just the words themselves.
extern "C" void gte_canonicalize_cpu_state(CPUState *cpu) {
    gte_cpu_canonicalize_backing(cpu);
    g_gte_pgxp.invalidate_all();
    precision_gte_invalidate();
}

// ---- Replay sandbox ----

extern "C" int gte_replay_side_effects_begin(void) {
    // The sandbox does not nest. Only the call that opened it gets 1 and owes the matching end; a
    // caller that got 0 must not call end, because that would close the sandbox for the outer
    // owner.
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = 1;
    g_gte_pgxp.suppress_begin();
    return 1;
}

extern "C" void gte_replay_side_effects_end(void) {
    // Without an open sandbox this does nothing, so suppress_end is called only after a
    // suppress_begin.
    if (!s_gte_replay_sandbox) return;
    g_gte_pgxp.suppress_end();
    s_gte_replay_sandbox = 0;
}

// ---- Command execution ----

namespace {

// Runs one command in place on the CPU context: check the opcode, let the projection hook act,
// dispatch, send out the notes, restore canonical form. charge decides whether the command's
// latency is booked on the pipeline.
void gte_execute_impl(CPUState *cpu, u32 command, bool charge) {
    const u32 op = cmd_opcode(command);
    if (!gte_opcode_known(op)) [[unlikely]] {
        // Guest-controlled: report it like every other fatal guest condition.
        char text[64];
        std::snprintf(text, sizeof text, "GTE: unknown command 0x%02X", op);
        trap_crash(text);
    }
    // RTPS (0x01) and RTPT (0x30) are the commands that project vertices; the hook and the notes
    // below apply to them alone.
    const bool projects = op == 0x01 || op == 0x30;

    // Control words 0-7, the rotation matrix and the translation vector. They are saved before the
    // hook runs, because a non-zero answer from it means they must be put back after the command.
    u32 saved_ctrl[8];
    bool substituted = false;
    if (projects && g_psx_projection_command) {
        std::memcpy(saved_ctrl, cpu->cop2_ctrl, sizeof saved_ctrl);
        substituted = g_psx_projection_command(cpu, command) != 0;
    }

    GTEState &st = *record_of(cpu);

    // The argument is the number of vertices the command projects.
    if (g_gte_pgxp_armed && projects && !s_gte_replay_sandbox) g_gte_pgxp.ws_note_project(op == 0x30 ? 3u : 1u);

    // Dome sites and the dome probe key a vertex by the guest code that asked for it.
    s_gte_call_site = cpu->gpr[31] & 0x1FFFFFFFu;
    // Works directly on the backing words, including any matrix the hook has put there.
    gte_dispatch(&st, command);
    if (g_gte_pgxp_armed) g_gte_pgxp.op_end(op);

    if (projects && !s_gte_replay_sandbox && gte_fg_source_enabled()) {
        // The mask strips the segment bits of the return address, so 0x80012340 and 0xA0012340
        // both give 0x00012340.
        const u32 source = cpu->gpr[31] & 0x1FFFFFFFu;
        const s16 v0[3] = {st.VX0, st.VY0, st.VZ0};
        if (op == 0x30) {
            const s16 v1[3] = {st.VX1, st.VY1, st.VZ1};
            const s16 v2[3] = {st.VX2, st.VY2, st.VZ2};
            // After RTPT the FIFO holds the three results in vertex order, so SXY0 belongs to the
            // first vector. RTPS pushes one result, which is why its case uses SXY2.
            fgsrc_note(&st, st.SXY0, source, v0);
            fgsrc_note(&st, st.SXY1, source, v1);
            fgsrc_note(&st, st.SXY2, source, v2);
        } else {
            fgsrc_note(&st, st.SXY2, source, v0);
        }
    }

    canonical_words(cpu->cop2_data, cpu->cop2_ctrl);
    // Must come after the command and canonical_words. The guest gets its own matrix and
    // translation back bit for bit, while FLAG, word 31, lies outside the saved range and keeps
    // the command's result.
    if (substituted) std::memcpy(cpu->cop2_ctrl, saved_ctrl, sizeof saved_ctrl);

    if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

}  // namespace

// The two entry points differ only in timing: this one charges the command's latency, and the HLE
// one gives the same results without it.
extern "C" void gte_execute(CPUState *cpu, u32 command) { gte_execute_impl(cpu, command, true); }
extern "C" void psx_hle_gte_execute(CPUState *cpu, u32 command) { gte_execute_impl(cpu, command, false); }

// ---- Inert diagnostics ----

namespace {
// Leaves an empty string when there is a buffer with room and reports length 0; a null buffer or a
// zero cap is left untouched.
int empty_json(char *buf, int cap) {
    if (buf && cap != 0) buf[0] = '\0';
    return 0;
}
}  // namespace

extern "C" u64 gte_get_exec_count(void) { return 0; }
extern "C" u64 gte_rtp_ring_total(void) { return 0; }
extern "C" u64 gte_latch_total(void) { return 0; }
extern "C" u64 gte_intpl_ring_total(void) { return 0; }
extern "C" int gte_rtp_ring_dump_json(char *buf, int cap) { return empty_json(buf, cap); }
extern "C" int gte_intpl_ring_dump_json(char *buf, int cap) { return empty_json(buf, cap); }
extern "C" int gte_latch_dump_json(char *buf, int cap) { return empty_json(buf, cap); }
extern "C" int gte_fstat_dump_json(char *buf, int cap, int) { return empty_json(buf, cap); }
