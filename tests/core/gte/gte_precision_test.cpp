// Precision timeline, geometry-correction table with checkpoints, and the precise NCLIP sign.
#include "core/dispatch/dispatch.h"
#include "gte_test_util.h"
#include "core/gte/gte_pgxp_hooks.h"
#include "widescreen/gpu_hooks.h"

namespace gtetest {
namespace {

class PrecisionTest : public GteTest {
protected:
    void enable_geometry() {
        EXPECT_EQ(gte_geometry_correction_set(1), 0x5Au);  // the re-derived PGXP state is passed on
        ASSERT_EQ(gte_geometry_correction_enabled(), 1);
        gtedouble::pgxp.position_fallback = 1;
        identity_rt();
        c(H, 0x100);
        c(TRZ, 0x100);  // quotient 1.0: X = IR1 << 16 + OFX
    }
    // Projects a vertex to screen x = sx + frac/65536 (y = 0).
    void project(s32 sx, s32 frac) {
        c(TRX, static_cast<u32>(sx));
        c(OFX, static_cast<u32>(frac));
        run(0x01 | SF);
    }
    struct Stats {
        u32 lookups, hits, unrecorded, ambiguous;
    };
    Stats stats() {
        Stats s{};
        gte_geometry_correction_stats(&s.lookups, &s.hits, &s.unrecorded, &s.ambiguous);
        return s;
    }
};

TEST_F(PrecisionTest, GeometryCellsRecordSubPixelPositions) {
    enable_geometry();
    s32 x = 0, y = 0;
    project(5, 0x8000);
    ASSERT_EQ(gte_geometry_correction_lookup(pair(5, 0), &x, &y), 1);
    EXPECT_EQ(x, 0x58000);
    EXPECT_EQ(y, 0);
    project(5, 0x8000);  // the same position again stays unambiguous
    EXPECT_EQ(gte_geometry_correction_lookup_probe(pair(5, 0), &x, &y), 1);

    project(5, 0x4000);  // same cell, another position: ambiguous
    EXPECT_EQ(gte_geometry_correction_lookup(pair(5, 0), &x, &y), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(6, 0), &x, &y), 0);

    // A saturated screen position is never recorded, but the edge cell is looked up.
    c(TRX, 0x2000);
    run(0x01 | SF);
    EXPECT_EQ(rd(SXY2) & 0xFFFF, 0x3FFu);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(0x3FF, 0), &x, &y), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(-1025, 0), &x, &y), 0);  // outside: not counted

    const Stats s = stats();
    EXPECT_EQ(s.lookups, 4u);
    EXPECT_EQ(s.hits, 1u);
    EXPECT_EQ(s.ambiguous, 1u);
    EXPECT_EQ(s.unrecorded, 2u);
}

TEST_F(PrecisionTest, InvalidationAndSpeculativeSections) {
    enable_geometry();
    s32 x = 0, y = 0;
    project(7, 0x1000);
    ASSERT_EQ(gte_geometry_correction_lookup_probe(pair(7, 0), &x, &y), 1);

    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(pair(7, 0), &x, &y), 0);  // closed during the section
    gte_precision_timeline_invalidate();                                // deferred
    gte_precision_speculative_begin();
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    gte_precision_speculative_end();  // unbalanced end: nothing
    EXPECT_EQ(gtedouble::pgxp.suppress_begin, 2);
    EXPECT_EQ(gtedouble::pgxp.suppress_end, 2);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(7, 0), &x, &y), 0);  // stale once the section closed

    project(7, 0x1000);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(7, 0), &x, &y), 1);
    const int invalidations = gtedouble::pgxp.invalidate_all;
    gte_canonicalize_cpu_state(&cpu);  // a loaded state makes every record stale
    EXPECT_EQ(gtedouble::pgxp.invalidate_all, invalidations + 1);
    EXPECT_EQ(gte_geometry_correction_lookup(pair(7, 0), &x, &y), 0);
    EXPECT_EQ(stats().lookups, 3u);
}

TEST_F(PrecisionTest, CheckpointRollbackRestoresCellsAndGeneration) {
    enable_geometry();
    s32 x = 0, y = 0;
    project(10, 0x1000);
    project(20, 0x2000);

    gte_precision_checkpoint_begin();
    project(10, 0x3000);  // ambiguous now
    project(30, 0x4000);  // new
    gte_precision_checkpoint_begin();  // an inner level restores nothing
    gte_precision_timeline_invalidate();
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(pair(20, 0), &x, &y), 0);
    project(20, 0x5000);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gtedouble::pgxp.checkpoint_begin, 2);
    EXPECT_EQ(gtedouble::pgxp.checkpoint_rollback, 2);

    ASSERT_EQ(gte_geometry_correction_lookup_probe(pair(10, 0), &x, &y), 1);
    EXPECT_EQ(x, 0xA1000);
    ASSERT_EQ(gte_geometry_correction_lookup_probe(pair(20, 0), &x, &y), 1);
    EXPECT_EQ(x, 0x142000);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(pair(30, 0), &x, &y), 0);

    gte_precision_checkpoint_rollback();  // none open: only the precision layer's
    EXPECT_EQ(gtedouble::pgxp.checkpoint_rollback, 3);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(pair(10, 0), &x, &y), 1);
}

