// Lockstep: every activation of translated game code that the run reaches is recorded and
// replayed in the interpreter through the shadow API. A correct translation never diverges; a
// translation broken on purpose (one operand of the function `twice` changed, so it computes
// 20 * 1 + 1 instead of 20 * 2 + 1) is reported with the interpreter's and the compiled value.
#include "recomp_fixture.h"

namespace {

using namespace recomp_test;

#ifndef QM_RECOMP_BROKEN
TEST_F(RecompRun, EveryGameFunctionReplaysInTheInterpreterWithoutDivergence) {
    g_shadow_check = 1;
    ASSERT_NO_FATAL_FAILURE(run_game());
    g_shadow_check = 0;
    const ShadowDivergence &d = g_shadow.first;
    EXPECT_EQ(d.found, 0u) << std::hex << "at 0x" << d.target << ": kind " << d.kind << ", register " << std::dec
                           << d.reg << std::hex << ": interpreter 0x" << d.expected << ", compiled 0x" << d.actual;
    EXPECT_EQ(g_shadow.unusable, 0u);
    EXPECT_GE(g_shadow.segments, 50u) << "calls, returns and the jump-table cases all replayed";
    EXPECT_GE(g_shadow.entry_count, 6u) << "start, main, dense, offset_cases, fib, twice";
    EXPECT_EQ(ram_word(kMailbox + 4 * 29), kDone);
}
#else
TEST_F(RecompRun, AnOperandTranslatedWronglyOnPurposeIsReportedWithBothValues) {
    g_shadow_check = 1;
    ASSERT_NO_FATAL_FAILURE(run_game());
    g_shadow_check = 0;
    const ShadowDivergence &d = g_shadow.first;
    ASSERT_EQ(d.found, 1u);
    EXPECT_EQ(d.reg, 2u) << "v0, the result";
    EXPECT_EQ(d.expected, 41u) << "the interpreter's value";
    EXPECT_EQ(d.actual, 21u) << "the compiled value";
    EXPECT_EQ(ram_word(kMailbox + 4 * 24), 21u) << "the broken value is what the run kept";
}
#endif

}  // namespace
