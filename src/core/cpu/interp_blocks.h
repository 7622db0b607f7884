// The interpreter's block cache: straight runs of plain instructions (ALU, shifts, LUI, loads
// and stores of whole, half and byte width) decoded once and kept by their address, so the
// RAM-code executor runs them without fetching and decoding each word again. A block is used
// only where the word-by-word path would do nothing more than its plain steps: outside the
// kernel's low RAM (whose loads have the delay slot), with no pending load, no mod instruction
// hook, no draw-distance clamp, no widescreen or precision hook, no lockstep replay. Its words
// are compared with RAM before every run (a changed word means it is decoded again), and a store
// into the block's own page ends the run after that instruction, so code written meanwhile runs
// as written.
//
// Consecutive register-only instructions are stepped at once when the interlock is idle (no
// load pending, no free window running) and every one of them hits the instruction cache:
// their cycles are charged together and the countdowns of the registers they name cleared, the
// same effect the steps one by one would have; the operations follow.
#pragma once
#include <bit>

#include "core/cpu/interp_core.h"

namespace psx_interp {

enum BlockOp : u8 {
    kOpSll, kOpSrl, kOpSra, kOpSllv, kOpSrlv, kOpSrav, kOpAddu, kOpSubu, kOpAnd, kOpOr, kOpXor, kOpNor, kOpSlt,
    kOpSltu, kOpAddiu, kOpSlti, kOpSltiu, kOpAndi, kOpOri, kOpXori, kOpLui,
    kOpLb, kOpLbu, kOpLh, kOpLhu, kOpLw, kOpSb, kOpSh, kOpSw,
    kOpBeq, kOpBne, kOpBlez, kOpBgtz, kOpBltz, kOpBgez, kOpJ,
};
constexpr u8 kFirstLoad = kOpLb, kFirstStore = kOpSb, kFirstBranch = kOpBeq;

struct BlockInsn {
    u32 word;
    u32 imm;      // the immediate (sign- or zero-extended as the operation takes it), LUI's value,
                  // a branch's offset in bytes, a jump's target
    u8 op;        // BlockOp
    u8 rs, rt;
    u8 dst;       // the register written (0: none)
    u8 run;       // in a run of register-only instructions: the instructions left in it, this
                  // one included; else 0
    u32 zmask;    // registers whose countdown the step clears, a bit each (register 0 never)
    u32 run_zmask;  // in a run: the zmask of this instruction and the rest of the run together
};

constexpr u32 kBlockInsnsMax = 32;

// A block may end in a branch or a jump whose delay slot holds a register-only instruction: the
// branch is the block's last counted instruction and its slot the entry after it, run with it
// (as the word-by-word path runs a slot inside its branch).
struct Block {
    u32 pc;
    u32 count;  // 0: pc starts no block
    u32 words;  // the words the block was decoded from: count, and the slot after a branch
    BlockInsn insns[kBlockInsnsMax + 1];
    u32 raw[kBlockInsnsMax + 1];  // those words in a row, compared with RAM before each run
};

// The block at pc (a KSEG0 or KUSEG address of RAM above the kernel), decoded again when any of
// its words changed; null when pc starts none.
const Block *block_at(u32 pc);

// 1 while blocks are used; PSX_INTERP_BLOCKS=0 (read on first use) or the test seam turns them off
// (tests and benchmarks compare the two).
extern s32 g_interp_blocks;

// Whether blocks may run now (the conditions above that hold for a whole run).
inline bool blocks_allowed() {
    return g_interp_blocks != 0 && (s_ld_pend_armed | g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live |
                                    g_ws_interp_hooks_active | g_ls_replay_active) == 0;
}

// The executed-code marks of one instruction, as the word-by-word prologue sets them.
[[gnu::always_inline]] inline void mark_executed(u32 phys) {
    u32 &w = g_dirty_ram_exec_pc_bitmap[phys >> 7];
    const u32 bit = 1u << ((phys >> 2) & 31u);
    if (!(w & bit)) [[unlikely]] {
        w |= bit;
        g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31u);
        g_psx_store_watch_pages[phys >> 12] = 1;
    }
}

// The executed-code marks of m consecutive instructions from phys (all inside one page), as m
// calls of mark_executed would set them: one test of the bitmap words when every mark is
// already there, as it is once a loop has run.
[[gnu::always_inline]] inline void mark_executed_run(u32 phys, u32 m) {
    const u32 first = phys >> 2, last = first + m - 1u;
    const u32 w0 = first >> 5, w1 = last >> 5;
    const u32 lo = first & 31u, hi = last & 31u;
    const u32 mask0 = (w0 == w1 ? (0xFFFFFFFFu >> (31u - hi)) : 0xFFFFFFFFu) & (0xFFFFFFFFu << lo);
    const u32 mask1 = w0 == w1 ? 0u : 0xFFFFFFFFu >> (31u - hi);
    if ((g_dirty_ram_exec_pc_bitmap[w0] & mask0) == mask0 && (g_dirty_ram_exec_pc_bitmap[w1] & mask1) == mask1)
        [[likely]]
        return;
    for (u32 k = 0; k < m; ++k) mark_executed(phys + 4u * k);
}