class NclipTest : public GteTest {
protected:
    // Native cross product 100 (counter-clockwise on screen).
    void triangle() {
        d(SXY0, pair(0, 0));
        d(SXY1, pair(10, 0));
        d(SXY2, pair(0, 10));
    }
    // Precise vertices in the opposite winding.
    void precise_clockwise() {
        gtedouble::ws.precise_nclip = 1;
        gtedouble::pgxp.sxy_ok = 1;
        const s32 xs[3] = {0, 0, 10 << 16}, ys[3] = {0, 10 << 16, 0};
        for (int i = 0; i < 3; ++i) {
            gtedouble::pgxp.sxy_x[i] = xs[i];
            gtedouble::pgxp.sxy_y[i] = ys[i];
        }
    }
    GteNclipStat site_record(u32 key) {
        GteNclipStat all[256];
        const int n = gte_nclip_site_stats(all, 256);
        for (int i = 0; i < n; ++i)
            if (all[i].key == key) return all[i];
        return {};
    }
};

TEST_F(NclipTest, ExactSignComesFromThePreciseVertices) {
    u64 hits0 = 0, fallbacks0 = 0, disagreements0 = 0;  // process-wide totals
    gte_nclip_precise_stats(&hits0, &fallbacks0, &disagreements0);
    triangle();
    precise_clockwise();
    g_debug_last_store_pc = 0x80010000;
    s_frame_count = 77;
    run(0x06);
    EXPECT_EQ(rd(MAC0), 100u);  // the architectural result is untouched

    EXPECT_EQ(gte_nclip_exact_sign(100, 0x1234), -1);
    EXPECT_EQ(gte_nclip_exact_sign(5, 0x1234), 1);  // another value: native sign, no precise sign
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_sign(100, 0x1234), 1);
    EXPECT_EQ(gte_nclip_exact_sign(-3, 0x99), -1);

    const GteNclipStat s = site_record(0x1234);
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.a, 1u);
    EXPECT_EQ(s.b, 1u);
    EXPECT_EQ(s.last_frame, 77u);
    GteNclipStat funcs[4];
    ASSERT_EQ(gte_nclip_func_stats(funcs, 4), 1);
    EXPECT_EQ(funcs[0].key, 0x80010000u);
    EXPECT_EQ(funcs[0].count, 1u);
    EXPECT_EQ(funcs[0].a, 1u);  // precise and native disagree
    EXPECT_EQ(funcs[0].b, 0u);

    u64 hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits - hits0, 1u);
    EXPECT_EQ(disagreements - disagreements0, 1u);
    gtedouble::pgxp.sxy_ok = 0;
    run(0x06);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(funcs, 4), 0);
    EXPECT_EQ(gte_nclip_func_stats(funcs, 4), 0);
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits - hits0, 1u);
    EXPECT_EQ(fallbacks - fallbacks0, 1u);
    EXPECT_EQ(disagreements - disagreements0, 1u);
}

TEST_F(NclipTest, SaturatedTriangleWithoutPreciseVerticesHasNoWideSign) {
    d(SXY0, pair(1023, 0));
    d(SXY1, pair(1023, 50));
    d(SXY2, pair(1023, 90));
    run(0x06);
    EXPECT_EQ(rd(MAC0), 0u);
    s32 sign = 9;
    EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);
    EXPECT_EQ(gte_nclip_exact_sign(0, 5), 0);
}

TEST_F(NclipTest, HorizontallySaturatedTriangleGivesTheWideSign) {
    // Vertex 0 is clamped at the right edge; its precise x lies beyond it.
    d(SXY0, pair(1023, 0));
    d(SXY1, pair(0, 100));
    d(SXY2, pair(100, 0));
    d(SZ1, 0x100);
    d(SZ2, 0x100);
    d(SZ3, 0x100);
    c(H, 0x100);
    gtedouble::ws.precise_nclip = 1;
    gtedouble::pgxp.sxy_ok = 1;
    const s32 xs[3] = {1100 << 16, 0, 100 << 16}, ys[3] = {0, 100 << 16, 0};
    for (int i = 0; i < 3; ++i) {
        gtedouble::pgxp.sxy_x[i] = xs[i];
        gtedouble::pgxp.sxy_y[i] = ys[i];
    }
    run(0x06);
    const s32 native = static_cast<s32>(rd(MAC0));  // 1023*100 + 0 + 100*(-100) > 0
    EXPECT_EQ(native, 92300);
    s32 sign = 0;
    ASSERT_EQ(gte_nclip_native_wide_sign(native, &sign), 1);
    EXPECT_EQ(sign, 1);  // (x1-x0)(y2-y0) - (x2-x0)(y1-y0) = 1000*100 > 0 (in 16.16 squared)
    EXPECT_EQ(gte_nclip_native_wide_sign(native + 1, &sign), 0);

    gtedouble::pgxp.sxy_ok = 0;
    run(0x06);  // the previous triangle keeps its answer
    ASSERT_EQ(gte_nclip_native_wide_previous_sign(native, &sign), 1);
    EXPECT_EQ(gte_nclip_native_wide_sign(native, &sign), 0);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(native, &sign), 0);
}

