// The interpreter's instruction body, shared by exec_one_fetched and the RAM-code executor's
// loop (which inlines it, so the common instruction is decoded by one switch with no call).
// Internal to the execution core.
#pragma once
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/store_fast.h"
#include "core/check/lockstep.h"
#include "core/check/precise_slices.h"
#include "core/cpu/cpu_precision_hooks.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/insn_fields.h"
#include "core/cpu/interp.h"
#include "core/cpu/interp_sites.h"
#include "core/cpu/traps.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_api.h"
#include "core/gte/gte_precision.h"
#include "core/mod_hooks.h"
#include "core/time/cycles_inline.h"
#include "core/overlay_hooks.h"

namespace psx_interp {

constexpr u32 kRa = 31;
constexpr u32 kSp = 29;
constexpr u32 kBadVAddr = 8;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kVectorBev = 0xBFC00180u;
constexpr u32 kVectorRam = 0x80000080u;

using namespace psx_insn;

// The instruction fetch: the RAM image at phys AND RAM mask below 8 MiB. Anything else is
// read as mapped memory reads, without effects (only RAM is ever fetched in practice).
[[gnu::always_inline]] inline u32 fetch(u32 addr) {
    const u32 p = addr & PSX_PHYS_MASK;
    if (p < PSX_RAM_HOST_BYTES) [[likely]] {
        u32 w;
        std::memcpy(&w, g_psx_ram + (p & g_psx_ram_mask & ~3u), sizeof w);
        return w;
    }
    u32 w = 0xFFFFFFFFu;
    psx_peek_word(addr & ~3u, &w);
    return w;
}

// A branch or jump: primary opcodes 1-7, or SPECIAL JR / JALR.
inline bool is_control_transfer(u32 w) {
    const u32 op = op_of(w);
    return (op >= 1 && op <= 7) || (op == 0 && (fn_of(w) == 8 || fn_of(w) == 9));
}

// Records an unsupported instruction; the caller decides what happens next.
inline int unsupported(u32 pc, u32 word, const char *reason) {
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    ++g_dirty_ram_aborts;
    return 1;
}

// The pending load's value lands in its register (gpr is a context's register file).
inline void commit_pending(u32 *gpr) {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    if (s_ld_pend_rt != 0) gpr[s_ld_pend_rt & 31u] = s_ld_pend_val;
    gpr[0] = 0;
}
inline void commit_pending(CPUState *cpu) { commit_pending(cpu->gpr); }

// Defined in interp.cpp.
int address_error(CPUState *cpu, u32 pc, u32 addr, u32 code);
int run_slot(CPUState *cpu, u32 branch_pc);
int branch_outcome(CPUState *cpu, u32 pc, int taken, u32 target);
int jump_and_link(CPUState *cpu, u32 pc, u32 word, u32 *next);
int jalr(CPUState *cpu, u32 pc, u32 word, u32 *next);
int jump_register(CPUState *cpu, u32 pc, u32 word);
int cop0(CPUState *cpu, u32 pc, u32 word, u32 c0read);
int cop2(CPUState *cpu, u32 pc, u32 word);
int exec_with_hooks(CPUState *cpu, u32 pc, u32 word, u32 *next, u32 c0read, bool kdelay, u32 kold);

// The load delay of BIOS and kernel code: a loaded value that differs from the register's old
// value becomes visible only to the instruction after next.
inline void delay_load(CPUState *cpu, u32 rt, u32 old) {
    const u32 v = cpu->gpr[rt];
    if (v == old) return;
    if (s_ld_pend_armed && s_ld_pend_rt != 0 && s_ld_pend_rt != rt) commit_pending(cpu);
    cpu->gpr[rt] = old;
    s_ld_pend_rt = rt;
    s_ld_pend_val = v;
    s_ld_pend_age = 0;
    s_ld_pend_armed = 1;
    cpu->gpr[0] = 0;
}

inline u32 lwl_merge(u32 reg, u32 mem, u32 shift) {
    return (reg & (0x00FFFFFFu >> (shift * 8))) | (mem << (24 - shift * 8));
}
inline u32 lwr_merge(u32 reg, u32 mem, u32 shift) {
    return (reg & static_cast<u32>(0xFFFFFF00ull << ((3 - shift) * 8))) | (mem >> (shift * 8));
}
inline u32 swl_merge(u32 mem, u32 reg, u32 shift) {
    return (mem & static_cast<u32>(0xFFFFFF00ull << (shift * 8))) | (reg >> (24 - shift * 8));
}
inline u32 swr_merge(u32 mem, u32 reg, u32 shift) {
    return (mem & (0x00FFFFFFu >> ((3 - shift) * 8))) | (reg << (shift * 8));
}

// The interlock step (psx_cyc_step) with the instruction's register roles: its own cycle, the
// end of the free window of every register it names, then the pending load becomes a
// countdown. A lockstep replay charges no cycle unless a cycle replay times it (the overlay
// shadow's native half, whose nested calls are interpreted). The register stores are made without
// branches: a role that is absent, or register 0 (which never has a window), writes a sink.
[[gnu::always_inline]] inline void step(CPUState *cpu, u32 word) {
    const u32 op = op_of(word);
    u32 roles = op == 0 ? PSX_INTERP_ROLES_SPECIAL[fn_of(word)] : PSX_INTERP_ROLES_PRIMARY[op];
    if (op == 1 && (rt_of(word) & 0x1Eu) == 0x10u) roles |= 8u;
    if (!g_ls_replay_active || psx_cycle_replay_running()) [[likely]]
        psx_cyc_detail::instr_cycle(cpu);
    u8 *const cd = cpu->load_countdown;
    u8 sink;
    const u32 rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    *(((roles & 1u) && rs != 0) ? &cd[rs] : &sink) = 0;
    *(((roles & 2u) && rt != 0) ? &cd[rt] : &sink) = 0;
    *(((roles & 4u) && rd != 0) ? &cd[rd] : &sink) = 0;
    *((roles & 8u) ? &cd[kRa] : &sink) = 0;
    psx_cyc_detail::promote(cpu, cpu->load_pending);
}

// The decode and execution of one instruction after its prologue.
[[gnu::always_inline]] inline int body(CPUState *cpu, u32 pc, u32 word, u32 *next, u32 c0read, bool kdelay, u32 kold) {
    u32 *const r = cpu->gpr;
    const u32 op = op_of(word);
    const u32 rs = rs_of(word), rt = rt_of(word);
    const u32 a = r[rs], b = r[rt];
    switch (op) {
    case 0x00: {
        const u32 rd = rd_of(word);
        u32 v;
        switch (fn_of(word)) {
        case 0x00: v = b << sa_of(word); break;
        case 0x02: v = b >> sa_of(word); break;
        case 0x03: v = static_cast<u32>(static_cast<s32>(b) >> sa_of(word)); break;
        case 0x04: v = b << (a & 31u); break;
        case 0x06: v = b >> (a & 31u); break;
        case 0x07: v = static_cast<u32>(static_cast<s32>(b) >> (a & 31u)); break;
        case 0x08: return jump_register(cpu, pc, word);
        case 0x09: return jalr(cpu, pc, word, next);
        case 0x0C: {
            // A non-zero answer means a nested dispatch has already run the handler and its
            // return past the SYSCALL, so the interpreted caller leaves as generated code does
            // (with `pc` 0: nothing to resume); going on at pc + 4 would run that code twice.
            cpu->pc = pc;
            if (psx_syscall(cpu, (word >> 6) & 0xFFFFFu) != 0) return 1;
            return cpu->pc != 0 ? 1 : 0;
        }
        case 0x0D: psx_break(cpu, (word >> 6) & 0xFFFFFu, pc);
        case 0x10: psx_muldiv_stall(cpu); v = cpu->hi; break;
        case 0x11: cpu->hi = a; return 0;
        case 0x12: psx_muldiv_stall(cpu); v = cpu->lo; break;
        case 0x13: cpu->lo = a; return 0;
        case 0x18: {
            const s64 p = static_cast<s64>(static_cast<s32>(a)) * static_cast<s32>(b);
            cpu->hi = static_cast<u32>(static_cast<u64>(p) >> 32);
            cpu->lo = static_cast<u32>(p);
            psx_muldiv_set(cpu, psx_mult_latency_s(static_cast<s32>(a)));
            return 0;
        }
        case 0x19: {
            const u64 p = static_cast<u64>(a) * b;
            cpu->hi = static_cast<u32>(p >> 32);
            cpu->lo = static_cast<u32>(p);
            psx_muldiv_set(cpu, psx_mult_latency_u(a));
            return 0;
        }
        case 0x1A: {
            const s32 n = static_cast<s32>(a), d = static_cast<s32>(b);
            if (d == 0) {
                cpu->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
                cpu->hi = a;
            } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
                cpu->lo = 0x80000000u;
                cpu->hi = 0;
            } else {
                cpu->lo = static_cast<u32>(n / d);
                cpu->hi = static_cast<u32>(n % d);
            }
            psx_muldiv_set(cpu, PSX_DIV_LATENCY);
            return 0;
        }
        case 0x1B:
            if (b == 0) {
                cpu->lo = 0xFFFFFFFFu;
                cpu->hi = a;
            } else {
                cpu->lo = a / b;
                cpu->hi = a % b;
            }
            psx_muldiv_set(cpu, PSX_DIV_LATENCY);
            return 0;
        case 0x20: case 0x21: v = a + b; break;  // ADD never traps here
        case 0x22: case 0x23: v = a - b; break;
        case 0x24: v = a & b; break;
        case 0x25: v = a | b; break;
        case 0x26: v = a ^ b; break;
        case 0x27: v = ~(a | b); break;
        case 0x2A: v = static_cast<s32>(a) < static_cast<s32>(b) ? 1u : 0u; break;
        case 0x2B: v = a < b ? 1u : 0u; break;
        default: return 0;  // the remaining function codes do nothing
        }
        r[rd] = v;
        r[0] = 0;
        return 0;
    }
    case 0x01: {
        const bool link = (rt & 0x1Eu) == 0x10u;
        if (rt != 0x00 && rt != 0x01 && !link) return unsupported(pc, word, PSX_INTERP_REASON_REGIMM);
        const bool taken = (rt & 1u) ? static_cast<s32>(a) >= 0 : static_cast<s32>(a) < 0;
        if (link) r[kRa] = pc + 8;
        return branch_outcome(cpu, pc, taken, pc + 4 + (simm_of(word) << 2));
    }
    case 0x02: {
        const u32 t = ((pc + 4) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
        return branch_outcome(cpu, pc, 1, t);
    }
    case 0x03: return jump_and_link(cpu, pc, word, next);
    case 0x04: return branch_outcome(cpu, pc, a == b, pc + 4 + (simm_of(word) << 2));
    case 0x05: return branch_outcome(cpu, pc, a != b, pc + 4 + (simm_of(word) << 2));
    case 0x06: return branch_outcome(cpu, pc, static_cast<s32>(a) <= 0, pc + 4 + (simm_of(word) << 2));
    case 0x07: return branch_outcome(cpu, pc, static_cast<s32>(a) > 0, pc + 4 + (simm_of(word) << 2));
    case 0x08: case 0x09: r[rt] = a + simm_of(word); break;
    case 0x0A: r[rt] = static_cast<s32>(a) < static_cast<s32>(simm_of(word)) ? 1u : 0u; break;
    case 0x0B: r[rt] = a < simm_of(word) ? 1u : 0u; break;
    case 0x0C: r[rt] = a & imm_of(word); break;
    case 0x0D: r[rt] = a | imm_of(word); break;
    case 0x0E: r[rt] = a ^ imm_of(word); break;
    case 0x0F: r[rt] = imm_of(word) << 16; break;
    case 0x10: return cop0(cpu, pc, word, c0read);
    case 0x12: return cop2(cpu, pc, word);
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
        const u32 addr = a + simm_of(word);
        const u32 mask = 1u << rs;
        u32 v;
        switch (op) {
        case 0x20: v = static_cast<u32>(static_cast<s32>(static_cast<s8>(psx_cyc_load_byte_fast(cpu, addr, rt, mask)))); break;
        case 0x24: v = psx_cyc_load_byte_fast(cpu, addr, rt, mask); break;
        case 0x21:
            if (addr & 1u) return address_error(cpu, pc, addr, 4);
            v = static_cast<u32>(static_cast<s32>(static_cast<s16>(psx_cyc_load_half(cpu, addr, rt, mask))));
            break;
        case 0x25:
            if (addr & 1u) return address_error(cpu, pc, addr, 4);
            v = psx_cyc_load_half(cpu, addr, rt, mask);
            break;
        default:
            if (addr & 3u) return address_error(cpu, pc, addr, 4);
            v = psx_cyc_load_word(cpu, addr, rt, mask);
            break;
        }
        r[rt] = v;
        r[0] = 0;
        if (kdelay) delay_load(cpu, rt, kold);
        return 0;
    }
    case 0x22: case 0x26: {
        const u32 addr = a + simm_of(word);
        const u32 mem = psx_cyc_load_word(cpu, addr & ~3u, rt, 1u << rs);
        r[rt] = op == 0x22 ? lwl_merge(r[rt], mem, addr & 3u) : lwr_merge(r[rt], mem, addr & 3u);
        r[0] = 0;
        if (kdelay) delay_load(cpu, rt, kold);
        return 0;
    }
    case 0x28: {
        const u32 addr = a + simm_of(word);
        g_debug_last_store_pc = pc;
        psx_store<1>(cpu, addr, b & 0xFFu);
        return 0;
    }
    case 0x29: {
        const u32 addr = a + simm_of(word);
        if (addr & 1u) return address_error(cpu, pc, addr, 5);
        g_debug_last_store_pc = pc;
        psx_store<2>(cpu, addr, b & 0xFFFFu);
        return 0;
    }
    case 0x2B: {
        const u32 addr = a + simm_of(word);
        if (addr & 3u) return address_error(cpu, pc, addr, 5);
        g_debug_last_store_pc = pc;
        psx_store<4>(cpu, addr, b);
        return 0;
    }
    case 0x2A: case 0x2E: {
        const u32 addr = a + simm_of(word);
        const u32 al = addr & ~3u;
        const u32 mem = cpu->read_word(al);
        g_debug_last_store_pc = pc;
        cpu->write_word(al, op == 0x2A ? swl_merge(mem, b, addr & 3u) : swr_merge(mem, b, addr & 3u));
        return 0;
    }
    case 0x32: case 0x3A: return cop2(cpu, pc, word);
    default: return unsupported(pc, word, PSX_INTERP_REASON_PRIMARY);
    }
    r[0] = 0;
    return 0;
}


