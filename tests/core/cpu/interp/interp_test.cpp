// The instruction table on a context and RAM: arithmetic edge values, unaligned loads and
// stores, address errors, COP0, branches and delay slots, and the load delay of kernel code.
#include "interp_fixture.h"
#include "widescreen/ws_sites.h"

namespace interp_test {
namespace {

// One division: fn is the SPECIAL function (0x1A signed, 0x1B unsigned), n the dividend and d the
// divisor; lo expects the quotient and hi the remainder.
struct DivCase {
    u32 fn, n, d, lo, hi;
};

// Division has no trap on this CPU, so the odd inputs have fixed answers. Dividing by zero leaves
// the dividend in HI and all ones in LO, or 1 in LO when a signed dividend is negative. Signed
// quotients truncate toward zero: -7 / 2 gives -3 with remainder -1.
TEST_F(InterpTest, DivideEdgeValues) {
    const DivCase cases[] = {
        {0x1A, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},  // DIV overflow
        {0x1A, static_cast<u32>(-7), 0, 1, static_cast<u32>(-7)},
        {0x1A, 7, 0, 0xFFFFFFFFu, 7},
        {0x1A, static_cast<u32>(-7), 2, static_cast<u32>(-3), static_cast<u32>(-1)},
        {0x1B, 7, 0, 0xFFFFFFFFu, 7},
        {0x1B, 0xFFFFFFFFu, 2, 0x7FFFFFFFu, 1},
    };
    for (const DivCase &c : cases) {
        cpu.gpr[kA0] = c.n;
        cpu.gpr[kA1] = c.d;
        EXPECT_EQ(step(kCode, R(c.fn, 0, kA0, kA1)), 0);
        EXPECT_EQ(cpu.lo, c.lo) << std::hex << c.fn << " " << c.n << "/" << c.d;
        EXPECT_EQ(cpu.hi, c.hi) << std::hex << c.fn << " " << c.n << "/" << c.d;
    }
}

// Signed overflow wraps here instead of raising the overflow exception: 0x7FFFFFFF + 1 gives
// 0x80000000, execution moves on to the next word and CAUSE keeps its earlier value.
TEST_F(InterpTest, AddAndSubNeverTrap) {
    const u32 cause = cpu.cop0[PSX_COP0_CAUSE];
    cpu.gpr[kA0] = 0x7FFFFFFFu;
    cpu.gpr[kA1] = 1;
    u32 next = 0;
    EXPECT_EQ(step(kCode, R(0x20, kV0, kA0, kA1), &next), 0);  // ADD
    EXPECT_EQ(cpu.gpr[kV0], 0x80000000u);
    EXPECT_EQ(next, kCode + 4);
    EXPECT_EQ(step(kCode, I(0x08, kV1, kA0, 1)), 0);  // ADDI
    EXPECT_EQ(cpu.gpr[kV1], 0x80000000u);
    // The opposite overflow, with a1 still 1: 0x80000000 - 1 wraps to 0x7FFFFFFF.
    cpu.gpr[kA0] = 0x80000000u;
    EXPECT_EQ(step(kCode, R(0x22, kT0, kA0, kA1)), 0);  // SUB
    EXPECT_EQ(cpu.gpr[kT0], 0x7FFFFFFFu);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], cause);
}

// The left forms work on the high end of the register and the right forms on the low end. At
// offset 1, LWL puts memory bytes 11 and 22 in the top half (0x2211CCDD), while LWR brings bytes 1
// to 3 down and keeps the register's top byte (0xAA443322).
TEST_F(InterpTest, UnalignedLoadsAndStoresMergeLittleEndian) {
    constexpr u32 kMem = 0x44332211u, kReg = 0xAABBCCDDu;
    struct Case {
        u32 op;
        u32 expect[4];  // the register (loads) or the memory word (stores) per offset 0-3
    };
    const Case cases[] = {
        {0x22, {0x11BBCCDDu, 0x2211CCDDu, 0x332211DDu, 0x44332211u}},  // LWL
        {0x26, {0x44332211u, 0xAA443322u, 0xAABB4433u, 0xAABBCC44u}},  // LWR
        {0x2A, {0x443322AAu, 0x4433AABBu, 0x44AABBCCu, 0xAABBCCDDu}},  // SWL
        {0x2E, {0xAABBCCDDu, 0xBBCCDD11u, 0xCCDD2211u, 0xDD332211u}},  // SWR
    };
    for (const Case &c : cases) {
        for (u32 off = 0; off < 4; ++off) {
            // Both sides are reloaded for every offset, since a load merges into the old register
            // and a store into the old memory word; leftovers from the previous offset would
            // change the expected value.
            put(kData, {kMem});
            cpu.gpr[kT0] = kReg;
            cpu.gpr[kA0] = kData;
            EXPECT_EQ(step(kCode, I(c.op, kT0, kA0, off)), 0);
            // Opcodes below 0x28 in this table are the loads, whose result is in t0; the stores
            // leave theirs in memory.
            const u32 got = c.op < 0x28 ? cpu.gpr[kT0] : rd(kData);
            EXPECT_EQ(got, c.expect[off]) << std::hex << "op " << c.op << " offset " << off;
        }
    }
}