// The instruction fetch's cache timing, as the word-by-word prologue takes it.
[[gnu::always_inline]] inline void fetch_timing(CPUState *cpu, u32 pc) {
    const s32 ic = g_psx_icache_active;
    if (ic < 0) psx_icache_fetch(cpu, pc);
    else if (ic > 0 && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) [[unlikely]]
        psx_icache_fetch_miss(cpu, pc);
}

// Clears the countdowns of the registers in zmask.
[[gnu::always_inline]] inline void clear_countdowns(CPUState *cpu, u32 zmask) {
    u8 *const cd = cpu->load_countdown;
    while (zmask != 0) {
        cd[std::countr_zero(zmask)] = 0;
        zmask &= zmask - 1u;
    }
}

// The per-instruction step of a decoded instruction: step() with the registers it names
// worked out when the block was decoded.
[[gnu::always_inline]] inline void step_decoded(CPUState *cpu, const BlockInsn &d) {
    if (!g_ls_replay_active || psx_cycle_replay_running()) [[likely]]
        psx_cyc_detail::instr_cycle(cpu);
    clear_countdowns(cpu, d.zmask);
    psx_cyc_detail::promote(cpu, cpu->load_pending);
}

// A register-only operation's result.
[[gnu::always_inline]] inline u32 alu_value(u8 op, u32 a, u32 bv, u32 imm) {
    switch (op) {
    case kOpSll: return bv << imm;
    case kOpSrl: return bv >> imm;
    case kOpSra: return static_cast<u32>(static_cast<s32>(bv) >> imm);
    case kOpSllv: return bv << (a & 31u);
    case kOpSrlv: return bv >> (a & 31u);
    case kOpSrav: return static_cast<u32>(static_cast<s32>(bv) >> (a & 31u));
    case kOpAddu: return a + bv;
    case kOpSubu: return a - bv;
    case kOpAnd: return a & bv;
    case kOpOr: return a | bv;
    case kOpXor: return a ^ bv;
    case kOpNor: return ~(a | bv);
    case kOpSlt: return static_cast<s32>(a) < static_cast<s32>(bv) ? 1u : 0u;
    case kOpSltu: return a < bv ? 1u : 0u;
    case kOpAddiu: return a + imm;
    case kOpSlti: return static_cast<s32>(a) < static_cast<s32>(imm) ? 1u : 0u;
    case kOpSltiu: return a < imm ? 1u : 0u;
    case kOpAndi: return a & imm;
    case kOpOri: return a | imm;
    case kOpXori: return a ^ imm;
    default: return imm;  // LUI
    }
}