// One instruction. Hooks of the widescreen and precision layers are taken by the out-of-line
// exec_with_hooks whenever any of them is on, so this body carries none of them.
[[gnu::always_inline]] inline int exec(CPUState *cpu, u32 pc, u32 word, u32 *next) {
    u32 *const r = cpu->gpr;
    const u32 op = op_of(word);
    const u32 rs = rs_of(word), rt = rt_of(word);

    // Prologue 1: the pending load ages or lands.
    if (s_ld_pend_armed) [[unlikely]] {
        if (s_ld_pend_age == 1) commit_pending(cpu);
        else if ((word & 0xEC000000u) == 0x88000000u && rt == s_ld_pend_rt) commit_pending(cpu);
        else s_ld_pend_age = 1;
    }
    if (g_psx_mod_instruction_hooks) [[unlikely]]
        psx_mod_hook_instruction(cpu, pc, word);
    // Prologue 3: loads of BIOS and kernel code keep the register's old value for the delay.
    bool kdelay = false;
    u32 kold = 0;
    const u32 phys = pc & PSX_PHYS_MASK;
    if (op >= 0x20 && op <= 0x26 && rt != 0) {
        if ((phys & 0x1FF80000u) == 0x1FC00000u || phys < PSX_KERNEL_AREA_END) {
            kdelay = true;
            kold = r[rt];
        }
    }
    if (g_psx_draw_distance_clamp_live) [[unlikely]] {
        if (const PSXDrawDistanceClampSite *s = psx_draw_distance_clamp_find(pc, word);
            s && psx_game_address_in_text(pc)) {
            const u32 reg = s->reg & 31u;
            if (static_cast<s32>(r[reg]) > s->max) r[reg] = static_cast<u32>(s->max);
            r[0] = 0;
        }
    }
    // Prologue 5: executed-code bitmaps.
    if ((pc & 3u) == 0 && phys < g_psx_ram_size) {
        u32 &w = g_dirty_ram_exec_pc_bitmap[phys >> 7];
        const u32 bit = 1u << ((phys >> 2) & 31u);
        if (!(w & bit)) [[unlikely]] {
            w |= bit;
            g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31u);
            g_psx_store_watch_pages[phys >> 12] = 1;  // stores into code are noted from now on
        }
    }
    *next = pc + 4;
    u32 c0read = 0;
    if (op == 0x10 && (rs == 0 || rs == 2)) c0read = cpu->cop0[rd_of(word)];
    // Instruction cache.
    if (!g_ls_replay_active || psx_cycle_replay_running()) [[likely]] {
        const s32 ic = g_psx_icache_active;
        if (ic < 0) psx_icache_fetch(cpu, pc);
        else if (ic > 0 && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) [[unlikely]]
            psx_icache_fetch_miss(cpu, pc);
    }
    if (op < 0x20 || op > 0x26) step(cpu, word);
    if (g_ws_interp_hooks_active) [[unlikely]]
        return exec_with_hooks(cpu, pc, word, next, c0read, kdelay, kold);
    return body(cpu, pc, word, next, c0read, kdelay, kold);
}

}  // namespace psx_interp
