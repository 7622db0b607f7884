// The fixture game unit, written as the recompiler writes the game flavour: every guest
// instruction with its fetch (cached code: block starts and multiples of 16), its interlock
// step, its operation and its hooks; the precise-slice test at every block start; calls and
// returns through `pc`; and the direct call of the next function when one runs off its end.
#include "game_fixture/game_fixture.h"

#include "core/check/lockstep.h"
#include "unit_ops.h"

namespace game_fixture {
// The words lie in address order from 0x800120B0, so word 8 is G's first, at 0x800120D0. K, L and
// M hold identical words, but the compiled bodies of L and M each differ from them in one result.
const u32 kText[kTextWords] = {
    0x27BDFFF8u, 0xAFBF0000u, 0x0C004834u, 0x24040007u,  // F
    0x8FBF0000u, 0x27BD0008u, 0x03E00008u, 0x00441021u,  // F after the call
    0x0000000Cu, 0x03E00008u, 0x24820001u, 0x00000000u,  // G
    0x24030003u, 0x24630001u, 0x00000000u, 0x00000000u,  // H
    0x24630004u, 0x03E00008u, 0x00000000u, 0x00000000u,  // I
    0x24030001u, 0x24630001u, 0x24630001u, 0x24630001u,  // S
    0x24630001u, 0x24630001u, 0x03E00008u, 0x24630001u,
    0x8C820000u, 0x24420005u, 0xAC820004u, 0x03E00008u,  // K
    0x24030009u, 0x00000000u, 0x00000000u, 0x00000000u,
    0x8C820000u, 0x24420005u, 0xAC820004u, 0x03E00008u,  // L
    0x24030009u, 0x00000000u, 0x00000000u, 0x00000000u,
    0x8C820000u, 0x24420005u, 0xAC820004u, 0x03E00008u,  // M
    0x24030009u, 0x00000000u, 0x00000000u, 0x00000000u,
};
}  // namespace game_fixture

namespace {

using namespace unit_ops;

constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4, kSp = 29, kRa = 31;

// True means the block was dealt with by the slice call, so the caller must skip its compiled body
// and leave. insns counts the block's guest instructions with the delay slot: 5 for K's lw, addiu,
// sw, jr, addiu.
inline bool sliced(CPUState *cpu, u32 block, u32 insns) {
    return g_psx_precise_slice != 0 && psx_slice_block_impl(cpu, block, insns, 0) != 0;
}

// K, L and M: lw v0,0(a0) / addiu v0,v0,5 / sw v0,4(a0) / jr ra / addiu v1,zero,9, compiled
// faithfully (variant 0), leaving v1 = 10 (1) or storing v0 + 1 (2). false: left early.
bool lockstep_body(CPUState *cpu, u32 base, int variant) {
    psx_icache_fetch(cpu, base);
    {
        const u32 addr = cpu->gpr[kA0];
        // A misaligned address ends the block before v0 is written, and the false return skips all
        // that follows.
        if (addr & 3u) {
            psx_unaligned_access(cpu, addr, base);
            return false;
        }
        const u32 v = psx_cyc_load_word(cpu, addr, kV0, R(kA0));
        cpu->gpr[kV0] = v;
        psx_pgxp_load(cpu, i_imm(kOpLw, kA0, kV0, 0), addr, v);
    }
    // The mask names the registers the instruction reads or writes, here v0 alone; a nop passes 0.
    // It must change along with the instruction it stands for.
    psx_cyc_step(cpu, R(kV0));
    addiu(cpu, kV0, kV0, 5);
    psx_cyc_step(cpu, R(kA0) | R(kV0));
    {
        const u32 addr = cpu->gpr[kA0] + 4;
        if (addr & 3u) {
            psx_unaligned_access(cpu, addr, base + 8);
            return false;
        }
        // Only the stored word differs in variant 2: with 10 in memory v0 becomes 15, and M writes
        // 16 while v0 stays 15.
        const u32 v = cpu->gpr[kV0] + (variant == 2 ? 1u : 0u);
        // Set before the write, so that code run by write_word already finds this store's address.
        g_debug_last_store_pc = base + 8;
        cpu->write_word(addr, v);
        psx_pgxp_store(cpu, i_imm(kOpSw, kA0, kV0, 4), addr, v);
    }
    psx_cyc_step(cpu, R(kRa));
    // jr takes its target before the delay slot runs, so the target is saved here and pc is set
    // only after that instruction.
    const u32 t = cpu->gpr[kRa];
    psx_cyc_step(cpu, R(kV1));
    addiu(cpu, kV1, 0, variant == 1 ? 10 : 9);
    block_end(cpu, t);
    cpu->pc = t;
    return true;
}

// ls_at_leader comes before the slice test and the body, so it sees the registers as they were on
// entry to the block. fn_exit runs however the block ended: sliced, left early or completed.
void lockstep_function(CPUState *cpu, u32 base, int variant) {
    ++g_psx_cyc_bb_defer;
    cpu->pc = 0;
    g_psx_last_fn_entry = base;
    ls_at_leader(base, cpu);
    if (!sliced(cpu, base, 5)) lockstep_body(cpu, base, variant);
    fn_exit();
}

}  // namespace

