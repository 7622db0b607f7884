// The fixture BIOS unit, written as the recompiler writes a unit: every guest instruction is
// spelled out with its fetch, its interlock step, its operation and its hooks, so the tests
// see exactly the calls that generated code makes.
#include "bios_fixture/bios_fixture.h"

#include "unit_ops.h"

namespace {

using namespace unit_ops;

constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kT6 = 14,
              kS1 = 17, kS4 = 20, kK0 = 26, kK1 = 27, kSp = 29, kRa = 31;
constexpr u32 kSR = 12, kEPC = 14;

inline void fetch(CPUState *cpu, u32 pc) { psx_icache_fetch(cpu, pc); }

inline void ori(CPUState *cpu, u32 rt, u32 rs, u32 imm) {
    const u32 op1 = cpu->gpr[rs];
    const u32 v = op1 | (imm & 0xFFFFu);
    if (rt != 0) cpu->gpr[rt] = v;
    psx_pgxp_alu(cpu, i_imm(kOpOri, rs, rt, imm), v, op1, imm & 0xFFFFu);
}

inline void lw(CPUState *cpu, u32 rt, u32 base, u32 off, u32 uses) {
    const u32 addr = cpu->gpr[base] + static_cast<u32>(static_cast<s32>(static_cast<s16>(off)));
    const u32 v = psx_cyc_load_word(cpu, addr, rt, uses);
    if (rt != 0) cpu->gpr[rt] = v;
    psx_pgxp_load(cpu, i_imm(kOpLw, base, rt, off), addr, v);
}

inline void sw(CPUState *cpu, u32 pc, u32 rt, u32 base, u32 off) {
    const u32 addr = cpu->gpr[base] + static_cast<u32>(static_cast<s32>(static_cast<s16>(off)));
    const u32 v = cpu->gpr[rt];
    g_debug_last_store_pc = pc;
    cpu->write_word(addr, v);
    psx_pgxp_store(cpu, i_imm(kOpSw, base, rt, off), addr, v);
}

inline void addu(CPUState *cpu, u32 rd, u32 rs, u32 rt) {
    const u32 op1 = cpu->gpr[rs], op2 = cpu->gpr[rt];
    const u32 v = op1 + op2;
    if (rd != 0) cpu->gpr[rd] = v;
    psx_pgxp_alu(cpu, i_reg(rs, rt, rd, kFnAddu), v, op1, op2);
}

// A whole ROM function of the shape ori rt,zero,imm / jr zero / nop (uncached: a fetch before
// every instruction), entered at pc.
void rom_ori_jr_zero(CPUState *cpu, u32 pc, u32 rt, u32 imm) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = pc & 0x1FFFFFFFu;
    if (cpu->pc != 0) cpu->pc = 0;
    fetch(cpu, pc);
    psx_cyc_step(cpu, R(rt));
    ori(cpu, rt, 0, imm);
    fetch(cpu, pc + 4);
    psx_cyc_step(cpu, 0);
    fetch(cpu, pc + 8);
    psx_cyc_step(cpu, 0);
    block_end(cpu, 0);
    cpu->pc = 0;
    fn_exit();
}

}  // namespace

