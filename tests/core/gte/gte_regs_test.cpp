// COP2 register rules on the context's backing words and the command wrapper around them.
#include <fstream>
#include <sstream>

#include "core/time/cycles.h"
#include "gte_test_util.h"
#include "support.h"

namespace gtetest {
namespace {

using RegisterTest = GteTest;

// Each five-bit field lands in its IR multiplied by 0x80, so a full field of 31 becomes 0xF80.
TEST_F(RegisterTest, IrgbWritesTheThreeIrAndOrgbReadsThemBack) {
    d(IRGB, 0xFFFF7FFF);  // bit 15 and above are not colour
    EXPECT_EQ(rd(IR1), 0xF80u);
    EXPECT_EQ(rd(IR2), 0xF80u);
    EXPECT_EQ(rd(IR3), 0xF80u);
    EXPECT_EQ(rd(ORGB), 0x7FFFu);
    EXPECT_EQ(rd(IRGB), 0x7FFFu);

    // Each field is IR >> 7 clamped to 0..31.
    d(IRGB, 0);
    // The three values cover both clamps and the plain case: -1 >> 7 is negative and gives 0,
    // 0x1000 >> 7 is 32 and gives 31, and 0x180 >> 7 gives 3.
    d(IR1, 0xFFFF);  // -1
    d(IR2, 0x1000);
    d(IR3, 0x0180);
    EXPECT_EQ(rd(ORGB), (31u << 5) | (3u << 10));
    // The backing words are read directly here, because a correct answer from the accessor alone
    // would not show that the stored words were refreshed.
    EXPECT_EQ(cpu.cop2_data[IRGB], rd(ORGB));  // writing an IR refreshes both words
    EXPECT_EQ(cpu.cop2_data[ORGB], rd(ORGB));

    d(ORGB, 0x1234);  // read-only
    EXPECT_EQ(rd(ORGB), (31u << 5) | (3u << 10));
    EXPECT_EQ(rd(IR1), 0xFFFFFFFFu);
}

// LZCR counts the leading bits that equal the sign bit, so ones count as well as zeros: 0xFF00FFFF
// gives 8, and both 0 and 0xFFFFFFFF give 32.
TEST_F(RegisterTest, LeadingCountOfLzcs) {
    const struct {
        u32 lzcs, lzcr;
    } cases[] = {{0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x00FF0000, 8}, {0xFF00FFFF, 8}, {0x7FFFFFFF, 1}};
    for (const auto &t : cases) {
        d(LZCS, t.lzcs);
        EXPECT_EQ(rd(LZCS), t.lzcs);
        EXPECT_EQ(rd(LZCR), t.lzcr) << std::hex << t.lzcs;
        d(LZCR, 7);  // read-only
        EXPECT_EQ(rd(LZCR), t.lzcr);
    }
}

// Vector z and IR0 are sign-extended from 16 bits, OTZ and the SZ entries are zero-extended, and
// the packed or 32-bit registers keep the whole word. Each 16-bit case has junk in its upper half,
// which must not survive the read.
TEST_F(RegisterTest, DataRegisterExtensionRules) {
    const struct {
        u32 n, written, read;
    } cases[] = {
        {VXY0, 0x80017FFF, 0x80017FFF}, {VZ0, 0x12348000, 0xFFFF8000}, {VZ2, 0xFFFF1234, 0x00001234},
        {RGBC, 0xDEADBEEF, 0xDEADBEEF}, {OTZ, 0xFFFF8001, 0x00008001}, {IR0, 0x0000F000, 0xFFFFF000},
        {SZ1, 0x1234ABCD, 0x0000ABCD},  {RGB1, 0x89ABCDEF, 0x89ABCDEF}, {RES1, 0xCAFEF00D, 0xCAFEF00D},
        {MAC2, 0x80000001, 0x80000001}, {SXY0, 0xFC000400, 0xFC000400},
    };
    for (const auto &t : cases) {
        d(t.n, t.written);
        EXPECT_EQ(rd(t.n), t.read) << "register " << t.n;
    }
}

TEST_F(RegisterTest, ControlHalvesAreSignExtendedAndFlagIsMasked) {
    // Stops short of register 31, which is FLAG and has its own rules below. The value has a
    // negative low half under a different upper half, so a missing or a needless sign extension
    // both show.
    for (u32 n = 0; n < 31; ++n) {
        c(n, 0x12348000);
        const bool half = n == RT33 || n == L33 || n == LB3 || n == H || n == DQA || n == ZSF3 || n == ZSF4;
        EXPECT_EQ(rc(n), half ? 0xFFFF8000u : 0x12348000u) << "control " << n;
    }
    // The low 12 bits are dropped, and bit 31 is derived from the error bits: writing bit 13
    // raises it, while bit 22 alone does not.
    const struct {
        u32 written, stored;
    } flags[] = {{0xFFFFFFFF, 0xFFFFF000}, {0x00400000, 0x00400000}, {0x00002000, 0x80002000}, {0x00000FFF, 0}};
    for (const auto &f : flags) {
        c(FLAG, f.written);
        EXPECT_EQ(rc(FLAG), f.stored) << std::hex << f.written;
    }
}

TEST_F(RegisterTest, HReadsSignExtendedButDividesUnsigned) {
    c(H, 0x8000);
    EXPECT_EQ(rc(H), 0xFFFF8000u);
    identity_rt();
    c(TRZ, 0x8000);  // SZ3 = 0x8000
    c(DQA, 1);       // MAC0 = the quotient
    run(0x01 | SF);
    EXPECT_EQ(rd(SZ3), 0x8000u);
    EXPECT_EQ(rd(MAC0), 0x10000u);  // 32768 / 32768 = 1.0, no overflow
    // Only bit 17 is tested, because a depth of 0x8000 exceeds the signed range of IR3 and raises
    // a flag of its own.
    EXPECT_EQ(rc(FLAG) & (1u << 17), 0u);
}

// Writing SXY0, SXY1 or SXY2 changes just that entry, while writing SXYP pushes: 1, 2, 3 followed
// by 4 becomes 2, 3, 4.
TEST_F(RegisterTest, ScreenFifoPushAndMirror) {
    d(SXY0, 1);
    d(SXY1, 2);
    d(SXY2, 3);
    EXPECT_EQ(rd(SXYP), 3u);
    d(SXYP, 4);
    EXPECT_EQ(rd(SXY0), 2u);
    EXPECT_EQ(rd(SXY1), 3u);
    EXPECT_EQ(rd(SXY2), 4u);
    EXPECT_EQ(rd(SXYP), 4u);
    EXPECT_EQ(gtedouble::pgxp.reg_written, 4);  // the precision layer follows every SXY write

    // Between begin and end the push still changes the registers, but the precision layer is not
    // told, so its count stays at 4.
    gte_replay_side_effects_begin();
    d(SXYP, 5);
    gte_replay_side_effects_end();
    EXPECT_EQ(rd(SXY2), 5u);
    EXPECT_EQ(gtedouble::pgxp.reg_written, 4);
}

TEST_F(RegisterTest, NonCanonicalBackingWordsReadAndComputeCanonically) {
    // Stored directly to bypass the write rules, as code that fills the context's words itself
    // would do.
    cpu.cop2_data[VZ0] = 0x12348000;  // junk above a low half of 0x8000
    cpu.cop2_data[SXYP] = 0xDEAD;     // not the SXY2 mirror
    cpu.cop2_ctrl[H] = 0x00018000;
    EXPECT_EQ(rd(VZ0), 0xFFFF8000u);
    EXPECT_EQ(rd(SXYP), rd(SXY2));
    EXPECT_EQ(rc(H), 0xFFFF8000u);

    identity_rt();  // also canonicalises every backing word
    EXPECT_EQ(cpu.cop2_data[VZ0], 0xFFFF8000u);
    EXPECT_EQ(cpu.cop2_data[SXYP], cpu.cop2_data[SXY2]);
    EXPECT_EQ(cpu.cop2_ctrl[H], 0xFFFF8000u);

    // Dirtied again because identity_rt has just cleaned the word. The command must use only the
    // low half: 1.0 * -0x8000 gives 0xFFFF8000, which still fits IR3 without clamping.
    cpu.cop2_data[VZ0] = 0x7FFF8000;
    run(mvmva(0, 0, 3) | SF);  // RT * V0 without translation
    EXPECT_EQ(rd(MAC3), 0xFFFF8000u);
    EXPECT_EQ(rd(IR3), 0xFFFF8000u);
}

// Numbers above 31 read as 0 and their writes are dropped. If the number were masked to five bits
// instead, 40 would hit register 8, which the loop over the raw words would catch.
TEST_F(RegisterTest, RegisterNumbersAbove31) {
    d(40, 0x1234);
    c(40, 0x1234);
    EXPECT_EQ(rd(40), 0u);
    EXPECT_EQ(rc(40), 0u);
    for (u32 n = 0; n < 32; ++n) {
        EXPECT_EQ(cpu.cop2_ctrl[n], 0u);
        if (n != LZCR) {
            EXPECT_EQ(cpu.cop2_data[n], 0u);  // LZCR of 0 is 32
        }
    }
}

// ---- The command wrapper ----

TEST_F(GteTest, ExecuteChargesLatencyAndHleDoesNot) {
    // The HLE call has to come first: gte_busy_until is still 0 at this point, so any charge would
    // be visible.
    psx_hle_gte_execute(&cpu, 0x30);
    EXPECT_EQ(cpu.gte_busy_until, 0u);
    gte_execute(&cpu, 0x30);  // RTPT: 22 cycles
    EXPECT_EQ(cpu.gte_busy_until, psx_get_cycle_count() + 22);
}

TEST_F(GteTest, IrgbAndOrgbWordsFollowIrAfterEveryCommand) {
    const u32 ops[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                       0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    identity_rt();
    c(L11L12, 0x1000);
    c(LR1LR2, 0x0800);
    c(H, 0x100);
    d(RGBC, 0x00406080);
    d(VXY0, pair(0x300, -0x200));
    d(VZ0, 0x400);
    for (u32 op : ops) {
        // For a command that leaves IR alone, such as 0x06, these give fields of 2, 31 and 0, so
        // both words must be rebuilt as 0x3E2 even though no IR changed.
        d(IR1, 0x0123);
        d(IR2, 0x0FFF);
        d(IR3, 0xF000);
        cpu.cop2_data[IRGB] = 0xAAAA;  // stale words must not survive a command
        cpu.cop2_data[ORGB] = 0x5555;
        run(op | SF);
        EXPECT_EQ(cpu.cop2_data[IRGB], cpu.cop2_data[ORGB]) << "opcode " << op;
        EXPECT_EQ(cpu.cop2_data[ORGB], rd(ORGB)) << "opcode " << op;
    }
}

namespace {
int s_hook_calls = 0;
int s_hook_result = 0;
// Stands in for a projection hook. It changes only TRX and returns what the test chose: nonzero
// makes the wrapper restore the registers after the command, 0 leaves the change in place.
int rewrite_translation(CPUState *cpu, u32) {
    ++s_hook_calls;
    cpu->cop2_ctrl[TRX] = 0x40;
    return s_hook_result;
}
}  // namespace

TEST_F(GteTest, ProjectionHookSubstitutesForOneCommand) {
    identity_rt();
    c(TRZ, 0x100);
    c(H, 0x100);
    // The first eight control words hold the rotation matrix (0 to 4) and the translation (5 to
    // 7).
    u32 before[8];
    std::memcpy(before, cpu.cop2_ctrl, sizeof before);
    g_psx_projection_command = rewrite_translation;
    s_hook_calls = 0;

    s_hook_result = 1;
    run(0x01 | SF);
    EXPECT_EQ(rd(MAC1), 0x40u);  // the substituted translation was used...
    EXPECT_EQ(std::memcmp(before, cpu.cop2_ctrl, sizeof before), 0);  // ...and put back

    run(0x06);  // only RTPS and RTPT consult the hook
    EXPECT_EQ(s_hook_calls, 1);

    s_hook_result = 0;  // a hook that reports nothing keeps what it wrote
    run(0x30 | SF);
    EXPECT_EQ(s_hook_calls, 2);
    EXPECT_EQ(rc(TRX), 0x40u);
}

// Runs one program twice from the same CPU state, first normally and then as a replay. The
// registers must match, while the counters, depth samples and source notes must not move the
// second time.
TEST_F(GteTest, ReplaySandboxKeepsResultsAndDropsSideEffects) {
    gtedouble::pgxp.active = 1;
    gtedouble::pgxp.projection_tracking = 1;
    gtedouble::ws.precise_nclip = 1;
    gte_fg_source_set(1);
    gte_ws_set_dome_expand(1, 16, 9);  // every vertex takes a depth sample
    identity_rt();
    c(TRZ, 0x200);
    c(H, 0x100);
    d(VXY0, pair(0x40, 0x20));
    d(VXY1, pair(-0x40, 0x10));
    d(VXY2, pair(0x10, -0x30));

    auto program = [&](u32 out[6]) {
        run(0x30 | SF);
        run(0x06);
        run(mvmva(0, 0, 0) | SF);
        // Pushes a value through the register path, which accounts for the single reg_written
        // notice.
        d(SXYP, rd(SXY2));
        const u32 regs[6] = {SXY0, SXY1, SXY2, MAC0, MAC1, MAC3};
        for (int i = 0; i < 6; ++i) out[i] = rd(regs[i]);
    };
    // Reading the depth statistics also clears them, so the 0 expected after the replay means that
    // the replay itself added no sample.
    auto samples = [] {
        s32 n = 0;
        gte_ws_get_sz_stats(nullptr, nullptr, &n, nullptr);
        return n;
    };
    // These totals are process-wide and may already hold counts from other tests, so only the
    // difference from a baseline is compared.
    auto fallbacks = [] {
        u64 f = 0;
        gte_nclip_precise_stats(nullptr, &f, nullptr);
        return f;
    };

    const CPUState start = cpu;
    const u64 fallbacks0 = fallbacks();
    u32 outside[6], inside[6];
    program(outside);
    // A copy, not a reference, so that it keeps the counts of the first run for comparison after
    // the second.
    const auto counted = gtedouble::pgxp;
    EXPECT_EQ(counted.push_sxy, 3);
    EXPECT_EQ(counted.set_projection, 3);
    EXPECT_EQ(counted.mvmva, 1);
    EXPECT_EQ(counted.reg_written, 1);
    EXPECT_EQ(gtedouble::ws.note_project, 1);
    EXPECT_EQ(samples(), 3);
    EXPECT_EQ(fallbacks() - fallbacks0, 1u);  // the precise vertices are missing

    cpu = start;
    s_frame_count = 100;  // the notes made outside are too old to answer now
    GteFgSource src[2];
    // Must already fail before the replay; otherwise the same check at the end could not show that
    // the replay recorded nothing.
    ASSERT_EQ(gte_fg_source_lookup(outside[2], src), 0);
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    // A nested begin returns 0 and opens no second section, so the single end below closes it and
    // the precision layer sees one begin and one end.
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    program(inside);
    gte_replay_side_effects_end();
    EXPECT_EQ(gtedouble::pgxp.suppress_begin, 1);
    EXPECT_EQ(gtedouble::pgxp.suppress_end, 1);

    for (int i = 0; i < 6; ++i) EXPECT_EQ(inside[i], outside[i]) << i;
    EXPECT_EQ(gtedouble::pgxp.push_sxy, counted.push_sxy);
    EXPECT_EQ(gtedouble::pgxp.set_projection, counted.set_projection);
    EXPECT_EQ(gtedouble::pgxp.mvmva, counted.mvmva);
    EXPECT_EQ(gtedouble::pgxp.reg_written, counted.reg_written);
    EXPECT_EQ(gtedouble::ws.note_project, 1);
    EXPECT_EQ(samples(), 0);
    EXPECT_EQ(fallbacks() - fallbacks0, 1u);
    EXPECT_EQ(gte_fg_source_lookup(outside[2], src), 0);
}

// The command ends the process, so it runs in a child: exit code 1 shows it stopped there, since
// returning would give 0. The same text must be printed and, followed by a newline, be the whole
// of psx_crash.txt.
TEST_F(GteTest, UnknownCommandIsFatalWithCrashText) {
    for (u32 op : {0x00u, 0x3Cu}) {
        qmtest::TempDir dir(true);
        const auto r = qmtest::run_in_child({}, [&] {
            CPUState ctx{};
            gte_execute(&ctx, op | SF);
            return 0;  // not reached
        });
        char text[40];
        std::snprintf(text, sizeof text, "GTE: unknown command 0x%02X", op);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
        std::ifstream f(dir.path() / "psx_crash.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_EQ(ss.str(), std::string(text) + "\n");
    }
}

}  // namespace
}  // namespace gtetest
