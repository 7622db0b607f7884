// The MIPS interpreter: control transfers, delay slots, calls into native code, COP0, COP2,
// address errors, and the instruction path taken while widescreen or precision hooks are on.
// The common instruction body lives in core/cpu/interp_core.h, inlined into the executor's loop.
#include "core/cpu/interp.h"

#include "core/check/backdrop_sites.h"
#include "core/cpu/interp_core.h"

extern "C" {
const char *const PSX_INTERP_REASON_PRIMARY = "primary opcode";
const char *const PSX_INTERP_REASON_REGIMM = "REGIMM rt";
const char *const PSX_INTERP_REASON_COP0 = "COP0 op";
const char *const PSX_INTERP_REASON_COP2 = "COP2 op";
const char *const PSX_INTERP_REASON_DELAY_SLOT = "control-transfer in delay slot";

// Indexed by w >> 26. The destination counts as a named register too: ADDIU (0x09) is 3 for rs and
// rt, LUI (0x0F) is 2 for rt alone, and JAL (0x03) is 8 for the r31 it links. Loads such as LW
// (0x23) give only their base, 1. Entry 0 is 0 because SPECIAL words use the next table.
const u8 PSX_INTERP_ROLES_PRIMARY[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00-0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10-0x1F
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};
// Indexed by the low six bits of the word. ADDU (0x21) is 7 for rs, rt and rd, while SLL (0x00) is
// 6 because its shift amount is a field, not rs.
const u8 PSX_INTERP_ROLES_SPECIAL[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00-0x0F
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10-0x1F
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};
}