// Loads and jumps to a misaligned address report code 4, stores code 5. SR bit 22 (BEV) selects
// the ROM vector 0xBFC00180 when set and the RAM vector 0x80000080 when clear.
TEST_F(InterpTest, MisalignedAccessesRaiseAddressErrors) {
    struct Case {
        u32 word;
        u32 addr;  // what a0 holds
        u32 sr;
        u32 code, vector;
    };
    const Case cases[] = {
        {LW(kT0, kA0, 0), kData + 2, 0x00400004u, 4, 0xBFC00180u},
        {I(0x21, kT0, kA0, 0), kData + 1, 0x00400000u, 4, 0xBFC00180u},  // LH
        {SW(kT0, kA0, 0), kData + 1, 0, 5, 0x80000080u},
        {I(0x29, kT0, kA0, 0), kData + 3, 0, 5, 0x80000080u},  // SH
        {JR(kA0), kData + 2, 0, 4, 0x80000080u},
    };
    for (const Case &c : cases) {
        cpu.gpr[kA0] = c.addr;
        cpu.gpr[kT0] = 0x5555u;
        cpu.cop0[PSX_COP0_SR] = c.sr;
        // CAUSE starts with the branch-delay bit and one interrupt-pending bit set, so the checks
        // can tell a field that is replaced from one that must survive the exception.
        cpu.cop0[PSX_COP0_CAUSE] = 0x80000400u;
        cpu.cop0[PSX_COP0_EPC] = 0;
        put(kData, {0x12345678u});
        EXPECT_EQ(step(kCode, c.word), 1);
        EXPECT_EQ((cpu.cop0[PSX_COP0_CAUSE] >> 2) & 31u, c.code) << std::hex << c.word;
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x80000400u, 0x400u) << "branch-delay bit cleared, IP kept";
        // COP0 register 8 is BadVaddr: it receives the faulting address, which for the JR row is
        // the jump target.
        EXPECT_EQ(cpu.cop0[8], c.addr);
        // EPC names the instruction that faulted; for the JR row too it is the jump itself and not
        // the misaligned target.
        EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
        EXPECT_EQ(cpu.pc, c.vector);
        // Exception entry pushes the interrupt-enable and mode pairs two bits left and clears the
        // lowest pair, so 0x4 in the low bits of SR becomes 0x10.
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR] & 0x3Fu, (c.sr & 0xFu) << 2);
        EXPECT_EQ(cpu.gpr[kT0], 0x5555u) << "the access did not happen";
        EXPECT_EQ(rd(kData), 0x12345678u);
    }
}

// These function codes fall through to the next word without raising an exception or counting as
// unsupported. The marker 0x77 sits in the register that the rd field names, so a stray result
// would show.
TEST_F(InterpTest, ReservedSpecialFunctionsAreSilentNoOps) {
    const u64 aborts = g_dirty_ram_aborts;
    for (u32 fn : {0x01u, 0x05u, 0x0Au, 0x0Eu, 0x14u, 0x1Cu, 0x28u, 0x3Fu}) {
        cpu.gpr[kT0] = 0x77u;
        u32 next = 0;
        EXPECT_EQ(step(kCode, R(fn, kT0, kA0, kA1), &next), 0);
        EXPECT_EQ(next, kCode + 4);
        EXPECT_EQ(cpu.gpr[kT0], 0x77u) << fn;
    }
    EXPECT_EQ(g_unsupported_seen, 0);
    EXPECT_EQ(g_dirty_ram_aborts, aborts);
}