extern "C" {

// F calls G without a C++ call: it sets ra to 0x800120C0 and pc to G, then returns to its caller.
// When G jumps to ra, this function is entered again with pc at 0x800120C0 and carries on after
// the call. G returns a0 + 1, so with a0 still 7 after G's syscall, v0 ends as 8 + 7 = 15.
void func_800120B0(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    // Declared without an initial value up here because the goto below may not jump over an
    // initialised variable.
    u32 t;
    {
        // pc carries the resume point in and is cleared once read. Any value other than a listed
        // continuation starts the function from its top.
        const u32 r = cpu->pc;
        cpu->pc = 0;
        switch (r) {
        case 0x800120C0u: goto L_800120C0;
        default: break;
        }
    }
    g_psx_last_fn_entry = 0x800120B0u;
    if (sliced(cpu, 0x800120B0u, 4)) goto exit;
    psx_icache_fetch(cpu, 0x800120B0u);
    psx_cyc_step(cpu, R(kSp));
    addiu(cpu, kSp, kSp, 0xFFF8u);
    psx_cyc_step(cpu, R(kSp) | R(kRa));
    {
        const u32 addr = cpu->gpr[kSp];
        if (addr & 3u) {
            psx_unaligned_access(cpu, addr, 0x800120B4u);
            goto exit;
        }
        const u32 v = cpu->gpr[kRa];
        g_debug_last_store_pc = 0x800120B4u;
        cpu->write_word(addr, v);
        psx_pgxp_store(cpu, i_imm(kOpSw, kSp, kRa, 0), addr, v);
    }
    psx_cyc_step(cpu, R(kRa));
    cpu->gpr[kRa] = 0x800120C0u;
    psx_cyc_step(cpu, R(kA0));
    addiu(cpu, kA0, 0, 7);
    cpu->gpr[kRa] = 0x800120C0u;
    block_end(cpu, 0x800120D0u);
    cpu->pc = 0x800120D0u;
    goto exit;

// A continuation is a block start of its own, so it repeats the slice test and the fetch. The same
// label must appear in the switch above and as a row in the dispatch table.
L_800120C0:
    if (sliced(cpu, 0x800120C0u, 4)) goto exit;
    psx_icache_fetch(cpu, 0x800120C0u);
    {
        const u32 addr = cpu->gpr[kSp];
        if (addr & 3u) {
            psx_unaligned_access(cpu, addr, 0x800120C0u);
            goto exit;
        }
        const u32 v = psx_cyc_load_word(cpu, addr, kRa, R(kSp));
        cpu->gpr[kRa] = v;
        psx_pgxp_load(cpu, i_imm(kOpLw, kSp, kRa, 0), addr, v);
    }
    psx_cyc_step(cpu, R(kSp));
    addiu(cpu, kSp, kSp, 8);
    psx_cyc_step(cpu, R(kRa));
    t = cpu->gpr[kRa];
    psx_cyc_step(cpu, R(kV0) | R(kA0));
    {
        const u32 op1 = cpu->gpr[kV0], op2 = cpu->gpr[kA0];
        cpu->gpr[kV0] = op1 + op2;
        psx_pgxp_alu(cpu, i_reg(kV0, kA0, kV0, kFnAddu), cpu->gpr[kV0], op1, op2);
    }
    block_end(cpu, t);
    cpu->pc = t;
exit:
    fn_exit();
}

void func_800120D0(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    u32 t;
    {
        const u32 r = cpu->pc;
        cpu->pc = 0;
        switch (r) {
        case 0x800120D4u: goto L_800120D4;
        default: break;
        }
    }
    g_psx_last_fn_entry = 0x800120D0u;
    if (sliced(cpu, 0x800120D0u, 1)) goto exit;
    psx_icache_fetch(cpu, 0x800120D0u);
    psx_cyc_step(cpu, 0);
    // pc holds the syscall's own address while the handler runs. A nonzero result leaves at once
    // with pc as the handler left it; zero falls through to the next instruction, and the return
    // below then overwrites pc.
    cpu->pc = 0x800120D0u;
    if (psx_syscall(cpu, 0) != 0) goto exit;

L_800120D4:
    if (sliced(cpu, 0x800120D4u, 3)) goto exit;
    psx_icache_fetch(cpu, 0x800120D4u);
    psx_cyc_step(cpu, R(kRa));
    t = cpu->gpr[kRa];
    psx_cyc_step(cpu, R(kV0) | R(kA0));
    addiu(cpu, kV0, kA0, 1);
    block_end(cpu, t);
    cpu->pc = t;
exit:
    fn_exit();
}

void func_800120E0(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    cpu->pc = 0;  // no continuation points: any resume starts at the entry
    g_psx_last_fn_entry = 0x800120E0u;
    if (sliced(cpu, 0x800120E0u, 4)) goto exit;
    psx_icache_fetch(cpu, 0x800120E0u);
    psx_cyc_step(cpu, R(kV1));
    addiu(cpu, kV1, 0, 3);
    psx_cyc_step(cpu, R(kV1));
    addiu(cpu, kV1, kV1, 1);
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 0);
    // Runs off its end into I: called directly while I's code may run natively.
    if (psx_game_text_native_ok(0x800120F0u)) func_800120F0(cpu);
    else cpu->pc = 0x800120F0u;
exit:
    fn_exit();
}

