// The interpreter's block cache changes nothing the guest or the clock can see: a program of
// loops over loads, stores and arithmetic, code that rewrites itself inside a block, and an
// address error raised in the middle of one leave the same registers, memory, cycle count and
// exception state with blocks as word by word; a block whose words changed in RAM since it was
// decoded runs the new words.
#include <vector>

#include "core/core_test_seams.h"
#include "core/cpu/interp_blocks.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

constexpr u32 SLL(u32 rd, u32 rt, u32 sa) { return R(0x00, rd, 0, rt, sa); }
constexpr u32 XOR(u32 rd, u32 rs, u32 rt) { return R(0x26, rd, rs, rt); }
constexpr u32 SLT(u32 rd, u32 rs, u32 rt) { return R(0x2A, rd, rs, rt); }
constexpr u32 LBU(u32 rt, u32 rs, u32 off) { return I(0x24, rt, rs, off); }
constexpr u32 SH(u32 rt, u32 rs, u32 off) { return I(0x29, rt, rs, off); }
constexpr u32 kA2 = 6, kS1 = 17, kS2 = 18, kT3 = 11, kT4 = 12;

struct Machine {
    u32 gpr[32], hi, lo, epc, cause;
    u64 cycles, insns;
    std::vector<u32> data;
    bool operator==(const Machine &) const = default;
};

class InterpBlocksTest : public InterpTest {
protected:
    void TearDown() override {
        psx_interp::interp_blocks_set_enabled(1);
        InterpTest::TearDown();
    }

    Machine run_program(bool blocks) {
        psx_interp::interp_blocks_set_enabled(blocks ? 1 : 0);
        m.boot();
        psx_next_service_cycle = 1000000000ull;
        cpu.gpr[kSp] = kStack;
        cpu.cop0[PSX_COP0_SR] = 0;  // the exception vector in RAM
        for (u32 i = 0; i < 96; ++i) put(kData + 4 * i, {i * 0x01010101u + 7u});
        // At the vector, for the address error at the end: a note, then a return for good.
        put(0x80000080u, {ORI(kS2, kZero, 0x77), JR(kRa), kNop});
        dirty_ram_mark_executable_range(0x80u, 12);
        const u32 patched = ORI(kS1, kZero, 0x1234);
        put(kCode, {
                       LUI(kT0, kData >> 16), ORI(kT0, kT0, kData & 0xFFFFu), ADDIU(kT1, kZero, 40),
                       // kCode + 12: the loop
                       LW(kV0, kT0, 0), ADDU(kV1, kV1, kV0), SLL(kA0, kV1, 3), XOR(kA1, kA0, kV1), SW(kA1, kT0, 4),
                       LBU(kA2, kT0, 5), SLT(kT3, kA2, kA1), SH(kT3, kT0, 2), ADDIU(kT1, kT1, -1),
                       BNE(kT1, kZero, -10), ADDIU(kT0, kT0, 8),
                       // A store that rewrites the word two further on, inside the same block.
                       LUI(kT2, patched >> 16), ORI(kT2, kT2, patched & 0xFFFFu), LUI(kT4, (kCode + 80) >> 16),
                       ORI(kT4, kT4, (kCode + 80) & 0xFFFFu), SW(kT2, kT4, 0), ADDU(kAt, kV1, kA1),
                       ORI(kS1, kZero, 0x1111),  // rewritten to ORI s1, zero, 0x1234 before it runs
                       ADDU(kAt, kAt, kS1),
                       // An address error in the middle of a block.
                       ADDIU(kT0, kT0, 2), ADDU(kV0, kV0, kAt), LW(kV1, kT0, 0), ADDU(kV1, kV1, kV1), kNop,
                   });
        cpu.gpr[kRa] = 0;
        const u64 insns0 = g_dirty_ram_insns_run;
        dispatch(kCode);
        Machine s{};
        for (u32 r = 0; r < 32; ++r) s.gpr[r] = cpu.gpr[r];
        s.hi = cpu.hi;
        s.lo = cpu.lo;
        s.epc = cpu.cop0[PSX_COP0_EPC];
        s.cause = cpu.cop0[PSX_COP0_CAUSE];
        s.cycles = psx_get_cycle_count();
        s.insns = g_dirty_ram_insns_run - insns0;
        for (u32 i = 0; i < 96; ++i) s.data.push_back(rd(kData + 4 * i));
        return s;
    }
};