TEST_F(NclipTest, PreciseCullingReplacesTheSign) {
    gte_geometry_correction_set(1);
    triangle();
    gtedouble::pgxp.nclip_precise_ok = 1;
    gtedouble::pgxp.nclip_product = -(s64{3} << 32) + 0x7FFFFFFF;  // rounds to magnitude 3
    run(0x06);
    EXPECT_EQ(rd(MAC0), 100u);  // culling off: noted only
    EXPECT_EQ(gtedouble::pgxp.note_nclip, 1);
    gtedouble::pgxp.culling = 1;
    run(0x06);
    EXPECT_EQ(static_cast<s32>(rd(MAC0)), -3);
    EXPECT_EQ(gtedouble::pgxp.note_nclip, 2);
    gtedouble::pgxp.nclip_product = 1000;  // same sign as native: nothing to do
    run(0x06);
    EXPECT_EQ(rd(MAC0), 100u);
    EXPECT_EQ(gtedouble::pgxp.note_nclip, 2);
}

TEST_F(NclipTest, FullSiteTableCountsDrops) {
    for (u32 site = 1; site <= 256; ++site) gte_nclip_exact_sign(1, site);
    gte_nclip_exact_sign(1, 1000);
    GteNclipStat all[300];
    ASSERT_EQ(gte_nclip_site_stats(all, 300), 256);
    for (const auto &r : all) {
        if (&r - all >= 256) break;
        EXPECT_NE(r.key, 1000u);
        EXPECT_EQ(r.count, 1u);
    }
}

TEST_F(GteTest, WordForwarding) {
    gte_precision_store_word(0x100, 14);
    gte_precision_store_word(0x100, 11);  // not an SXY register
    gte_replay_side_effects_begin();
    gte_precision_store_word(0x100, 15);
    gte_replay_side_effects_end();
    EXPECT_EQ(gtedouble::pgxp.store_gte_reg, 1);
}

// The precision table's armed flag follows what is registered: unarmed, RTPS, the command
// wrapper, SXY writes, SWC2 forwarding and MVMVA consult no entry; armed, each entry that was
// registered is called and a null entry keeps its off answer.
TEST_F(GteTest, PrecisionTableArmsAndDisarmsWithRegistration) {
    auto exercise = [&] {
        gtedouble::reset();
        gtedouble::pgxp.preserve_projection = gtedouble::pgxp.active = gtedouble::pgxp.projection_tracking = 1;
        identity_rt();
        c(H, 0x100);
        d(VXY0, pair(0x40, 0x20));
        d(VZ0, 0x200);
        d(SXY2, 0x00050006);
        run(0x01 | SF);  // RTPS
        run(mvmva(0, 0, 0) | SF);
        gte_precision_store_word(0x100, 14);
    };
    struct Case {
        const char *what;
        void (*arm)();
        u8 armed;
        int push_sxy, project_precise, set_projection, reg_written, op_end, mvmva, store, note_project;
    };
    static GtePgxpHooks only_push{};
    only_push.push_sxy = pgxp_gte_push_sxy;
    static const GtePgxpHooks none{};
    const Case cases[] = {
        {"unregistered", [] { gte_set_pgxp_hooks(nullptr); }, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"all entries null", [] { gte_set_pgxp_hooks(&none); }, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"one entry", [] { gte_set_pgxp_hooks(&only_push); }, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"the whole table", ws_arm_machine_hooks, 1, 1, 1, 1, 1, 2, 1, 1, 1},
        {"disarmed again", [] { gte_set_pgxp_hooks(nullptr); }, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        k.arm();
        EXPECT_EQ(g_gte_pgxp_armed, k.armed) << k.what;
        exercise();
        const gtedouble::Pgxp &p = gtedouble::pgxp;
        EXPECT_EQ(p.push_sxy, k.push_sxy) << k.what;
        EXPECT_EQ(p.project_precise, k.project_precise) << k.what;
        EXPECT_EQ(p.set_projection, k.set_projection) << k.what;
        EXPECT_EQ(p.reg_written, k.reg_written) << k.what;
        EXPECT_EQ(p.op_end, k.op_end) << k.what;
        EXPECT_EQ(p.mvmva, k.mvmva) << k.what;
        EXPECT_EQ(p.store_gte_reg, k.store) << k.what;
        EXPECT_EQ(gtedouble::ws.note_project, k.note_project) << k.what;
        // The results are the same whichever table is in force.
        EXPECT_EQ(rd(SXY2), pair(0x20, 0x10)) << k.what;  // 0x40 and 0x20 at H / SZ = 1/2
    }
    ws_arm_machine_hooks();
}
}  // namespace
}  // namespace gtetest