// Reached from the dispatch table or straight from H, and it behaves the same both ways, since it
// takes nothing from pc and ends by setting it to ra.
void func_800120F0(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    cpu->pc = 0;
    g_psx_last_fn_entry = 0x800120F0u;
    if (sliced(cpu, 0x800120F0u, 3)) goto exit;
    {
        psx_icache_fetch(cpu, 0x800120F0u);
        psx_cyc_step(cpu, R(kV1));
        addiu(cpu, kV1, kV1, 4);
        psx_cyc_step(cpu, R(kRa));
        const u32 t = cpu->gpr[kRa];
        psx_cyc_step(cpu, 0);
        block_end(cpu, t);
        cpu->pc = t;
    }
exit:
    fn_exit();
}

// One block of eight instructions over two 16-byte lines. The loop stands for the five increments
// at 0x80012104 to 0x80012114, with the second fetch at 0x80012110, and the delay slot adds one
// more: v1 = 1 + 5 + 1 = 7.
void func_80012100(CPUState *cpu) {
    ++g_psx_cyc_bb_defer;
    cpu->pc = 0;
    g_psx_last_fn_entry = 0x80012100u;
    if (sliced(cpu, 0x80012100u, 8)) goto exit;
    {
        psx_icache_fetch(cpu, 0x80012100u);
        psx_cyc_step(cpu, R(kV1));
        addiu(cpu, kV1, 0, 1);
        for (u32 pc = 0x80012104u; pc < 0x80012118u; pc += 4) {
            if ((pc & 15u) == 0) psx_icache_fetch(cpu, pc);
            psx_cyc_step(cpu, R(kV1));
            addiu(cpu, kV1, kV1, 1);
        }
        psx_cyc_step(cpu, R(kRa));
        const u32 t = cpu->gpr[kRa];
        psx_cyc_step(cpu, R(kV1));
        addiu(cpu, kV1, kV1, 1);
        block_end(cpu, t);
        cpu->pc = t;
    }
exit:
    fn_exit();
}