// Such a word ends the step with 1 and leaves its address, its encoding and a reason string in the
// g_unsupported globals. The reason tells which level of decoding rejected it: the primary opcode,
// the REGIMM rt field or the coprocessor operation.
TEST_F(InterpTest, UnsupportedInstructionsAreRecordedWithTheirReason) {
    struct Case {
        u32 word;
        const char *reason;
    };
    const Case cases[] = {
        {0x4C000000u, "primary opcode"},  // COP3
        {0x9C000000u, "primary opcode"},  // 0x27
        {I(0x01, 0x02, kA0, 0), "REGIMM rt"},
        {0x40200000u, "COP0 op"},
        {0x42000001u, "COP0 op"},  // rs 0x10 but not RFE
        {0x48200000u, "COP2 op"},
    };
    for (const Case &c : cases) {
        // Reset for each word, so that the 1 expected below can only come from this step.
        g_unsupported_seen = 0;
        const u64 aborts = g_dirty_ram_aborts;
        EXPECT_EQ(step(kCode, c.word), 1);
        EXPECT_EQ(g_unsupported_seen, 1);
        EXPECT_EQ(g_unsupported_pc, kCode);
        EXPECT_EQ(g_unsupported_insn, c.word);
        EXPECT_STREQ(g_unsupported_reason, c.reason) << std::hex << c.word;
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
    }
}

// Only CAUSE bits 8 and 9, the software interrupt requests, take the written value. Writing 0x0301
// over 0x8000047C gives 0x8000077C: both request bits go in, bit 0 of the operand is dropped, and
// the bits already set stay.
TEST_F(InterpTest, CauseWritesKeepAllButTheSoftwareBits) {
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.cop0[PSX_COP0_CAUSE] = 0x8000047Cu;
    cpu.gpr[kT0] = 0x0301u;
    EXPECT_EQ(step(kCode, MTC0(kT0, PSX_COP0_CAUSE)), 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x8000077Cu);
    cpu.gpr[kT0] = 0xFFFFFFFFu;
    EXPECT_EQ(step(kCode, MTC0(kT0, 3)), 0);
    EXPECT_EQ(cpu.cop0[3], 0xFFFFFFFFu) << "other registers are written whole";
    EXPECT_EQ(step(kCode, MFC0(kV0, PSX_COP0_CAUSE)), 0);
    EXPECT_EQ(cpu.gpr[kV0], 0x8000077Cu);
}

// Writing SR is itself a point where interrupts are checked: a request already pending in CAUSE
// must be taken before the next instruction. The handler runs to its end within this single step,
// and the RFE in the delay slot of its JR restores the interrupt enables.
TEST_F(InterpTest, UnmaskingAPendingSoftwareInterruptDeliversItAtOnce) {
    // The handler notes that it ran, clears the software request and returns to EPC.
    install_handler({LUI(kK0, kData >> 16), MTC0(kZero, PSX_COP0_CAUSE), ORI(kK1, kZero, 0x5A), SW(kK1, kK0, 0),
                      MFC0(kK1, PSX_COP0_EPC), kNop, JR(kK1), kRfe});
    put(kData, {0});
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
    cpu.gpr[kT0] = 0x101u;  // IEc and the software mask bit
    EXPECT_EQ(step(kCode, MTC0(kT0, PSX_COP0_SR)), 0) << "the handler returned to the next instruction";
    EXPECT_EQ(rd(kData), 0x5Au);
    // EPC is the word after the MTC0, because the write to SR has already completed; returning to
    // the MTC0 itself would run it twice.
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode + 4);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x300u, 0u);
    EXPECT_EQ(g_dirty_safe_resume_pc, 0u);

    // Masked, it stays pending.
    put(kData, {0});
    // Request bit 9 is raised this time, while t0 still holds 0x101, which enables only bit 8, so
    // the handler must not run and the note stays 0.
    cpu.cop0[PSX_COP0_CAUSE] = 0x200u;
    EXPECT_EQ(step(kCode, MTC0(kT0, PSX_COP0_SR)), 0);
    EXPECT_EQ(rd(kData), 0u);
}

// The link register gets the address after the delay slot even when the branch falls through. An
// offset of 4 words counts from the slot, so the taken case goes to kCode + 4 + 16, and the
// untaken ones go to kCode + 8.
TEST_F(InterpTest, BranchAndLinkWritesRaWhetherOrNotTaken) {
    struct Case {
        u32 rt;
        u32 a0;
        u32 expect_pc;
    };
    const Case cases[] = {
        {0x10, 5, kCode + 8},                   // BLTZAL not taken
        {0x10, 0xFFFFFFF0u, kCode + 4 + 0x10},  // BLTZAL taken
        {0x11, 0xFFFFFFF0u, kCode + 8},         // BGEZAL not taken
    };
    for (const s32 hooks : {0, 1}) {
        g_ws_interp_hooks_active = hooks;
        for (const Case &c : cases) {
            // The branch word is handed to step directly, but its delay slot is fetched from RAM,
            // so the slot must be in place at kCode + 4.
            put(kCode, {I(0x01, c.rt, kA0, 4), ADDIU(kV0, kV0, 1)});
            cpu.gpr[kA0] = c.a0;
            cpu.gpr[kRa] = 0;
            cpu.gpr[kV0] = 0;
            EXPECT_EQ(step(kCode, I(0x01, c.rt, kA0, 4)), 1);
            EXPECT_EQ(cpu.gpr[kRa], kCode + 8);
            EXPECT_EQ(cpu.pc, c.expect_pc) << "hooks " << hooks;
            EXPECT_EQ(cpu.gpr[kV0], 1u) << "the delay slot ran";
        }
    }
    g_ws_interp_hooks_active = 0;
}