// Runs up to `limit` instructions of block b (which starts at pc): returns how many ran, a
// branch and its slot counting one as the executor counts them (each counted in
// g_dirty_ram_insns_run, the slot too). *r is 1 when the last one raised an exception or was a
// branch (`pc` of the context holds where execution goes: the vector, the branch's target or the
// word after its slot), else 0 with *next where execution goes on.
inline u32 run_block(CPUState *cpu, const Block *b, u32 pc, u32 limit, u32 *next, int *r) {
    u32 *const g = cpu->gpr;
    const u32 count = b->count < limit ? b->count : limit;
    const u32 page = pc & PSX_PHYS_MASK & ~0xFFFu;
    *r = 0;
    u32 i = 0;
    while (i < count) {
        const BlockInsn &d = b->insns[i];
        const u32 ipc = pc + 4u * i;
        if (d.run >= 2 && cpu->load_pending == PSX_LOAD_NONE && cpu->load_countdown[cpu->load_slot] == 0 &&
            g_psx_icache_active >= 0) {
            // A run of register-only instructions, stepped at once when every fetch hits.
            const u32 m = d.run <= count - i ? d.run : count - i;
            bool hits = true;
            if (g_psx_icache_active > 0) {
                for (u32 k = 0; k < m && hits; ++k) {
                    const u32 a = ipc + 4u * k;
                    hits = g_psx_icache_tv[(a & 0xFFCu) >> 2] == a;
                }
            }
            if (hits && m >= 2) {
                mark_executed_run(ipc & PSX_PHYS_MASK, m);
                u32 zm = d.run_zmask;
                if (m != d.run) {
                    zm = 0;
                    for (u32 k = 0; k < m; ++k) zm |= b->insns[i + k].zmask;
                }
                clear_countdowns(cpu, zm);
                cpu->load_countdown[PSX_LOAD_NONE] = static_cast<u8>(cpu->load_latency);
                cpu->load_prev = PSX_LOAD_NONE;
                if (!g_ls_replay_active || psx_cycle_replay_running()) psx_cyc_charge(m);
                for (u32 k = 0; k < m; ++k) {
                    const BlockInsn &e = b->insns[i + k];
                    const u32 v = alu_value(e.op, g[e.rs], g[e.rt], e.imm);
                    g[e.dst] = v;
                    g[0] = 0;
                }
                g_dirty_ram_insns_run += m;
                i += m;
                continue;
            }
        }
        // One instruction, as the word-by-word path runs it.
        mark_executed(ipc & PSX_PHYS_MASK);
        fetch_timing(cpu, ipc);
        ++g_dirty_ram_insns_run;
        ++i;
        if (d.op < kFirstLoad) {
            step_decoded(cpu, d);
            const u32 v = alu_value(d.op, g[d.rs], g[d.rt], d.imm);
            g[d.dst] = v;
            g[0] = 0;
            continue;
        }
        if (d.op >= kFirstBranch) {
            // The block's last: the branch, then its slot, as the word-by-word path runs them.
            step_decoded(cpu, d);
            const u32 a = g[d.rs], bv = g[d.rt];
            bool taken;
            u32 target = ipc + 4u + d.imm;
            switch (d.op) {
            case kOpBeq: taken = a == bv; break;
            case kOpBne: taken = a != bv; break;
            case kOpBlez: taken = static_cast<s32>(a) <= 0; break;
            case kOpBgtz: taken = static_cast<s32>(a) > 0; break;
            case kOpBltz: taken = static_cast<s32>(a) < 0; break;
            case kOpBgez: taken = static_cast<s32>(a) >= 0; break;
            default:
                taken = true;
                target = d.imm;
                break;
            }
            const BlockInsn &s = b->insns[i];
            const u32 spc = ipc + 4u;
            mark_executed(spc & PSX_PHYS_MASK);
            fetch_timing(cpu, spc);
            step_decoded(cpu, s);
            g[s.dst] = alu_value(s.op, g[s.rs], g[s.rt], s.imm);
            g[0] = 0;
            ++g_dirty_ram_insns_run;
            cpu->pc = taken ? target : ipc + 8u;
            *r = 1;
            return i;
        }
        const u32 addr = g[d.rs] + d.imm;
        if (d.op < kFirstStore) {
            const u32 mask = 1u << d.rs;
            u32 v;
            switch (d.op) {
            case kOpLb: v = static_cast<u32>(static_cast<s32>(static_cast<s8>(psx_cyc_load_byte_fast(cpu, addr, d.rt, mask)))); break;
            case kOpLbu: v = psx_cyc_load_byte_fast(cpu, addr, d.rt, mask); break;
            case kOpLh:
                if (addr & 1u) return *r = address_error(cpu, ipc, addr, 4), i;
                v = static_cast<u32>(static_cast<s32>(static_cast<s16>(psx_cyc_load_half(cpu, addr, d.rt, mask))));
                break;
            case kOpLhu:
                if (addr & 1u) return *r = address_error(cpu, ipc, addr, 4), i;
                v = psx_cyc_load_half(cpu, addr, d.rt, mask);
                break;
            default:
                if (addr & 3u) return *r = address_error(cpu, ipc, addr, 4), i;
                v = psx_cyc_load_word(cpu, addr, d.rt, mask);
                break;
            }
            g[d.rt] = v;
            g[0] = 0;
            continue;
        }
        step_decoded(cpu, d);
        const u32 v = g[d.rt];
        switch (d.op) {
        case kOpSb:
            g_debug_last_store_pc = ipc;
            psx_store<1>(cpu, addr, v & 0xFFu);
            break;
        case kOpSh:
            if (addr & 1u) return *r = address_error(cpu, ipc, addr, 5), i;
            g_debug_last_store_pc = ipc;
            psx_store<2>(cpu, addr, v & 0xFFFFu);
            break;
        default:
            if (addr & 3u) return *r = address_error(cpu, ipc, addr, 5), i;
            g_debug_last_store_pc = ipc;
            psx_store<4>(cpu, addr, v);
            break;
        }
        // A store into the block's own page may have rewritten what follows.
        if (((addr & PSX_PHYS_MASK) & ~0xFFFu) == page) break;
    }
    *next = pc + 4u * i;
    return i;
}

}  // namespace psx_interp
