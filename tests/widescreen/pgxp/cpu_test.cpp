// The PGXP CPU hooks as one table: each row sets shadows up, runs one hook with a word the MIPS
// assembler produced (tests/widescreen/pgxp/cpu_words.S) and checks the shadow it left.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "pgxp_fixture.h"
#include "widescreen/pgxp_cpu.h"

namespace pgxp_test {
namespace {

// The words of cpu_words.S, in order.
enum Word {
    // The values index words(), so the order here must stay that of the assembled words; one
    // inserted in the middle shifts all those after it.
    LWL_T0_3,
    LWR_T0_0,
    LH_T0_2,
    SB_T1,
    SH_T1,
    ADDU_T2_T1_ZERO,
    ADDIU_T2_T1_5,
    LUI_T3,
    ORI_T3,
    SRA_T4_T3_16,
    DIV_T1_T2,
    MTC2_T6_SXYP,
    SW_T1,
    LW_T0,
    OR_T2_ZERO_T1,
    ADDU_T2_T1_T3,
    MFC2_T1_SXY2,
    ADDIU_T2_T1_M200,
    WORD_COUNT
};
// MIPS register numbers, used both in the instruction fields and as the index for gpr_shadow.
constexpr u32 T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T6 = 14;
// Word-aligned, so the offset a row adds is the byte within the word, and +2 is the high half. It
// differs from the word seed_gpr goes through, so seeding a register leaves the shadow here alone.
constexpr u32 kAddr = 0x80020000u;

// Read once, on the first call. The bytes are copied as they are, so the host has to share the
// byte order of the words. A file that cannot be opened gives an empty vector, on which HookTable
// stops with the path in its message.
const std::vector<u32> &words() {
    static const std::vector<u32> w = [] {
        std::ifstream in(QM_PGXP_WORDS, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<u32> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }();
    return w;
}

class PgxpCpu : public PgxpTest {
public:
    // Public because the rows reach these helpers through a PgxpCpu reference from inside a class
    // derived from it, which protected access would refuse.
    CPUState *cpu() { return &m.cpu; }
    // GPR r holds a live shadow of `word`, loaded by LW from a seeded memory word.
    void seed_gpr(u32 r, u32 word, s32 x, s32 y, s16 z = 0) {
        // The same word is seeded and then loaded, since a half that differs would lose its
        // precise value. Without a z the shadow carries only x and y, so its flags are 3 and not
        // 7.
        seed_memory(0x80030000u, word, x, y, z);
        const u32 lw = 0x8C000000u | (r << 16);  // lw r, 0($zero): the hook reads rt and the opcode
        psx_pgxp_load(cpu(), lw, 0x80030000u, word);
    }
};

TEST_F(PgxpCpu, HookTable) {
    ASSERT_GE(words().size(), static_cast<size_t>(WORD_COUNT)) << QM_PGXP_WORDS;  // the section is padded
    // The last word of the list is checked by value: if it is in its place, the order has not
    // shifted. It is addiu t2, t1, -200, with 0xFF38 as the 16-bit -200.
    ASSERT_EQ(words()[ADDIU_T2_T1_M200], 0x252AFF38u);
    const auto w = [](Word k) { return words()[k]; };
    // x is the low half and y the high half, so this is 0x0014000A.
    const u32 vertex = xy(10, 20);
    // The lambdas of a row capture vertex and w by reference, so the rows must not outlive this
    // function; they are run at its end.
    struct Row {
        const char *what;
        bool cpu_mode;
        std::function<void(PgxpCpu &)> run;
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"LWL at offset 3 carries the shadow", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25), 300);
             psx_pgxp_load(t.cpu(), w(LWL_T0_3), kAddr + 3, vertex);
         },
         [&] {
             const Shadow s = gpr_shadow(T0);
             // Bit 0 stands for a precise x, bit 1 for y and bit 2 for z, so 7 is all three.
             EXPECT_EQ(s.flags, 7);
             EXPECT_EQ(s.x, fx(10.5));
             EXPECT_EQ(s.z, 300);
         }},
        {"LWL at offset 1 gives raw-only", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25));
             // At offset 3 LWL fills the whole register; at offset 1 it brings in two bytes and
             // leaves the other two as they were. The result is then not the word in memory, so
             // its shadow must not be taken over.
             psx_pgxp_load(t.cpu(), w(LWL_T0_3), kAddr + 1, vertex);
         },
         [&] { EXPECT_EQ(gpr_shadow(T0).flags, 0); }},
        {"LWR at offset 0 carries the shadow", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25));
             // LWR mirrors LWL: offset 0 is the one that loads all four bytes, and offset 2 loads
             // two.
             psx_pgxp_load(t.cpu(), w(LWR_T0_0), kAddr, vertex);
         },
         [&] { EXPECT_EQ(gpr_shadow(T0).flags, 3); }},
        {"LWR at offset 2 gives raw-only", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25));
             psx_pgxp_load(t.cpu(), w(LWR_T0_0), kAddr + 2, vertex);
         },
         [&] {
             EXPECT_EQ(gpr_shadow(T0).flags, 0);
             // Raw-only is not the same as dead: the register is still tracked with its word, but
             // has no precise coordinate.
             EXPECT_EQ(gpr_shadow(T0).live, 1);
         }},
        {"LW of a changed low half keeps only the high half", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25), 300);
             // The halves are compared one by one. Memory now holds 11 where the shadow was made
             // for 10, so x is dropped, y stays, and z goes too, leaving flags at 2.
             psx_pgxp_load(t.cpu(), w(LW_T0), kAddr, xy(11, 20));
         },
         [&] {
             EXPECT_EQ(gpr_shadow(T0).flags, 2);
             EXPECT_EQ(gpr_shadow(T0).raw, xy(11, 20));
             EXPECT_EQ(mem_shadow(kAddr).raw, xy(11, 20)) << "the memory shadow is revalidated too";
         }},
        {"LH of the high half with a valid y", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25));
             // The loaded 20 matches the native y, so the precise 20.25 moves into x, the low half
             // of the register. The upper half is only the sign fill and counts as valid.
             psx_pgxp_load(t.cpu(), w(LH_T0_2), kAddr + 2, 20);
         },
         [&] {
             const Shadow s = gpr_shadow(T0);
             EXPECT_EQ(s.x, fx(20.25));
             EXPECT_EQ(s.flags, 3);
         }},
        {"SB into a live word keeps the other half", false,
         [&](PgxpCpu &t) {
             seed_memory(kAddr, vertex, fx(10.5), fx(20.25), 300);
             // The byte lands in the low part of the high half, turning 0x0014000A into
             // 0x0077000A. y no longer matches its precise value, and z is dropped with it.
             psx_pgxp_store(t.cpu(), w(SB_T1), kAddr + 2, 0x77);
         },
         [&] {
             const Shadow s = mem_shadow(kAddr);
             EXPECT_EQ(s.flags, 1);
             EXPECT_EQ(s.x, fx(10.5));
             EXPECT_EQ(s.z, 0);
             EXPECT_EQ(s.raw, 0x0077000Au);
         }},
        {"SB into a dead word does nothing", false,
         [&](PgxpCpu &t) { psx_pgxp_store(t.cpu(), w(SB_T1), kAddr + 2, 0x77); },
         [&] { EXPECT_EQ(mem_shadow(kAddr).live, 0); }},
        {"SH into a dead word makes a half-valid shadow", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, xy(10, 20), fx(10.5), fx(20.25));
             // SH stores the low half of the register into the high half of memory, so the
             // register's x of 10.5 turns up as y. Nothing is known of the other half, which stays
             // 0 in raw and has no flag.
             psx_pgxp_store(t.cpu(), w(SH_T1), kAddr + 2, 10);
         },
         [&] {
             const Shadow s = mem_shadow(kAddr);
             EXPECT_EQ(s.live, 1);
             EXPECT_EQ(s.flags, 2) << "the stored half only";
             EXPECT_EQ(s.y, fx(10.5));
             EXPECT_EQ(s.raw, 0x000A0000u);
         }},
        {"ADDU rd, rs, $zero copies exactly", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, vertex, fx(10.5), fx(20.25), 300);
             // The hook is handed the result and both operands after the instruction word. Adding
             // $zero is a plain register move, so even z survives and no CPU mode is needed.
             psx_pgxp_alu(t.cpu(), w(ADDU_T2_T1_ZERO), vertex, vertex, 0);
         },
         [&] {
             const Shadow s = gpr_shadow(T2);
             EXPECT_EQ(s.flags, 7);
             EXPECT_EQ(s.x, fx(10.5));
             EXPECT_EQ(s.y, fx(20.25));
             EXPECT_EQ(s.z, 300);
         }},
        {"OR rd, $zero, rt copies exactly", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, vertex, fx(10.5), fx(20.25));
             psx_pgxp_alu(t.cpu(), w(OR_T2_ZERO_T1), vertex, 0, vertex);
         },
         [&] { EXPECT_EQ(gpr_shadow(T2).x, fx(10.5)); }},
        {"ADDU of two registers outside CPU mode is raw-only", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, vertex, fx(10.5), fx(20.25));
             // The same operation as the copy above, but with a real second register it is
             // arithmetic, which is followed only in CPU mode.
             psx_pgxp_alu(t.cpu(), w(ADDU_T2_T1_T3), vertex + 1, vertex, 1);
         },
         [&] { EXPECT_EQ(gpr_shadow(T2).flags, 0); }},
        {"ADDIU +5 outside CPU mode is raw-only", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, 10, fx(10.25), 0);
             psx_pgxp_alu(t.cpu(), w(ADDIU_T2_T1_5), 15, 10, 5);
         },
         [&] { EXPECT_EQ(gpr_shadow(T2).flags, 0); }},
        {"ADDIU +5 on a precise 10.25 in CPU mode gives 15.25", true,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, 10, fx(10.25), 0);
             // The native sum is 15; the fraction of the precise 10.25 is carried along, giving
             // 15.25. The row before has the same input and differs only in the mode.
             psx_pgxp_alu(t.cpu(), w(ADDIU_T2_T1_5), 15, 10, 5);
         },
         [&] {
             const Shadow s = gpr_shadow(T2);
             EXPECT_EQ(s.x, fx(15.25));
             EXPECT_EQ(s.flags & 3, 3);
         }},
        {"ADDIU with a borrow out of the low half is raw-only", true,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, 10, fx(10.25), 0);
             // 10 - 200 is -190, or 0xFFFFFF42: the borrow changes the high half from 0 to 0xFFFF,
             // so the halves cannot be adjusted independently.
             psx_pgxp_alu(t.cpu(), w(ADDIU_T2_T1_M200), 10u - 200u, 10, static_cast<u32>(-200));
         },
         [&] { EXPECT_EQ(gpr_shadow(T2).flags, 0); }},
        {"LUI then ORI gives both halves", false,
         [&](PgxpCpu &t) {
             psx_pgxp_alu(t.cpu(), w(LUI_T3), 0x00120000u, 0, 0);
             // This has to follow the LUI: it fills the low half and keeps the y that LUI left in
             // the same register.
             psx_pgxp_alu(t.cpu(), w(ORI_T3), 0x00120034u, 0x00120000u, 0x34);
         },
         [&] {
             const Shadow s = gpr_shadow(T3);
             EXPECT_EQ(s.flags, 3);
             EXPECT_EQ(s.x, 0x34 * kOne);
             EXPECT_EQ(s.y, 0x12 * kOne);
         }},
        {"SRA by 16 in CPU mode moves y into x", true,
         [&](PgxpCpu &t) {
             t.seed_gpr(T3, vertex, fx(10.5), fx(20.25));
             // 0x0014000A shifted right by 16 is 20, the native y, so the precise 20.25 becomes
             // the x of the result.
             psx_pgxp_alu(t.cpu(), w(SRA_T4_T3_16), 20, vertex, 16);
         },
         [&] {
             const Shadow s = gpr_shadow(T4);
             EXPECT_EQ(s.x, fx(20.25));
             EXPECT_EQ(s.flags, 3);
         }},
        {"SRA by 16 outside CPU mode is raw-only", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T3, vertex, fx(10.5), fx(20.25));
             psx_pgxp_alu(t.cpu(), w(SRA_T4_T3_16), 20, vertex, 16);
         },
         [&] { EXPECT_EQ(gpr_shadow(T4).flags, 0); }},
        {"DIV of a precise 10.5 by 4: scalar 2.625 with LO 2", true,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, 10, fx(10.5), 0);
             // The constant already has register 2 in its rt field, and OR with 10 gives 10
             // because 10 contains that bit. Another register may not work here: 9 would come out
             // as 11.
             psx_pgxp_alu(t.cpu(), 0x24020004u | (T2 << 16), 4, 0, 4);  // li t2, 4 (no scalar)
             // HI comes before LO: 10 / 4 leaves remainder 2 and quotient 2. The precise quotient
             // is 10.5 / 4 = 2.625, kept apart from the native LO.
             psx_pgxp_muldiv(t.cpu(), w(DIV_T1_T2), 2, 2, 10, 4);
             // MFLO t5 then SW t5 stores floor(scalar x 65536) with the rounded flag.
             psx_pgxp_alu(t.cpu(), 0x00006812u, 2, 2, 0);  // mflo t5
             psx_pgxp_store(t.cpu(), 0xAC0D0000u, kAddr, 2);  // sw t5, 0($zero)
         },
         [&] {
             const Shadow s = mem_shadow(kAddr);
             EXPECT_EQ(s.x, fx(2.625));
             EXPECT_EQ(s.flags, 3);
             EXPECT_EQ(gpr_shadow(33).raw, 2u) << "LO";
         }},
        {"DIV by zero gives no scalar", true,
         [&](PgxpCpu &t) {
             t.seed_gpr(T1, 10, fx(10.5), 0);
             // The hook is given the results and does not divide: for a zero divisor MIPS leaves
             // the dividend in HI and, for a positive one, all ones in LO.
             psx_pgxp_muldiv(t.cpu(), w(DIV_T1_T2), 10, 0xFFFFFFFFu, 10, 0);
             psx_pgxp_alu(t.cpu(), 0x00006812u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
             psx_pgxp_store(t.cpu(), 0xAC0D0000u, kAddr, 0xFFFFFFFFu);
         },
         [&] { EXPECT_EQ(mem_shadow(kAddr).flags, 0); }},
        {"MTC2 to SXYP puts the precise vertex in SXY2", false,
         [&](PgxpCpu &t) {
             t.seed_gpr(T6, vertex, fx(10.5), fx(20.25), 300);
             // The old SXY2 gets a vertex of its own, 1.5, so that the push to SXY1 can be seen.
             pgxp_test_seed_gte_sxy(2, xy(1, 2), fx(1.5), fx(2.5), 0, 1);
             // A write to register 15 pushes the queue, moving register 14 into 13. Only after
             // that can the COP2 hook put the new vertex into 14 without losing the old one.
             pgxp_gte_reg_written(15, vertex);  // the GTE's register write comes first
             psx_pgxp_cop2(t.cpu(), w(MTC2_T6_SXYP), vertex, 0);
         },
         [&] {
             const Shadow s2 = gte_shadow(14), s1 = gte_shadow(13), sp = gte_shadow(15);
             EXPECT_EQ(s2.x, fx(10.5));
             EXPECT_EQ(s2.flags, 7);
             EXPECT_EQ(sp.x, fx(10.5));
             EXPECT_EQ(s1.x, fx(1.5)) << "the old SXY2 moved down";
         }},
        {"MFC2 and SW carry SXY2 into memory", false,
         [&](PgxpCpu &t) {
             pgxp_test_seed_gte_sxy(2, vertex, fx(10.5), fx(20.25), 300, 1);
             // The vertex travels in two steps, from the GTE shadow to T1 and from T1 to memory. z
             // must survive both, hence flags 7.
             psx_pgxp_cop2(t.cpu(), w(MFC2_T1_SXY2), vertex, 0);
             psx_pgxp_store(t.cpu(), w(SW_T1), kAddr, vertex);
         },
         [&] {
             const Shadow s = mem_shadow(kAddr);
             EXPECT_EQ(s.flags, 7);
             EXPECT_EQ(s.x, fx(10.5));
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share kAddr and the same registers, so without this the row that stores into a
        // dead word would find the live one left by the row before it.
        pgxp_invalidate_all();
        // Set for each row, since the one before may have left the mode on.
        pgxp_set_cpu_mode(r.cpu_mode ? 1 : 0);
        r.run(*this);
        r.check();
    }
}

TEST_F(PgxpCpu, InactiveHooksChangeNothing) {
    pgxp_suppress_begin();
    // LUI makes a shadow without needing any earlier state, as the table shows, so a dead T3
    // afterwards comes from the suppression.
    psx_pgxp_alu(cpu(), words()[LUI_T3], 0x00120000u, 0, 0);
    psx_pgxp_store(cpu(), words()[SW_T1], kAddr, 5);
    pgxp_suppress_end();
    // The test is on live and not on flags, because a raw-only shadow also has flags 0 and would
    // hide a hook that still ran.
    EXPECT_EQ(gpr_shadow(T3).live, 0);
    EXPECT_EQ(mem_shadow(kAddr).live, 0);
}

}  // namespace
}  // namespace pgxp_test
