// The GTE's unpacked working record and the operations that run on it. One command copies
// the backing words in, runs here, and copies the results back (core/gte/gte_regs.cpp).
#pragma once
#include <cstddef>
#include <initializer_list>

#include "util/types.h"

namespace Quillmere::GTE {

struct GteColor {
    u8 r, g, b, c;
};

// Laid out word for word as the 32 data and 32 control backing words (little-endian: a
// 16-bit register is the low half of its word, the pad the high half), so that a command runs
// on the CPU context's backing words in place (the type may alias them). The pads and
// IRGB/ORGB are not read by the commands.
struct __attribute__((may_alias)) GTEState {
    // Data words 0-31.
    s16 VX0, VY0, VZ0, pad_vz0, VX1, VY1, VZ1, pad_vz1, VX2, VY2, VZ2, pad_vz2;
    GteColor RGBC;
    u16 OTZ, pad_otz;
    s16 IR0, pad_ir0, IR1, pad_ir1, IR2, pad_ir2, IR3, pad_ir3;
    u32 SXY0, SXY1, SXY2, SXYP;  // x in bits 0-15, y in bits 16-31
    u16 SZ0, pad_sz0, SZ1, pad_sz1, SZ2, pad_sz2, SZ3, pad_sz3;
    GteColor RGB0, RGB1, RGB2;
    u32 RES1;
    s32 MAC0, MAC1, MAC2, MAC3;
    u32 IRGB, ORGB;
    s32 LZCS;
    u32 LZCR;
    // Control words 0-31.
    s16 RT11, RT12, RT13, RT21, RT22, RT23, RT31, RT32, RT33, pad_rt33;
    s32 TRX, TRY, TRZ;
    s16 L11, L12, L13, L21, L22, L23, L31, L32, L33, pad_l33;
    s32 RBK, GBK, BBK;
    s16 LR1, LR2, LR3, LG1, LG2, LG3, LB1, LB2, LB3, pad_lb3;
    s32 RFC, GFC, BFC;
    s32 OFX, OFY;
    u16 H, pad_h;
    s16 DQA, pad_dqa;
    s32 DQB;
    s16 ZSF3, pad_zsf3, ZSF4, pad_zsf4;
    u32 FLAG;
};
static_assert(sizeof(GTEState) == 64 * sizeof(u32));
static_assert(offsetof(GTEState, RGBC) == 6 * 4 && offsetof(GTEState, SXY0) == 12 * 4 &&
              offsetof(GTEState, SZ3) == 19 * 4 && offsetof(GTEState, LZCR) == 31 * 4);
static_assert(offsetof(GTEState, RT11) == 32 * 4 && offsetof(GTEState, TRX) == 37 * 4 &&
              offsetof(GTEState, RBK) == 45 * 4 && offsetof(GTEState, RFC) == 53 * 4 &&
              offsetof(GTEState, H) == 58 * 4 && offsetof(GTEState, ZSF4) == 62 * 4 &&
              offsetof(GTEState, FLAG) == 63 * 4);

// Command word fields.
inline u32 cmd_opcode(u32 command) { return command & 0x3Fu; }
inline bool cmd_sf(u32 command) { return (command >> 19) & 1u; }
inline bool cmd_lm(u32 command) { return (command >> 10) & 1u; }

// Register rules on a working record (SXYP kept equal to SXY2; IRGB/ORGB computed on read).
void gte_mtc2(GTEState *st, u32 n, u32 v);
u32 gte_mfc2(const GTEState *st, u32 n);
void gte_ctc2(GTEState *st, u32 n, u32 v);
u32 gte_cfc2(const GTEState *st, u32 n);

// Leading count: leading bits equal to bit 31 (32 for 0 and 0xFFFFFFFF).
u32 gte_leading_count(u32 v);
// IR1-IR3 as the 15-bit colour that IRGB/ORGB read.
u32 gte_pack_ir_color(s32 ir1, s32 ir2, s32 ir3);

// Shared steps.
void gte_store_mac_ir(GTEState *st, int i, s64 sum, int shift, bool lm);
void light_transform(GTEState *st, const s16 v[3], u32 command);
void light_color(GTEState *st, u32 command);
void color_output(GTEState *st, u32 command);
void depth_cue_from_mac(GTEState *st, s64 a, s64 b, s64 c, u32 command);
void color_push(GTEState *st);

// The 22 commands: FLAG := 0, the command, then the summary bit.
void gte_rtps(GTEState *st, u32 command);
void gte_rtpt(GTEState *st, u32 command);
void gte_nclip(GTEState *st, u32 command);
void gte_op(GTEState *st, u32 command);
void gte_dpcs(GTEState *st, u32 command);
void gte_intpl(GTEState *st, u32 command);
void gte_mvmva(GTEState *st, u32 command);
void gte_ncds(GTEState *st, u32 command);
void gte_cdp(GTEState *st, u32 command);
void gte_ncdt(GTEState *st, u32 command);
void gte_nccs(GTEState *st, u32 command);
void gte_cc(GTEState *st, u32 command);
void gte_ncs(GTEState *st, u32 command);
void gte_nct(GTEState *st, u32 command);
void gte_sqr(GTEState *st, u32 command);
void gte_dpcl(GTEState *st, u32 command);
void gte_dpct(GTEState *st, u32 command);
void gte_avsz3(GTEState *st, u32 command);
void gte_avsz4(GTEState *st, u32 command);
void gte_gpf(GTEState *st, u32 command);
void gte_gpl(GTEState *st, u32 command);
void gte_ncct(GTEState *st, u32 command);

// Single-vertex helpers.
void gte_rtps_internal(GTEState *st, const s16 v[3], bool last, u32 command);
void gte_ncs_internal(GTEState *st, const s16 v[3], u32 command);
void gte_nccs_internal(GTEState *st, const s16 v[3], u32 command);
void gte_ncds_internal(GTEState *st, const s16 v[3], u32 command);

// Runs the command of the dispatch table; false for an opcode outside it.
bool gte_dispatch(GTEState *st, u32 command);

// The 22 opcodes the dispatch table runs, one bit each.
inline constexpr u64 kGteKnownOpcodes = [] {
    u64 m = 0;
    for (u32 op : {0x01u, 0x06u, 0x0Cu, 0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x16u, 0x1Bu, 0x1Cu, 0x1Eu, 0x20u, 0x28u,
                   0x29u, 0x2Au, 0x2Du, 0x2Eu, 0x30u, 0x3Du, 0x3Eu, 0x3Fu})
        m |= u64{1} << op;
    return m;
}();
inline bool gte_opcode_known(u32 opcode) { return opcode < 64 && ((kGteKnownOpcodes >> opcode) & 1u) != 0; }

// H as RTPS/RTPT and the NCLIP saturation test use it (field-of-view scale applied).
u32 gte_h_scaled(const GTEState *st);

// Replay sandbox: results as usual, every side effect left out.
extern u8 s_gte_replay_sandbox;

// The guest call site of the command being run (return address, physical); the wrapper
// sets it before every command.
extern u32 s_gte_call_site;

// Frame-generation source note of one projected vertex.
void fgsrc_note(const GTEState *st, u32 sxy, u32 source, const s16 *vertex);

}  // namespace Quillmere::GTE
