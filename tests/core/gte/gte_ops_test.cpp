// The 22 commands, bit for bit: every case lists the registers it writes; every other
// register must come out as it went in. Expected values are worked out by hand from the
// published descriptions of the GTE's arithmetic.
#include <bit>
#include <string>
#include <vector>

#include "core/core_test_seams.h"
#include "core/gte/gte_state.h"
#include "gte_test_util.h"
#include "gte_vectors.h"

namespace gtetest {
namespace {

// Adds nothing to GteTest; it only gives the command tests a suite name of their own.
class CommandVectors : public GteTest {};

TEST_F(CommandVectors, EveryCommandGivesTheConsoleResults) {
    u32 opcodes_seen = 0;
    u64 opcode_bits = 0;
    u32 flags_seen = 0;
    for (const Vector &v : command_vectors()) {
        // googletest runs SetUp once per test, not once per vector, so it is called again here;
        // otherwise registers left by one vector would leak into the next.
        SetUp();
        for (const Reg &r : v.in) (r.ctrl ? c(r.n, r.v) : d(r.n, r.v));
        u32 expect_d[32], expect_c[32];
        for (u32 n = 0; n < 32; ++n) {
            // Taken after the inputs are loaded and through the same accessors as the final check,
            // so sign extension and derived registers are already in the expectation.
            expect_d[n] = rd(n);
            expect_c[n] = rc(n);
        }
        for (const Reg &r : v.out) expect_d[r.n] = r.v;
        // SXYP reads back as SXY2, so a vector needs to list only SXY2. FLAG is replaced for every
        // vector, even where no flag is expected.
        expect_d[SXYP] = expect_d[SXY2];
        expect_c[FLAG] = v.flag;

        run(v.command);

        for (u32 n = 0; n < 32; ++n) {
            if (n == IRGB || n == ORGB) continue;  // derived from IR, checked on their own
            EXPECT_EQ(rd(n), expect_d[n]) << v.name << ": data register " << n << std::hex << " got 0x" << rd(n)
                                          << " want 0x" << expect_d[n];
            EXPECT_EQ(rc(n), expect_c[n]) << v.name << ": control register " << n << std::hex << " got 0x" << rc(n)
                                          << " want 0x" << expect_c[n];
        }
        // The low six bits select the command, so 22 set bits mean 22 different commands were run,
        // however many vectors each one has.
        opcode_bits |= u64{1} << (v.command & 0x3F);
        flags_seen |= v.flag;
        ++opcodes_seen;
    }
    EXPECT_EQ(std::popcount(opcode_bits), 22);
    EXPECT_EQ(flags_seen, 0xFFFFF000u) << std::hex << "FLAG bits never expected: 0x" << (~flags_seen & 0xFFFFF000u);
}

TEST_F(CommandVectors, MvmvaHandsItsResultToThePrecisionLayer) {
    c(TRX, 3);
    c(L11L12, 0x1000);
    d(VXY0, pair(0x20, 0));
    // The sum is 3 * 4096 + 0x1000 * 0x20 = 0x23000, and the shift of 12 leaves 0x23.
    run(mvmva(1, 0, 0) | SF);
    const PGXPMvmvaInput &r = gtedouble::pgxp.last_mvmva;
    EXPECT_EQ(gtedouble::pgxp.mvmva, 1);
    EXPECT_EQ(r.matrix, 1u);
    EXPECT_EQ(r.translation, 0u);
    EXPECT_EQ(r.shift, 12);
    EXPECT_EQ(r.m11, 0x1000);
    EXPECT_EQ(r.vx, 0x20);
    EXPECT_EQ(r.tx, 3 * 4096);
    EXPECT_EQ(r.mac1, 0x23);
    EXPECT_EQ(r.ir1, 0x23);
}

// ---- Division ----

TEST(GteDivision, ReciprocalTable) {
    const u8 *t = Quillmere::GTE::gte_div_table();
    const u8 head[16] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1,
                         0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t[i], head[i]) << i;
    EXPECT_EQ(t[0x100], 0x00);
    EXPECT_EQ(t[0xFF], 0x00);
    EXPECT_EQ(t[0x80], 0x54);
}

TEST(GteDivision, Quotients) {
    // n is h / sz3 in 1/65536ths: 0x200 / 0x600 is a third, 0x5555. Every h here is below twice
    // its sz3, so no case overflows.
    const struct {
        u32 h, sz3, n;
    } cases[] = {{0x100, 0x100, 0x10000}, {0x100, 0x81, 0x1FC08}, {0x100, 0xFFFF, 0x100},
                 {0x200, 0x600, 0x5555},  {0x1FF, 0x100, 0x1FF00}, {0x100, 0x200, 0x8000}};
    for (const auto &c : cases)
        EXPECT_EQ(Quillmere::GTE::gte_divide(c.h, c.sz3), c.n) << std::hex << c.h << "/" << c.sz3;
}

// H = 0x1FF is the last value below 2 * SZ3 and still divides exactly; at 0x200 the quotient is
// clamped to 0x1FFFF and FLAG bit 17 is set.
TEST_F(GteTest, DivisionOverflowsFromTwiceTheDepth) {
    identity_rt();
    c(TRZ, 0x100);  // SZ3 = 0x100
    c(DQA, 1);      // MAC0 = n
    for (u32 h : {0x1FFu, 0x200u}) {
        c(H, h);
        run(0x01 | SF);
        const bool overflow = h == 0x200;
        EXPECT_EQ(rd(MAC0), overflow ? 0x1FFFFu : 0x1FF00u) << h;
        EXPECT_EQ((rc(FLAG) >> 17) & 1u, overflow ? 1u : 0u) << h;
    }
}

}  // namespace
}  // namespace gtetest
