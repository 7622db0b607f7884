// Real guest code: the pgxp_tri program projects with RTPT, stores the screen words into two
// flat-triangle packets (by SWC2, and by MFC2 and SW) and sends them by DMA. The shadows follow
// the words into the packets, the GPU core finds precise vertices for both triangles, and the
// GL renderer at 4x draws the left edge half a pixel right of the integer one.
#include <algorithm>

#include "core/gte/gte_precision.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "pgxp_fixture.h"
#include "widescreen/pgxp_gpu.h"

namespace pgxp_test {
namespace {

class PgxpGuest : public PgxpTest {
protected:
    void TearDown() override {
        gte_geometry_correction_set(0);
        PgxpTest::TearDown();
    }
};

TEST_F(PgxpGuest, ShadowsFollowTheWordsIntoDmaPackets) {
    gte_geometry_correction_set(1);
    const u64 hits = stat(PGXP_STAT_DATAFLOW_HIT), precise = stat(PGXP_STAT_TRI_PRECISE);
    const u64 produced = stat(PGXP_STAT_PRODUCED);
    ASSERT_NO_FATAL_FAILURE(run_pgxp_tri(m, false));
    EXPECT_EQ(stat(PGXP_STAT_PRODUCED) - produced, 3u);
    EXPECT_EQ(stat(PGXP_STAT_TRI_PRECISE) - precise, 2u) << "both triangles, all three vertices precise";
    EXPECT_GE(stat(PGXP_STAT_DATAFLOW_HIT) - hits, 6u);
    expect_precise_packets(m);
    // The triangle ring holds what the GPU core prepared.
    PGXPTriangleDetail *ring = nullptr;
    u32 cap = 0;
    const u64 seq = pgxp_tri_ring(&ring, &cap);
    ASSERT_GT(seq, 0u);
    const PGXPTriangleDetail &d = ring[(seq - 1) & (cap - 1)];
    EXPECT_EQ(d.packet, m.mailbox(9) & 0x00FFFFFFu) << "the DMA address of packet B";
    EXPECT_EQ(d.opcode, 0x20);
    EXPECT_EQ(d.result[0], 2);
    EXPECT_EQ(d.px[0], fx(100.5));
}

// The same run with the GL renderer at 4x: the leftmost drawn output column.
class PgxpGuestGl : public gltest::GlTest {
protected:
    guest_harness::Machine m;
    int leftmost(bool geometry) {
        m.boot();
        reset_settings();
        pgxp_set_enabled(1);
        EXPECT_EQ(init(4), 1);
        glb_init(vram);
        gl_renderer_restage_vram_after_savestate();
        gr_set_backend(1);
        gte_geometry_correction_set(geometry ? 1 : 0);
        run_pgxp_tri(m, false);
        gl_renderer_flush_cpu_uploads();
        const std::vector<u32> px = gltest::read_hr_colour();
        int left = 1 << 30;
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] & 0x00FFFFFFu) left = std::min(left, static_cast<int>(i % (1024 * 4)));
        gr_set_backend(0);
        gte_geometry_correction_set(0);
        pgxp_set_enabled(0);
        return left;
    }
};

TEST_F(PgxpGuestGl, TheLeftEdgeLandsHalfAPixelRight) {
    EXPECT_EQ(leftmost(true), 402);
    EXPECT_EQ(leftmost(false), 400);
}

}  // namespace
}  // namespace pgxp_test