void func_80012120(CPUState *cpu) { lockstep_function(cpu, 0x80012120u, 0); }
void func_80012140(CPUState *cpu) { lockstep_function(cpu, 0x80012140u, 1); }
void func_80012160(CPUState *cpu) { lockstep_function(cpu, 0x80012160u, 2); }

// The game unit's tables.
const PSXGameDispatchEntry k_psx_game_dispatch[] = {
    {0x800120B0u, 0, 0, 1, func_800120B0},
    {0x800120C0u, 0x800120C0u, 0, 1, func_800120B0},
    {0x800120D0u, 0, 1, 1, func_800120D0},
    {0x800120D4u, 0x800120D4u, 1, 1, func_800120D0},
    {0x800120E0u, 0, 2, 1, func_800120E0},
    {0x800120F0u, 0, 3, 1, func_800120F0},
    {0x80012100u, 0, 4, 1, func_80012100},
    {0x80012120u, 0, 5, 1, func_80012120},
    {0x80012140u, 0, 6, 1, func_80012140},
    {0x80012160u, 0, 7, 1, func_80012160},
};
// The index table below refers to these rows by position, so adding or moving a row means
// renumbering its entries.
const u32 k_psx_game_dispatch_count = sizeof k_psx_game_dispatch / sizeof k_psx_game_dispatch[0];

// Each pair is a start address and a length in bytes, and a pair of zeros closes the list.
const u32 k_psx_game_code_ranges[][2] = {
    {0x800120B0u, 0x20u}, {0x800120D0u, 0x10u}, {0x800120E0u, 0x10u}, {0x800120F0u, 0x10u},
    {0x80012100u, 0x20u}, {0x80012120u, 0x20u}, {0x80012140u, 0x20u}, {0x80012160u, 0x20u}, {0, 0},
};
// Written by hand and leaves out the closing pair, so it has to change with the table.
const u32 k_psx_game_code_range_count = 8;

// One entry per word from 0x800120B0 to 0x8001217C: the 1-based row, 0 for none.
const u16 k_psx_game_dispatch_index[] = {
    1, 0, 0, 0, 2, 0, 0, 0,  // F
    3, 4, 0, 0,              // G
    5, 0, 0, 0,              // H
    6, 0, 0, 0,              // I
    7, 0, 0, 0, 0, 0, 0, 0,  // S
    8, 0, 0, 0, 0, 0, 0, 0,  // K
    9, 0, 0, 0, 0, 0, 0, 0,  // L
    10, 0, 0, 0, 0, 0, 0, 0,  // M
};
const u32 k_psx_game_dispatch_index_count = sizeof k_psx_game_dispatch_index / sizeof k_psx_game_dispatch_index[0];
// The slot for an address is (address - base) / 4: 0x800120D4 gives 0x24 / 4 = 9, whose entry 4 is
// the fourth row, G's continuation.
const u32 k_psx_game_dispatch_index_base = 0x800120B0u;

}  // extern "C"
