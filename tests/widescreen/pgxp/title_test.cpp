// The stand-in title with geometry correction on: once its game loop runs, 60 frames prepare
// precise triangles whose vertices come from memory shadows.
#include <gtest/gtest.h>

#include "core/gte/gte_precision.h"
#include "title_machine.h"
#include "widescreen/pgxp.h"

namespace {

PGXPStats s_at_loop{};

TEST(PgxpTitle, SixtyFramesOfTheGameLoopDrawPreciseTriangles) {
    gte_geometry_correction_set(1);
    ASSERT_EQ(pgxp_enabled(), 1);
    CPUState cpu{};
    title_test::RunOptions o;
    o.frames = title_test::kBootFrames + 60;
    o.on_frame = [](unsigned long f) {
        if (f == title_test::kBootFrames) pgxp_get_stats(&s_at_loop);
    };
    ASSERT_TRUE(title_test::run(cpu, o));
    PGXPStats end{};
    pgxp_get_stats(&end);
    EXPECT_GT(end.v[PGXP_STAT_TRI_PRECISE] - s_at_loop.v[PGXP_STAT_TRI_PRECISE], 0u);
    EXPECT_GT(end.v[PGXP_STAT_DATAFLOW_HIT] - s_at_loop.v[PGXP_STAT_DATAFLOW_HIT], 0u);
    EXPECT_GT(end.v[PGXP_STAT_PRODUCED] - s_at_loop.v[PGXP_STAT_PRODUCED], 0u);
    gte_geometry_correction_set(0);
}

}  // namespace
