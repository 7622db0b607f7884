// The pgxp_tri program translated by tools/recomp into this binary's game unit: the generated
// code calls the same hooks after its loads, stores and COP2 moves, so the packets end with the
// same precise vertices as under the interpreter.
#include "core/gte/gte_precision.h"
#include "pgxp_fixture.h"
#include "widescreen/ws_sites.h"

namespace pgxp_test {
namespace {

class PgxpRecomp : public PgxpTest {
protected:
    void TearDown() override {
        gte_geometry_correction_set(0);
        PgxpTest::TearDown();
    }
};

TEST_F(PgxpRecomp, TranslatedCodeCarriesTheSameShadows) {
    gte_geometry_correction_set(1);
    const u64 precise = stat(PGXP_STAT_TRI_PRECISE);
    // With the interpreter's hooks off, only translated code can carry the shadows.
    g_ws_interp_hooks_active = 0;
    ASSERT_NO_FATAL_FAILURE(run_pgxp_tri(m, true));
    EXPECT_EQ(stat(PGXP_STAT_TRI_PRECISE) - precise, 2u);
    expect_precise_packets(m);
}

}  // namespace
}  // namespace pgxp_test