namespace psx_interp {

namespace {

// The delay slot being executed: the branch's address and the slot's own (0 = none), and
// whether the slot raised an address error. An exception in a slot wins over the branch:
// EPC is the branch's address with the branch-delay bit set, and the branch is dropped.
u32 s_slot_branch_pc = 0;
u32 s_slot_pc = 0;
int s_slot_exception = 0;

}  // namespace

// Runs the slot word at branch_pc + 4: 0 ran (or was a recorded control transfer), 1 it
// raised an exception (`pc` holds the vector).
int run_slot(CPUState *cpu, u32 branch_pc) {
    const u32 sa = branch_pc + 4;
    const u32 sw = fetch(sa);
    // A branch in a slot is only recorded. Returning 0 lets the outer branch finish as if the slot
    // had been empty.
    if (is_control_transfer(sw)) {
        unsupported(sa, sw, PSX_INTERP_REASON_DELAY_SLOT);
        return 0;
    }
    // The outer values are saved and put back rather than zeroed, so a slot run from inside
    // another leaves the outer record intact.
    const u32 prev_branch = s_slot_branch_pc, prev_slot = s_slot_pc;
    const int prev_exc = s_slot_exception;
    s_slot_branch_pc = branch_pc;
    s_slot_pc = sa;
    // Cleared first so the flag speaks for this slot alone; address_error sets it when the failing
    // address is s_slot_pc.
    s_slot_exception = 0;
    u32 n;
    // The slot's own next address in n is dropped, since the branch decides where execution goes.
    exec(cpu, sa, sw, &n);
    ++g_dirty_ram_insns_run;
    // Must be read before the outer value is restored below.
    const int exc = s_slot_exception;
    s_slot_branch_pc = prev_branch;
    s_slot_pc = prev_slot;
    s_slot_exception = prev_exc;
    return exc;
}

namespace {

// True when a jump must only set `pc` and leave the target to the executor, without trying native
// code.
inline bool transfers_plainly(u32 pc) { return g_ls_replay_active || g_precise_mode || dirty_ram_in_span(pc); }

// After a native callee ran for an interpreted call: 1 when `pc` has taken over (a bail, a
// callee that left `pc` set, a broken call contract, or a pump redirect), else 0 with *next
// the return address. *outcome gets the call/return code, counted from base in that order
// (the last plus 256 when the pump redirected).
int after_native_call(CPUState *cpu, u32 ret, u32 sp, u32 *next, u32 base, u32 *outcome) {
    // The order matters: a bail is reported before `pc` is looked at, and the contract is checked
    // only once `pc` is known to be 0. Callers zero `pc` before the call, so a nonzero value here
    // was left by the callee.
    if (g_psx_call_bail) return *outcome = base, 1;
    if (cpu->pc != 0) return *outcome = base + 1, 1;
    if (psx_call_contract(cpu, ret, sp)) return *outcome = base + 2, 1;
    // With base 2 a normal return is recorded as 5 and a pump redirect as 261.
    const int res = dirty_ram_finish_call_return(cpu, ret, next);
    *outcome = base + 3 + 256u * static_cast<u32>(res);
    return res;
}

}  // namespace

// Raises an address error: code 4 for a load or jump target, 5 for a store. It returns 1 so a
// caller can return the result directly, with `pc` at the vector.
int address_error(CPUState *cpu, u32 pc, u32 addr, u32 code) {
    u32 *c0 = cpu->cop0;
    c0[kBadVAddr] = addr;
    // Clears the branch-delay bit (31) and the exception code (bits 2 to 6), keeping the interrupt
    // bits. Code 4 lands as 0x10, code 5 as 0x14.
    u32 cause = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    const u32 sr = c0[PSX_COP0_SR];
    // Pushes the mode and interrupt-enable pairs up by two bits: low bits 0x03 become 0x0C, which
    // leaves interrupts off in kernel mode. The RFE case in cop0 pops them again.
    c0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    u32 epc = pc;
    // Both tests are needed: 0 means no slot is running, and the address must be the slot's own
    // for the error to be charged to its branch.
    if (s_slot_pc != 0 && s_slot_pc == pc) {
        epc = s_slot_branch_pc;
        cause |= 0x80000000u;
        s_slot_exception = 1;
    }
    c0[PSX_COP0_CAUSE] = cause;
    c0[PSX_COP0_EPC] = epc;
    cpu->pc = (c0[PSX_COP0_SR] & kSrBev) ? kVectorBev : kVectorRam;
    return 1;
}

// The caller works out `taken` before the slot runs, so a slot that changes the compared registers
// cannot change the outcome. If the slot raised an exception, `pc` already holds the vector and
// must not be overwritten. An untaken branch also returns 1, with `pc` past the slot at pc + 8.
int branch_outcome(CPUState *cpu, u32 pc, int taken, u32 target) {
    if (run_slot(cpu, pc)) return 1;
    cpu->pc = taken ? target : pc + 8;
    return 1;
}

int jump_register(CPUState *cpu, u32 pc, u32 word) {
    // Read before the slot, which may overwrite the register.
    const u32 target = cpu->gpr[rs_of(word)];
    if (target & 3u) return address_error(cpu, pc, target, 4);
    if (run_slot(cpu, pc)) return 1;
    cpu->pc = target;
    return 1;
}

// Links, runs the slot, then tries the target in order: compiled code, overlay native code,
// interpretation of local RAM code, and finally the nonlocal dispatcher. A native call that
// returns normally gives 0 with *next at the return address.
int jump_and_link(CPUState *cpu, u32 pc, u32 word, u32 *next) {
    u32 *const r = cpu->gpr;
    // The upper four bits come from the slot's address. Word 0x0C008000 at 0x80010000 has field
    // 0x8000, so the target is 0x80020000.
    const u32 target = ((pc + 4) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
    const u32 ret = pc + 8;
    // Written before the slot so that the slot sees the new r31; `ret` keeps the address even if
    // the slot changes the register.
    r[kRa] = ret;
    if (run_slot(cpu, pc)) return 1;
    if (transfers_plainly(pc)) {
        cpu->pc = target;
        return 1;
    }
    // Taken after the slot, which often adjusts the stack, so the contract check compares against
    // the value the callee starts with.
    const u32 sp = r[kSp];
    // after_native_call reads a nonzero `pc` as one the callee left, so it is zeroed before each
    // native attempt.
    cpu->pc = 0;
    int ran = interp_enter_compiled(cpu, target);
    if (!ran) {
        cpu->pc = 0;
        ran = psx_ovl_call_native(cpu, target);
    }
    if (ran) {
        u32 outcome;
        return after_native_call(cpu, ret, sp, next, 0, &outcome);
    }
    if (is_local_dirty_target(target) && dirty_ram_word_looks_decodable(fetch(target))) {
        cpu->pc = target;
        return 1;
    }
    return dispatch_nonlocal_call(cpu, target, ret, next);
}

int jalr(CPUState *cpu, u32 pc, u32 word, u32 *next) {
    u32 *const r = cpu->gpr;
    // Read before the link is written, so a JALR whose rs and rd are the same register still jumps
    // to the old value.
    const u32 target = r[rs_of(word)];
    if (target & 3u) return address_error(cpu, pc, target, 4);
    const u32 rd = rd_of(word);
    const u32 ret = pc + 8;
    if (rd != 0) r[rd] = ret;
    if (run_slot(cpu, pc)) return 1;
    // Opened only after the slot has succeeded; from here each path closes the record once with
    // callret_end.
    const u32 k = callret_begin(cpu, pc, target);
    const bool plain = transfers_plainly(pc);
    // A link in a register other than r31 is treated as a plain jump, since the native call path
    // is used only with the return address in r31.
    if (plain || rd != kRa) {
        cpu->pc = target;
        callret_end(k, cpu, plain ? 1u : 14u);
        return 1;
    }
    const u32 sp = r[kSp];
    cpu->pc = 0;
    // 0 means no native code ran. Base 2 gives outcomes 2 to 5 for compiled code, base 7 gives 7
    // to 10 for overlay code, so the two never overlap.
    u32 base = 0;
    if (interp_enter_compiled(cpu, target)) {
        base = 2;
    } else {
        cpu->pc = 0;
        if (psx_ovl_call_native(cpu, target)) base = 7;
    }
    if (base != 0) {
        u32 outcome;
        const int res = after_native_call(cpu, ret, sp, next, base, &outcome);
        callret_end(k, cpu, outcome);
        return res;
    }
    if (is_local_dirty_target(target)) {
        cpu->pc = target;
        callret_end(k, cpu, 14);
        return 1;
    }
    const int res = dispatch_nonlocal_call(cpu, target, ret, next);
    callret_end(k, cpu, g_nl_exit_code + ((g_nl_exit_code == 13 && res == 1) ? 256u : 0u));
    return res;
}

int cop0(CPUState *cpu, u32 pc, u32 word, u32 c0read) {
    u32 *const r = cpu->gpr;
    u32 *const c0 = cpu->cop0;
    const u32 rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    switch (rs) {
    case 0:
    case 2:
        r[rt] = c0read;
        r[0] = 0;
        // The move counts as a load into rt with no extra latency, so the interlock treats rt as
        // pending.
        cpu->load_latency = 0;
        cpu->load_pending = static_cast<u8>(rt);
        return 0;
    case 4:
    case 6: {
        const u32 v = r[rt];
        // Only the two software interrupt bits of Cause can be written: writing 0xFFFFFFFF over
        // 0x10 leaves 0x310.
        if (rd == PSX_COP0_CAUSE) c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & ~0x300u) | (v & 0x300u);
        else c0[rd] = v;
        if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
            const u32 sr = c0[PSX_COP0_SR];
            // Needs a software interrupt pending in Cause, its mask bit set in SR, and interrupts
            // enabled by SR bit 0.
            if ((c0[PSX_COP0_CAUSE] & sr & 0x300u) != 0 && (sr & 1u)) {
                // A software interrupt that is now unmasked is taken before the next instruction.
                g_dirty_safe_resume_pc = cpu->pc = pc + 4;
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = 0;
                // An unchanged `pc` means nothing was taken and execution continues in sequence;
                // otherwise it has been redirected.
                return cpu->pc != pc + 4 ? 1 : 0;
            }
        }
        return 0;
    }
    case 0x10:
        if (fn_of(word) == 0x10) {
            const u32 sr = c0[PSX_COP0_SR];
            // Pops the pairs pushed by an exception: low bits 0x0C become 0x03. Bits 4 and 5 keep
            // their value.
            c0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return 0;
        }
        [[fallthrough]];
    default: return unsupported(pc, word, PSX_INTERP_REASON_COP0);
    }
}

