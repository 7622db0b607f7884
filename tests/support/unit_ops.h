// What the hand-written fixture units (the BIOS fixture and the game fixture) spell out the way
// the recompiler writes it: register masks, instruction words for the precision hooks, the
// block end and the function exit.
#pragma once
#include "core/generated_abi.h"
#include "widescreen/pgxp_cpu.h"

namespace unit_ops {

constexpr u32 R(u32 n) { return 1u << n; }
constexpr u32 kOpAddiu = 9, kOpOri = 13, kOpLui = 15, kOpLw = 35, kOpSw = 43;
constexpr u32 kFnAdd = 0x20, kFnAddu = 0x21;

// Instruction words, for the PGXP hooks.
constexpr u32 i_imm(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu); }
constexpr u32 i_reg(u32 rs, u32 rt, u32 rd, u32 fn) { return (rs << 21) | (rt << 16) | (rd << 11) | fn; }

inline void block_end(CPUState *cpu, u32 t) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, t);
}

// The exit of a generated function: one nesting level less while above 0, and the batch
// flushed once the count is 0 (also when it already was, as generated code does).
inline void fn_exit() {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

inline void addiu(CPUState *cpu, u32 rt, u32 rs, u32 imm) {
    const u32 op1 = cpu->gpr[rs];
    const u32 v = op1 + static_cast<u32>(static_cast<s32>(static_cast<s16>(imm)));
    if (rt != 0) cpu->gpr[rt] = v;
    psx_pgxp_alu(cpu, i_imm(kOpAddiu, rs, rt, imm), v, op1, imm & 0xFFFFu);
}

}  // namespace unit_ops