// The jump in the slot is reported under its own address and encoding, and the branch still
// completes: offset 7 is 28 bytes from the slot. The instruction counter does not move, as the
// branch passed to step is not counted there and the slot never ran.
TEST_F(InterpTest, AJumpInADelaySlotIsRecordedAndNotExecuted) {
    const u32 jump = J(0x02, 0x80150000u);
    put(kCode, {BEQ(kZero, kZero, 7), jump});
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_EQ(step(kCode, BEQ(kZero, kZero, 7)), 1);
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, kCode + 4);
    EXPECT_EQ(g_unsupported_insn, jump);
    EXPECT_EQ(cpu.pc, kCode + 4 + 28) << "the branch's own outcome, not the jump's";
    EXPECT_EQ(g_dirty_ram_insns_run, insns) << "the slot was not executed";
}

// The slot's misaligned load sends control to the exception vector instead of the branch target.
// EPC points at the branch and CAUSE bit 31 is set, so a handler that returns to EPC runs the
// branch again along with its slot.
TEST_F(InterpTest, AnAddressErrorInADelaySlotWinsOverTheBranch) {
    put(kCode, {BEQ(kZero, kZero, 7), LW(kT0, kA0, 0)});
    cpu.gpr[kA0] = kData + 2;
    cpu.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(step(kCode, BEQ(kZero, kZero, 7)), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 0x80000000u | (4u << 2));
}

// The address of the executing code decides whether a load is delayed; the data address is the
// same in every row. In kernel RAM the instruction right after the load still reads the old 7, and
// the one after the NOP reads 0x1234.
TEST_F(InterpTest, KernelLoadsLandAfterTheNextInstructionGameLoadsAtOnce) {
    put(kData, {0x1234u, 0xAABBCCDDu});
    struct Case {
        u32 base;
        bool merge;     // an LWL of the loaded register right after the load
        u32 next_sees;  // t0 as the instruction after the load reads it (no merge)
        u32 final;      // t0 once everything has landed
    };
    const Case cases[] = {
        {kKernel, false, 7, 0x1234u},
        {kKernel, true, 0, 0xCCDD1234u},  // the LWL merges with the new value, not with 7
        {kCode, false, 0x1234u, 0x1234u},
    };
    for (const Case &c : cases) {
        // A delayed load is held outside the register file, so one left pending by earlier code
        // could land on top of the 7 set next.
        dirty_ram_ld_delay_discard();
        cpu.gpr[kT0] = 7;
        cpu.gpr[kA0] = kData;
        // Offset 5 is byte 1 of the second data word, so LWL puts its low bytes CCDD in the top
        // half of t0. Joined to the load still in flight this gives 0xCCDD1234; joined to the old
        // register it would give 0xCCDD0007.
        const u32 second = c.merge ? I(0x22, kT0, kA0, 5) : ADDU(kV0, kT0, kZero);
        const u32 words[4] = {LW(kT0, kA0, 0), second, kNop, ADDU(kV1, kT0, kZero)};
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(step(c.base + 4 * i, words[i]), 0);
        // Only the ADDU variant writes v0, so with the LWL variant there is nothing to compare
        // here.
        if (!c.merge) {
            EXPECT_EQ(cpu.gpr[kV0], c.next_sees) << std::hex << c.base;
        }
        EXPECT_EQ(cpu.gpr[kV1], c.final) << std::hex << c.base;
    }
}