TEST_F(InterpBlocksTest, BlocksLeaveWhatWordByWordLeaves) {
    const Machine plain = run_program(false);
    const Machine blocks = run_program(true);
    EXPECT_EQ(plain.gpr[kS1], 0x1234u) << "the rewritten word ran";
    EXPECT_EQ(plain.gpr[kS2], 0x77u) << "the address error reached its handler";
    EXPECT_EQ(plain.epc, kCode + 96) << "at the misaligned load";
    for (u32 r = 0; r < 32; ++r) EXPECT_EQ(blocks.gpr[r], plain.gpr[r]) << "register " << r;
    EXPECT_EQ(blocks.hi, plain.hi);
    EXPECT_EQ(blocks.lo, plain.lo);
    EXPECT_EQ(blocks.epc, plain.epc);
    EXPECT_EQ(blocks.cause, plain.cause);
    EXPECT_EQ(blocks.cycles, plain.cycles) << "the same guest time";
    EXPECT_EQ(blocks.insns, plain.insns) << "the same instructions counted";
    EXPECT_EQ(blocks.data, plain.data);
}

// Every branch a block may end in, taken and not: the same path, registers and guest time.
TEST_F(InterpBlocksTest, BranchesEndingABlockGoWhereWordByWordGoes) {
    struct Row {
        const char *what;
        u32 word;  // at kCode + 8, with v0 = value; its target is kCode + 24
        u32 value;
    };
    const u32 j = J(0x02, kCode + 24);
    const Row rows[] = {
        {"beq taken", BEQ(kV0, kZero, 3), 0},          {"beq not", BEQ(kV0, kZero, 3), 5},
        {"bne taken", BNE(kV0, kZero, 3), 5},          {"bne not", BNE(kV0, kZero, 3), 0},
        {"blez taken", I(0x06, 0, kV0, 3), 0},         {"blez not", I(0x06, 0, kV0, 3), 1},
        {"bgtz taken", I(0x07, 0, kV0, 3), 1},         {"bgtz not", I(0x07, 0, kV0, 3), 0xFFFFFFFFu},
        {"bltz taken", I(0x01, 0, kV0, 3), 0x80000000u}, {"bltz not", I(0x01, 0, kV0, 3), 0},
        {"bgez taken", I(0x01, 1, kV0, 3), 0},         {"bgez not", I(0x01, 1, kV0, 3), 0xFFFFFFFFu},
        {"j", j, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Machine out[2];
        for (int blocks = 0; blocks < 2; ++blocks) {
            psx_interp::interp_blocks_set_enabled(blocks);
            m.boot();
            psx_next_service_cycle = 1000000000ull;
            put(kCode, {LUI(kV0, r.value >> 16), ORI(kV0, kV0, r.value & 0xFFFFu), r.word,
                        ADDU(kV0, kV0, kV0),  // the slot: runs either way, after the test
                        ORI(kV1, kZero, 1), JR(kRa), kNop, ORI(kV1, kZero, 2), JR(kRa), kNop});
            cpu.gpr[kRa] = 0;
            cpu.gpr[kV1] = 0;
            const u64 insns0 = g_dirty_ram_insns_run;
            dispatch(kCode);
            Machine &o = out[blocks];
            for (u32 k = 0; k < 32; ++k) o.gpr[k] = cpu.gpr[k];
            o.cycles = psx_get_cycle_count();
            o.insns = g_dirty_ram_insns_run - insns0;
        }
        EXPECT_NE(out[0].gpr[kV1], 0u) << "the program ended at one of its returns";
        for (u32 k = 0; k < 32; ++k) EXPECT_EQ(out[1].gpr[k], out[0].gpr[k]) << "register " << k;
        EXPECT_EQ(out[1].cycles, out[0].cycles);
        EXPECT_EQ(out[1].insns, out[0].insns);
    }
}

TEST_F(InterpBlocksTest, ABlockWhoseWordsChangedRunsTheNewWords) {
    psx_interp::interp_blocks_set_enabled(1);
    m.boot();
    put(kCode, {ORI(kV0, kZero, 1), ADDIU(kV0, kV0, 2), JR(kRa), kNop});
    cpu.gpr[kRa] = 0;
    dispatch(kCode);
    EXPECT_EQ(cpu.gpr[kV0], 3u);
    // Written behind the executor's back (as a host copy into RAM would).
    const u32 changed = ADDIU(kV0, kV0, 40);
    std::memcpy(memory_get_ram_ptr() + ((kCode + 4) & 0x1FFFFFu), &changed, 4);
    cpu.gpr[kRa] = 0;
    dispatch(kCode);
    EXPECT_EQ(cpu.gpr[kV0], 41u);
}

}  // namespace
}  // namespace interp_test