int cop2(CPUState *cpu, u32 pc, u32 word) {
    u32 *const r = cpu->gpr;
    const u32 op = op_of(word), rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    const bool pgxp = g_ws_interp_hooks_active != 0;
    const PsxCpuHooks &hk = g_psx_cpu_hooks;
    if (op == 0x32) {
        // The coprocessor must have finished its running command before its registers are loaded
        // or stored.
        psx_gte_stall(cpu);
        const u32 addr = r[rs] + simm_of(word);
        const u32 v = psx_cyc_lwc2_read(cpu, addr);
        gte_write_data(cpu, rt, v);
        if (pgxp) hk.cop2(cpu, word, v, addr);
        return 0;
    }
    if (op == 0x3A) {
        psx_gte_stall(cpu);
        const u32 addr = r[rs] + simm_of(word);
        g_debug_last_store_pc = pc;
        const u32 v = gte_read_data(cpu, rt);
        cpu->write_word(addr, v);
        gte_precision_store_word(addr, rt);
        if (pgxp) hk.cop2(cpu, word, v, addr);
        return 0;
    }
    // Bit 25 of the word marks a command; its low 25 bits are passed on.
    if (rs >= 0x10) {
        gte_execute(cpu, word & 0x1FFFFFFu);
        return 0;
    }
    u32 v;
    switch (rs) {
    case 0:
        psx_gte_read(cpu, rt);
        v = gte_read_data(cpu, rd);
        r[rt] = v;
        r[0] = 0;
        break;
    case 2:
        psx_gte_read(cpu, rt);
        v = gte_read_ctrl(cpu, rd);
        r[rt] = v;
        r[0] = 0;
        break;
    case 4:
        psx_gte_stall(cpu);
        v = r[rt];
        gte_write_data(cpu, rd, v);
        break;
    case 6:
        psx_gte_stall(cpu);
        v = r[rt];
        gte_write_ctrl(cpu, rd, v);
        break;
    default: return unsupported(pc, word, PSX_INTERP_REASON_COP2);
    }
    // The hook gets v rather than r[rt], so a move into register 0 still reports the value read.
    // Address 0 stands for a register move.
    if (pgxp) hk.cop2(cpu, word, v, 0);
    return 0;
}