extern "C" {

// reset: lui v0,0x1234 / jr ra / ori v0,v0,0x5678 (uncached ROM: a fetch before every instruction)
void FixtureBIOS_func_1FC00000(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC00000u;
    if (cpu->pc != 0) cpu->pc = 0;  // no continuation points: any resume starts at the entry
    u32 t;
    fetch(cpu, 0xBFC00000u);
    psx_cyc_step(cpu, R(kV0));
    cpu->gpr[kV0] = 0x12340000u;
    psx_pgxp_alu(cpu, i_imm(kOpLui, 0, kV0, 0x1234), 0x12340000u, 0, 0);
    fetch(cpu, 0xBFC00004u);
    psx_cyc_step(cpu, R(kRa));
    t = cpu->gpr[kRa];
    fetch(cpu, 0xBFC00008u);
    psx_cyc_step(cpu, R(kV0));
    {
        const u32 op1 = cpu->gpr[kV0];
        cpu->gpr[kV0] = op1 | 0x5678u;
        psx_pgxp_alu(cpu, i_imm(kOpOri, kV0, kV0, 0x5678), cpu->gpr[kV0], op1, 0x5678u);
    }
    block_end(cpu, t);
    cpu->pc = t;
    fn_exit();
}

// A: saves ra, calls B with a0 = 5, and after B returns adds a0 to v0 and returns.
void FixtureBIOS_func_1FC00100(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC00100u;
    u32 t;
    if (cpu->pc != 0) {
        const u32 r = cpu->pc;
        cpu->pc = 0;
        switch (r) {
        case 0xBFC00110u: goto L_BFC00110;
        default: break;
        }
    }
    fetch(cpu, 0xBFC00100u);
    psx_cyc_step(cpu, R(kSp));
    addiu(cpu, kSp, kSp, 0xFFF8u);
    fetch(cpu, 0xBFC00104u);
    psx_cyc_step(cpu, R(kSp) | R(kRa));
    {
        const u32 addr = cpu->gpr[kSp] + 0;
        if (addr & 3u) {
            psx_unaligned_access(cpu, addr, 0xBFC00104u);
            goto exit;
        }
        const u32 v = cpu->gpr[kRa];
        g_debug_last_store_pc = 0xBFC00104u;
        cpu->write_word(addr, v);
        psx_pgxp_store(cpu, i_imm(kOpSw, kSp, kRa, 0), addr, v);
    }
    // jal B, with a0 = 5 in its delay slot
    fetch(cpu, 0xBFC00108u);
    psx_cyc_step(cpu, R(kRa));
    cpu->gpr[kRa] = 0xBFC00110u;
    fetch(cpu, 0xBFC0010Cu);
    psx_cyc_step(cpu, R(kA0));
    addiu(cpu, kA0, 0, 5);
    cpu->gpr[kRa] = 0xBFC00110u;
    block_end(cpu, 0xBFC00200u);
    cpu->pc = 0xBFC00200u;
    goto exit;

L_BFC00110:
    fetch(cpu, 0xBFC00110u);
    {
        const u32 addr = cpu->gpr[kSp] + 0;
        if (addr & 3u) {
            psx_unaligned_access(cpu, addr, 0xBFC00110u);
            goto exit;
        }
        const u32 v = psx_cyc_load_word(cpu, addr, kRa, R(kSp));
        cpu->gpr[kRa] = v;
        psx_pgxp_load(cpu, i_imm(kOpLw, kSp, kRa, 0), addr, v);
    }
    fetch(cpu, 0xBFC00114u);
    psx_cyc_step(cpu, R(kSp));
    addiu(cpu, kSp, kSp, 8);
    fetch(cpu, 0xBFC00118u);
    psx_cyc_step(cpu, R(kRa));
    t = cpu->gpr[kRa];
    fetch(cpu, 0xBFC0011Cu);
    psx_cyc_step(cpu, R(kV0) | R(kA0));
    addu(cpu, kV0, kV0, kA0);
    block_end(cpu, t);
    cpu->pc = t;

exit:
    fn_exit();
}

void FixtureBIOS_func_1FC00100_cont_BFC00110(CPUState *cpu) {
    cpu->pc = 0xBFC00110u;
    FixtureBIOS_func_1FC00100(cpu);
}

// B: jr ra / addiu v0,a0,1
void FixtureBIOS_func_1FC00200(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC00200u;
    if (cpu->pc != 0) cpu->pc = 0;
    fetch(cpu, 0xBFC00200u);
    psx_cyc_step(cpu, R(kRa));
    const u32 t = cpu->gpr[kRa];
    fetch(cpu, 0xBFC00204u);
    psx_cyc_step(cpu, R(kV0) | R(kA0));
    addiu(cpu, kV0, kA0, 1);
    block_end(cpu, t);
    cpu->pc = t;
    fn_exit();
}

// T: syscall / add v0,a0,a1 / jr ra / nop
void FixtureBIOS_func_1FC00300(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC00300u;
    if (cpu->pc != 0) cpu->pc = 0;
    u32 t;
    fetch(cpu, 0xBFC00300u);
    psx_cyc_step(cpu, 0);
    cpu->pc = 0xBFC00300u;
    if (psx_syscall(cpu, cpu->gpr[kV0]) != 0) goto exit;
    fetch(cpu, 0xBFC00304u);
    psx_cyc_step(cpu, R(kV0) | R(kA0) | R(kA1));
    {
        const u32 op1 = cpu->gpr[kA0], op2 = cpu->gpr[kA1];
        const s64 sum = static_cast<s64>(static_cast<s32>(op1)) + static_cast<s32>(op2);
        if (sum != static_cast<s32>(sum)) {
            cpu->pc = 0xBFC00304u;
            psx_arith_overflow(cpu);
        }
        cpu->gpr[kV0] = static_cast<u32>(sum);
        psx_pgxp_alu(cpu, i_reg(kA0, kA1, kV0, kFnAdd), cpu->gpr[kV0], op1, op2);
    }
    fetch(cpu, 0xBFC00308u);
    psx_cyc_step(cpu, R(kRa));
    t = cpu->gpr[kRa];
    fetch(cpu, 0xBFC0030Cu);
    psx_cyc_step(cpu, 0);
    block_end(cpu, t);
    cpu->pc = t;
exit:
    fn_exit();
}

// K (kernel, cached, runs at 0x540): addu t1,ra,zero / jal B / addiu a0,zero,0x40, then
// jr t1 / addu v1,v0,zero. Fetches at block starts and at multiples of 16 only.
void FixtureBIOS_func_00000540(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x00000540u;
    u32 t;
    if (cpu->pc != 0) {
        const u32 r = cpu->pc;
        cpu->pc = 0;
        switch (r) {
        case 0xBFC1E520u: goto L_BFC1E520;
        default: break;
        }
    }
    fetch(cpu, 0x540u);
    psx_cyc_step(cpu, R(kT1) | R(kRa));
    addu(cpu, kT1, kRa, 0);
    psx_cyc_step(cpu, R(kRa));
    cpu->gpr[kRa] = 0x54Cu;
    psx_cyc_step(cpu, R(kA0));
    addiu(cpu, kA0, 0, 0x40);
    cpu->gpr[kRa] = 0x54Cu;
    block_end(cpu, 0xBFC00200u);
    cpu->pc = 0xBFC00200u;
    goto exit;

L_BFC1E520:
    fetch(cpu, 0x54Cu);
    psx_cyc_step(cpu, R(kT1));
    t = cpu->gpr[kT1];
    fetch(cpu, 0x550u);
    psx_cyc_step(cpu, R(kV1) | R(kV0));
    addu(cpu, kV1, kV0, 0);
    block_end(cpu, t);
    cpu->pc = t;
exit:
    fn_exit();
}

void FixtureBIOS_func_00000540_cont_BFC1E520(CPUState *cpu) {
    cpu->pc = 0xBFC1E520u;
    FixtureBIOS_func_00000540(cpu);
}

// S (shell, cached, runs at 0x80030064): addiu v0,zero,0x64 / jr ra / nop
void FixtureBIOS_func_1FC0A564(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC0A564u;
    if (cpu->pc != 0) cpu->pc = 0;
    fetch(cpu, 0x80030064u);
    psx_cyc_step(cpu, R(kV0));
    addiu(cpu, kV0, 0, 0x64);
    psx_cyc_step(cpu, R(kRa));
    const u32 t = cpu->gpr[kRa];
    psx_cyc_step(cpu, 0);
    block_end(cpu, t);
    cpu->pc = t;
    fn_exit();
}

// Y (syscall handler at the ROM vector): ori s4,zero,0x180 / jr zero / nop
void FixtureBIOS_func_1FC00180(CPUState *cpu) { rom_ori_jr_zero(cpu, 0xBFC00180u, kS4, 0x180); }

// H (interrupt handler), driven by words the tests write:
//   BFC00400  mfc0 k1,EPC / mfc0 t6,SR / sw t6,0xE0(zero) / sw k0,0xE4(zero)
//   BFC00410  lui t5,0x1F80 / lw t0,0xF0(zero) / lw t1,0xF4(zero) / sw t0,0x1070(t5)  (I_STAT &= t0)
//   BFC00420  lw t2,0xF8(zero) / beq t1,zero,430 / lw t3,0x108(zero)
//   BFC0042C  sw t1,0(t3)                                   (header's current TCB = t1)
//   BFC00430  beq t2,zero,448 / nop
//   BFC00438  mfc0 t4,SR / ori t4,t4,0x401 / b 448 / mtc0 t4,SR   (interrupts on again)
//   BFC00448  jr k1 / rfe
void FixtureBIOS_func_1FC00400(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC00400u;
    if (cpu->pc != 0) cpu->pc = 0;
    u32 t;
    bool taken;
    fetch(cpu, 0xBFC00400u);
    psx_cyc_step(cpu, R(kK1));
    cpu->gpr[kK1] = cpu->cop0[kEPC];
    fetch(cpu, 0xBFC00404u);
    psx_cyc_step(cpu, R(kT6));
    cpu->gpr[kT6] = cpu->cop0[kSR];
    fetch(cpu, 0xBFC00408u);
    psx_cyc_step(cpu, R(kT6));
    sw(cpu, 0xBFC00408u, kT6, 0, 0xE0);
    fetch(cpu, 0xBFC0040Cu);
    psx_cyc_step(cpu, R(kK0));
    sw(cpu, 0xBFC0040Cu, kK0, 0, 0xE4);
    fetch(cpu, 0xBFC00410u);
    psx_cyc_step(cpu, R(kT5));
    cpu->gpr[kT5] = 0x1F800000u;
    psx_pgxp_alu(cpu, i_imm(kOpLui, 0, kT5, 0x1F80), 0x1F800000u, 0, 0);
    fetch(cpu, 0xBFC00414u);
    lw(cpu, kT0, 0, 0xF0, 0);
    fetch(cpu, 0xBFC00418u);
    lw(cpu, kT1, 0, 0xF4, 0);
    fetch(cpu, 0xBFC0041Cu);
    psx_cyc_step(cpu, R(kT0) | R(kT5));
    sw(cpu, 0xBFC0041Cu, kT0, kT5, 0x1070);
    fetch(cpu, 0xBFC00420u);
    lw(cpu, kT2, 0, 0xF8, 0);
    fetch(cpu, 0xBFC00424u);
    psx_cyc_step(cpu, R(kT1));
    taken = cpu->gpr[kT1] == 0;
    fetch(cpu, 0xBFC00428u);
    lw(cpu, kT3, 0, 0x108, 0);
    block_end(cpu, taken ? 0xBFC00430u : 0xBFC0042Cu);
    if (taken) goto L_BFC00430;
    fetch(cpu, 0xBFC0042Cu);
    psx_cyc_step(cpu, R(kT1) | R(kT3));
    sw(cpu, 0xBFC0042Cu, kT1, kT3, 0);
L_BFC00430:
    fetch(cpu, 0xBFC00430u);
    psx_cyc_step(cpu, R(kT2));
    taken = cpu->gpr[kT2] == 0;
    fetch(cpu, 0xBFC00434u);
    psx_cyc_step(cpu, 0);
    block_end(cpu, taken ? 0xBFC00448u : 0xBFC00438u);
    if (taken) goto L_BFC00448;
    fetch(cpu, 0xBFC00438u);
    psx_cyc_step(cpu, R(kT4));
    cpu->gpr[kT4] = cpu->cop0[kSR];
    fetch(cpu, 0xBFC0043Cu);
    psx_cyc_step(cpu, R(kT4));
    ori(cpu, kT4, kT4, 0x401);
    fetch(cpu, 0xBFC00440u);
    psx_cyc_step(cpu, 0);
    fetch(cpu, 0xBFC00444u);
    psx_cyc_step(cpu, R(kT4));
    cpu->cop0[kSR] = cpu->gpr[kT4];
    block_end(cpu, 0xBFC00448u);
L_BFC00448:
    fetch(cpu, 0xBFC00448u);
    psx_cyc_step(cpu, R(kK1));
    t = cpu->gpr[kK1];
    fetch(cpu, 0xBFC0044Cu);
    psx_cyc_step(cpu, 0);
    cpu->cop0[kSR] = (cpu->cop0[kSR] & ~0xFu) | ((cpu->cop0[kSR] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    block_end(cpu, t);
    cpu->pc = t;
    fn_exit();
}

// U (a thread body that ends): addiu v1,zero,0x55 / jr ra / nop
void FixtureBIOS_func_1FC00500(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = 0x1FC00500u;
    if (cpu->pc != 0) cpu->pc = 0;
    fetch(cpu, 0xBFC00500u);
    psx_cyc_step(cpu, R(kV1));
    addiu(cpu, kV1, 0, 0x55);
    fetch(cpu, 0xBFC00504u);
    psx_cyc_step(cpu, R(kRa));
    const u32 t = cpu->gpr[kRa];
    fetch(cpu, 0xBFC00508u);
    psx_cyc_step(cpu, 0);
    block_end(cpu, t);
    cpu->pc = t;
    fn_exit();
}

// E (the end of a run): ori s1,zero,0xEE / jr zero / nop
void FixtureBIOS_func_1FC00600(CPUState *cpu) { rom_ori_jr_zero(cpu, 0xBFC00600u, kS1, 0xEE); }

const PSXDispatchEntry FixtureBIOS_dispatch_table[] = {
    {0x00000540u, 0, FixtureBIOS_func_00000540},
    {0x0000054Cu, 0, FixtureBIOS_func_00000540_cont_BFC1E520},
    {0x1FC00000u, 0, FixtureBIOS_func_1FC00000},
    {0x1FC00100u, 0, FixtureBIOS_func_1FC00100},
    {0x1FC00110u, 0, FixtureBIOS_func_1FC00100_cont_BFC00110},
    {0x1FC00180u, 0, FixtureBIOS_func_1FC00180},
    {0x1FC00200u, 0, FixtureBIOS_func_1FC00200},
    {0x1FC00300u, 0, FixtureBIOS_func_1FC00300},
    {0x1FC00400u, 0, FixtureBIOS_func_1FC00400},
    {0x1FC00500u, 0, FixtureBIOS_func_1FC00500},
    {0x1FC00600u, 0, FixtureBIOS_func_1FC00600},
    {0x1FC0A564u, 0, FixtureBIOS_func_1FC0A564},
};
const u32 FixtureBIOS_dispatch_table_rows = sizeof FixtureBIOS_dispatch_table / sizeof FixtureBIOS_dispatch_table[0];

const PSXDispatchLayout FixtureBIOS_layout = {
    FixtureBIOS_dispatch_table, FixtureBIOS_dispatch_table_rows,
    0x1FC1E4D4u, 0x46A0u, 0x500u,     // kernel: ROM copy, size, RAM base
    0x30000u, 0x13D44u, 0x1FC0A500u,  // shell: RAM base, size, ROM image
};

void FixtureBIOS_psx_dispatch(CPUState *cpu, u32 target) { psx_dispatch_loop(&FixtureBIOS_layout, cpu, target, 0); }
void FixtureBIOS_psx_dispatch_call(CPUState *cpu, u32 target, u32 return_pc) {
    psx_dispatch_loop(&FixtureBIOS_layout, cpu, target, return_pc);
}

const PSXBiosImage FixtureBIOS_psx_bios_image = {
    0x500u, 0x4BA0u, 0x1E4D4u, 0x30000u, 0, 0x80000u, 0x0F1C7A5Eu, 0x1234ABCDu,
    "0000000000000000000000000000000000000000000000000000000000000000", "FIXTURE", 1,
};
const PSXBiosKernelBody FixtureBIOS_kernel_bodies[] = {{0x540u, 0x540u, 0x554u}, {0x54Cu, 0x540u, 0x554u}};
const PSXBiosKernelPatchRange FixtureBIOS_kernel_patch_ranges[] = {{0x54Cu, 0x554u}};

const PSXBiosBackend FixtureBIOS_psx_bios_backend = {
    &FixtureBIOS_psx_bios_image, FixtureBIOS_psx_dispatch, FixtureBIOS_psx_dispatch_call,
    FixtureBIOS_kernel_bodies, 2, FixtureBIOS_kernel_patch_ranges, 1,
};

void FixtureBIOS_cps_mark(void) { g_psx_cps_mode = 1; }

}  // extern "C"