// Each row puts its operands in a0 and a1 and names the register to check. The values separate
// similar rules: a variable shift by 36 shifts by 4, the immediate 0xFFFF means -1 to SLTIU and
// ADDIU but 65535 to ANDI, and a sum aimed at r0 is thrown away.
TEST_F(InterpTest, AluShiftsAndMultipliesUseTheirOperands) {
    struct Case {
        u32 word, a0, a1;
        u32 reg, expect;
    };
    const Case cases[] = {
        {R(0x00, kV0, 0, kA1, 4), 0, 0x0F000001u, kV0, 0xF0000010u},           // SLL
        {R(0x03, kV0, 0, kA1, 4), 0, 0x80000000u, kV0, 0xF8000000u},           // SRA
        {R(0x06, kV0, kA0, kA1), 36, 0x80000000u, kV0, 0x08000000u},           // SRLV: low five bits
        {R(0x27, kV0, kA0, kA1), 0x0F0F0000u, 0x000000F0u, kV0, 0xF0F0FF0Fu},  // NOR
        {R(0x2A, kV0, kA0, kA1), 0xFFFFFFFFu, 1, kV0, 1},                      // SLT
        {R(0x2B, kV0, kA0, kA1), 0xFFFFFFFFu, 1, kV0, 0},                      // SLTU
        {I(0x0B, kV0, kA0, 0xFFFF), 5, 0, kV0, 1},                             // SLTIU sign-extends
        {I(0x0C, kV0, kA0, 0xFFFF), 0x12345678u, 0, kV0, 0x5678u},             // ANDI zero-extends
        {I(0x0A, kV0, kA0, 0xFFFF), 0xFFFFFFFEu, 0, kV0, 1},                  // SLTI: -2 < -1
        {ADDIU(kV0, kA0, 0xFFFF), 5, 0, kV0, 4},
        {ORI(kV0, kA0, 0x8000), 1, 0, kV0, 0x8001u},                          // ORI zero-extends
        {LUI(kV0, 0x8001), 0, 0, kV0, 0x80010000u},
        {R(0x23, kV0, kA0, kA1), 1, 2, kV0, 0xFFFFFFFFu},                     // SUBU
        {R(0x21, kZero, kA0, kA1), 1, 2, kZero, 0},                            // r0 stays 0
    };
    for (const s32 hooks : {0, 1}) {  // the path with site hooks computes the same
        g_ws_interp_hooks_active = hooks;
        for (const Case &c : cases) {
            cpu.gpr[kA0] = c.a0;
            cpu.gpr[kA1] = c.a1;
            EXPECT_EQ(step(kCode, c.word), 0);
            EXPECT_EQ(cpu.gpr[c.reg], c.expect) << std::hex << c.word << " hooks " << hooks;
        }
    }
    g_ws_interp_hooks_active = 0;
    // The same operands tell the two multiplies apart by HI: signed, -1 * 2 is -2 and HI fills
    // with the sign; unsigned, the product is 0x1FFFFFFFE and HI is 1.
    cpu.gpr[kA0] = 0xFFFFFFFFu;
    cpu.gpr[kA1] = 2;
    step(kCode, R(0x18, 0, kA0, kA1));  // MULT
    EXPECT_EQ(cpu.hi, 0xFFFFFFFFu);
    EXPECT_EQ(cpu.lo, 0xFFFFFFFEu);
    step(kCode, R(0x19, 0, kA0, kA1));  // MULTU
    EXPECT_EQ(cpu.hi, 1u);
    EXPECT_EQ(cpu.lo, 0xFFFFFFFEu);
}

}  // namespace
}  // namespace interp_test

namespace interp_test {
namespace {

// Calls the delay-slot routine directly. An ordinary instruction runs and is counted once; a jump,
// register jump or REGIMM branch is recorded as unsupported and neither executed nor counted.
TEST_F(InterpTest, RegisterJumpDelaySlotsRunUnlessTheyTransferControl) {
    struct Case {
        u32 word;
        bool runs;
    };
    for (const Case &c : {Case{ADDIU(kV0, kV0, 1), true}, Case{JR(kRa), false}, Case{J(0x02, kCode), false},
                          Case{I(0x01, 0x11, kA0, 2), false}}) {
        // The routine receives just an address and fetches the word from guest RAM itself, so each
        // case must be stored there first.
        put(kCode + 4, {c.word});
        g_unsupported_seen = 0;
        cpu.gpr[kV0] = 0;
        const u64 insns = g_dirty_ram_insns_run;
        exec_delay_slot(&cpu, kCode + 4);
        EXPECT_EQ(cpu.gpr[kV0], c.runs ? 1u : 0u) << std::hex << c.word;
        EXPECT_EQ(g_dirty_ram_insns_run - insns, c.runs ? 1u : 0u);
        EXPECT_EQ(g_unsupported_seen, c.runs ? 0 : 1);
        if (!c.runs) {
            EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
            EXPECT_EQ(g_unsupported_pc, kCode + 4);
        }
    }
}

}  // namespace
}  // namespace interp_test