// The instruction with the widescreen site hooks and the precision shadows.
int exec_with_hooks(CPUState *cpu, u32 pc, u32 word, u32 *next, u32 c0read, bool kdelay, u32 kold) {
    u32 *const r = cpu->gpr;
    const u32 op = op_of(word), rs = rs_of(word), rt = rt_of(word), rd = rd_of(word), fn = fn_of(word);
    // Operands are captured before anything executes, because a destination may be the same
    // register and the hooks need the old values.
    const u32 a = r[rs], b = r[rt];
    const u32 imm = imm_of(word), simm = simm_of(word);
    const PsxCpuHooks &hk = g_psx_cpu_hooks;

    // The mask accepts functions 0x21 and 0x25, ADDU and OR, the usual register moves, besides
    // ADDI and ADDIU.
    if (((op == 0 && (fn & 0x3Bu) == 0x21u) || op == 0x08 || op == 0x09) && hk.backdrop_preload() &&
        psx_ws_backdrop_site_exec(cpu, pc, word))
        return 0;

    const auto alu = [&](u32 dst, u32 v, u32 op1, u32 op2) {
        r[dst] = v;
        r[0] = 0;
        hk.alu(cpu, word, v, op1, op2);
        return 0;
    };
    const auto cond = [&](int taken) {
        if (taken && hk.is_cull_branch_keep_site(pc) && hk.x_margin() > 0) taken = 0;
        if (op == 0x05) taken = hk.masked_reject_site(pc, word, a, taken);
        else if (op != 0x04) taken = hk.nclip_branch(pc, word, a, taken);
        // The offset counts words from the slot: immediate 0xFFFC at 0x80010010 is -16 bytes from
        // 0x80010014, giving 0x80010004.
        return branch_outcome(cpu, pc, taken, pc + 4 + (simm << 2));
    };
    u32 v = 0;
    // Without automatic detection only a listed site can change an instruction's result: the
    // widescreen pre-filter turns every other instruction away before any site search.
    const bool maybe_site = ws_auto_cull_on_cfg || ws_site_filter_hit(pc);
    // 0x3F matches no case, so an unlisted instruction goes straight to the plain body below.
    switch (maybe_site ? op : 0x3Fu) {
    case 0x08:
    case 0x09:
        if (hk.angle_site(pc, word, &v)) return alu(rt, v, a, simm);
        // Adding to register 0 is how guest code loads a constant; the ORI case below tests for
        // the same idiom.
        if (op == 0x09 && rs == 0 && rt != 0 && hk.is_signed_x_bound_site(pc, word))
            return alu(rt, hk.screen_x_bound(simm), a, simm);
        v = a + simm;
        if (hk.is_cull_bias_lower_site(pc)) v -= static_cast<u32>(hk.activation_margin());
        else if (hk.is_cull_bias_site(pc)) v += static_cast<u32>(hk.activation_margin());
        return alu(rt, v, a, simm);
    case 0x0D:
        if (rs == 0 && rt != 0 && hk.is_signed_x_bound_site(pc, word)) return alu(rt, hk.screen_x_bound(imm), a, imm);
        return alu(rt, a | imm, a, imm);
    case 0x0F:
        return alu(rt, hk.is_signed_x_bound_site(pc, word) ? hk.player_x_bound(imm << 16) : imm << 16, 0, 0);
    case 0x0A: {
        const int c = static_cast<s32>(a) < static_cast<s32>(simm);
        // The branch is empty because the hook that answered has already stored the result in v.
        // The first matching site wins.
        if (hk.aspect_cone_site(cpu, pc, word, c, &v) || hk.cull_keep_site(pc, word, c, &v)) {
        } else if (hk.is_cull_depth_site(pc)) {
            v = static_cast<s32>(a) < static_cast<s32>(hk.depth_bound(simm));
        } else if (hk.is_cull_slti_lower_site(pc)) {
            v = static_cast<u32>(hk.cull_slti_lower(static_cast<s32>(a), static_cast<s32>(simm)));
        } else if (hk.is_cull_slti_site(pc) ||
                   (hk.auto_cull_on() && hk.is_cull_w_imm(imm) && hk.cull_site(pc))) {
            // The bound is the instruction's own, sign-extended: with no margin the hook gives
            // exactly what the guest computes. The width list holds the 16-bit immediates.
            v = static_cast<u32>(hk.cull_slti(static_cast<s32>(a), static_cast<s32>(simm)));
        } else {
            v = static_cast<u32>(c);
        }
        return alu(rt, v, a, simm);
    }
    case 0x0B: {
        // The immediate is sign-extended, then compared unsigned, so 0xFFFF means 0xFFFFFFFF.
        const int c = a < simm;
        if (hk.cull_keep_site(pc, word, c, &v)) {
        } else if (hk.is_cull_depth_site(pc)) {
            v = a < hk.depth_bound(simm);
        } else if (hk.is_cull_vxrange_site(pc)) {
            v = static_cast<u32>(hk.cull_vxrange(a, simm));
        } else if (hk.is_cull_range_site(pc)) {
            // Widens the range by a margin on both sides, for a value already biased by one
            // margin. With bound 320 and margin 40, x = -30 arrives as 10 and passes against 400.
            v = a < simm + 2u * static_cast<u32>(hk.activation_margin());
        } else if (hk.auto_cull_on() && hk.is_cull_w_imm(imm) && hk.cull_site(pc)) {
            v = static_cast<u32>(hk.cull_sltiu(a, imm));
        } else {
            v = static_cast<u32>(c);
        }
        return alu(rt, v, a, simm);
    }
    case 0x00:
        if (fn == 0x2A || fn == 0x2B) {
            const int c = fn == 0x2A ? static_cast<s32>(a) < static_cast<s32>(b) : a < b;
            if (!hk.cull_scale_site(pc, word, a, b, &v) && !(fn == 0x2A && hk.aspect_cone_site(cpu, pc, word, c, &v))) {
                v = static_cast<u32>(c);
                // The result is ignored: v already holds the plain comparison and changes only if
                // the hook replaces it.
                hk.cull_keep_site(pc, word, c, &v);
            }
            return alu(rd, v, a, b);
        }
        // A subtraction from register 0 is a negation; with margin 40 and b = 320 the result is
        // -360.
        if ((fn == 0x22 || fn == 0x23) && rs == 0 && hk.is_cull_negsub_site(pc))
            return alu(rd, 0u - (static_cast<u32>(hk.x_margin()) + b), a, b);
        break;
    case 0x01:
        if (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11) {
            int taken;
            if (rt == 0x00 && (hk.is_cull_bltz_site(pc) || (hk.auto_cull_on() && hk.cull_bltz_site(pc))))
                taken = hk.cull_bltz(static_cast<s32>(a));
            else if (rt == 0x01 && hk.is_cull_bgez_site(pc))
                taken = hk.cull_bgez(static_cast<s32>(a));
            else
                taken = (rt & 1u) ? static_cast<s32>(a) >= 0 : static_cast<s32>(a) < 0;
            // The link is written whether or not the branch is taken, and before the slot runs.
            if (rt & 0x10u) r[kRa] = pc + 8;
            return cond(taken);
        }
        break;
    case 0x04: return cond(a == b);
    case 0x05: return cond(a != b);
    case 0x06: return cond(static_cast<s32>(a) <= 0);
    case 0x07: return cond(static_cast<s32>(a) > 0);
    case 0x21:
    case 0x23:
    case 0x25: {
        const u32 addr = a + simm;
        // Checked before any timing or register write, so a misaligned load leaves rt unchanged.
        if ((op == 0x23 && (addr & 3u)) || (op != 0x23 && (addr & 1u))) return address_error(cpu, pc, addr, 4);
        const u32 mask = 1u << rs;
        if (op == 0x23) {
            v = psx_cyc_load_word(cpu, addr, rt, mask);
            if (hk.is_local_viewport_width_site(pc)) v = hk.local_viewport_width(static_cast<s32>(v));
            else if (hk.is_cull_plane_nx_site(pc)) v = hk.plane_nx(v);
            else if (hk.is_cull_xclip_load_site(pc)) v = hk.xclip_bound(v);
            else v = hk.clip_edge_load(pc, v);
        } else {
            const u32 h = psx_cyc_load_half(cpu, addr, rt, mask);
            v = op == 0x21 ? static_cast<u32>(static_cast<s32>(static_cast<s16>(h))) : h;
            v = hk.clip_edge_load(pc, v);
        }
        r[rt] = v;
        r[0] = 0;
        if (kdelay) delay_load(cpu, rt, kold);
        hk.load(cpu, word, addr, v);
        return 0;
    }
    case 0x29:
        if (hk.is_backdrop_site(pc)) {
            const u32 addr = a + simm;
            if (addr & 1u) return address_error(cpu, pc, addr, 5);
            const u32 x = hk.backdrop_x(static_cast<s16>(b & 0xFFFFu));
            g_debug_last_store_pc = pc;
            cpu->write_half(addr, x & 0xFFFFu);
            hk.store(cpu, word, addr, x & 0xFFFFu);
            return 0;
        }
        break;
    default: break;
    }

    // No hook applies: the plain instruction, then its precision shadow.
    const int res = body(cpu, pc, word, next, c0read, kdelay, kold);
    // A nonzero result means control went elsewhere, so no shadow is updated.
    if (res != 0) return res;
    if (op == 0) {
        // MULT and DIV report HI and LO. Further down, MTHI and MTLO pass a as the value, since
        // they write no general register.
        if (fn >= 0x18 && fn <= 0x1B) hk.muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
        else if (fn < 0x08) hk.alu(cpu, word, r[rd], b, (fn & 4u) ? a : sa_of(word));
        else if (fn == 0x11 || fn == 0x13) hk.alu(cpu, word, a, a, 0);
        else if (fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B)
            hk.alu(cpu, word, r[rd], a, b);
    } else if (op >= 0x08 && op <= 0x0F) {
        hk.alu(cpu, word, r[rt], a, op == 0x0F ? 0u : (op >= 0x0C ? imm : simm));
    } else if (op >= 0x20 && op <= 0x26) {
        // While a delayed load is armed for rt, the register still shows the old value, so the
        // loaded one comes from the pending record.
        const u32 loaded = (s_ld_pend_armed && s_ld_pend_rt == rt) ? s_ld_pend_val : r[rt];
        hk.load(cpu, word, a + simm, loaded);
    } else if (op >= 0x28 && op <= 0x2E) {
        hk.store(cpu, word, a + simm, b);
    }
    return 0;
}

}  // namespace psx_interp

extern "C" {

int exec_one_fetched(CPUState *cpu, u32 pc, u32 word, u32 *next) { return psx_interp::exec(cpu, pc, word, next); }

// run_slot takes the branch's address, so slot 0x80010004 is passed as 0x80010000. Its result is
// dropped; after an address error the context's `pc` holds the vector.
void exec_delay_slot(CPUState *cpu, u32 addr) { psx_interp::run_slot(cpu, addr - 4u); }
}
