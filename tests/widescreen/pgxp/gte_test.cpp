// The GTE side of PGXP and the precise-vertex lookup: acceptance of a precise position against
// the integer one the GPU draws, tolerance, the geometry-correction fallback, the 11-bit wrap,
// precise NCLIP and the exact MVMVA of CPU mode.
#include "core/gte/gte_api.h"
#include "core/gte/gte_precision.h"
#include "pgxp_fixture.h"
#include "widescreen/pgxp_cpu.h"
#include "widescreen/pgxp_gpu.h"

namespace pgxp_test {
namespace {

constexpr u32 kAddr = 0x80040000u;

class PgxpGte : public PgxpTest {
protected:
    void TearDown() override {
        gte_geometry_correction_set(0);
        PgxpTest::TearDown();
    }
    // A memory shadow with any flags, put in place through a word-shadow restore (which needs
    // an open checkpoint; the caller rolls it back).
    static void shadow(u32 address, u32 word, s32 x, s32 y, s16 z, u16 flags) {
        PGXPWordShadow s{};
        s.address = address & 0x1FFFFFu;
        s.raw = word;
        s.generation = pgxp_test_generation();
        s.live = 1;
        s.x = x;
        s.y = y;
        s.z = z;
        s.flags = flags;
        ASSERT_EQ(pgxp_restore_word_shadow(address, word, &s), 1);
    }
    struct Found {
        int result;
        s32 x, y;
        u16 z;
    };
    static Found lookup(u32 address, u32 word, int ix, int iy) {
        Found f{};
        f.result = pgxp_get_precise_vertex(address, word, ix, iy, &f.x, &f.y, &f.z);
        EXPECT_EQ(pgxp_probe_precise_vertex(address, word, ix, iy), f.result) << "the probe decides alike";
        return f;
    }
};

TEST_F(PgxpGte, PreciseVerticesAreAcceptedWithinTheirWindow) {
    pgxp_checkpoint_begin();
    // 100.7 truncates to 100.
    shadow(kAddr, xy(100, 50), fx(100.7), fx(50.5), 0, 3);
    Found f = lookup(kAddr, xy(100, 50), 100, 50);
    EXPECT_EQ(f.result, 2);
    EXPECT_EQ(f.x, fx(100.7));
    EXPECT_EQ(f.y, fx(50.5));
    // Against 101 only when marked rounded or with preserve projection.
    const u64 trunc = stat(PGXP_STAT_TRUNC_REJECT);
    shadow(kAddr, xy(101, 50), fx(100.7), fx(50.5), 0, 3);
    f = lookup(kAddr, xy(101, 50), 101, 50);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.x, 101 * kOne);
    EXPECT_EQ(stat(PGXP_STAT_TRUNC_REJECT), trunc + 1);
    shadow(kAddr, xy(101, 50), fx(100.7), fx(50.5), 0, 3 | PGXP_X_ROUNDED);
    EXPECT_EQ(lookup(kAddr, xy(101, 50), 101, 50).result, 2);
    shadow(kAddr, xy(101, 50), fx(100.7), fx(50.5), 0, 3);
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(lookup(kAddr, xy(101, 50), 101, 50).result, 2);
    pgxp_set_preserve_projection(0);
    // A word the shadow was not made for.
    const u64 mismatch = stat(PGXP_STAT_VALUE_MISMATCH);
    EXPECT_EQ(lookup(kAddr, xy(102, 50), 102, 50).result, 0);
    EXPECT_EQ(stat(PGXP_STAT_VALUE_MISMATCH), mismatch + 1);
    pgxp_checkpoint_rollback();
}

TEST_F(PgxpGte, ATolerance0RejectStillReturnsItsDepth) {
    pgxp_set_tolerance(0.5f);
    pgxp_checkpoint_begin();
    shadow(kAddr, xy(100, 50), fx(101.8), fx(50.25), 500, 7 | PGXP_X_ROUNDED);
    const u64 tol = stat(PGXP_STAT_TOLERANCE_REJECT), depth_only = stat(PGXP_STAT_DEPTH_ONLY);
    const Found f = lookup(kAddr, xy(100, 50), 100, 50);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.x, 100 * kOne);
    EXPECT_EQ(f.z, 500);
    EXPECT_EQ(stat(PGXP_STAT_TOLERANCE_REJECT), tol + 1);
    EXPECT_EQ(stat(PGXP_STAT_DEPTH_ONLY), depth_only + 1);
    pgxp_checkpoint_rollback();
}

TEST_F(PgxpGte, WordsWithoutAnAddressGoToTheGeometryCorrectionCache) {
    gte_geometry_correction_set(1);
    Quillmere::GTE::geometry_record(30, 40, fx(30.25), fx(40.5));
    seed_memory(kAddr, xy(30, 40), fx(30.75), fx(40.75));  // not asked for
    EXPECT_EQ(lookup(0xFFFFFFFFu, xy(30, 40), 30, 40).result, 0) << "without position fallback";
    pgxp_set_position_fallback(1);
    const u64 hits = stat(PGXP_STAT_FALLBACK_HIT);
    const Found f = lookup(0xFFFFFFFFu, xy(30, 40), 30, 40);
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.x, fx(30.25));
    EXPECT_EQ(stat(PGXP_STAT_FALLBACK_HIT), hits + 1);
    EXPECT_EQ(lookup(kAddr, xy(30, 40), 30, 40).x, fx(30.75)) << "the memory shadow comes first";
}

TEST_F(PgxpGte, AnElevenBitWrapMovesThePreciseX) {
    // Low half 0x0C00 is 3072 as 16 bits; the GPU draws it as -1024.
    const u32 word = 0x0C00u | (50u << 16);
    seed_memory(kAddr, word, fx(3072.25), fx(50.5));
    const Found f = lookup(kAddr, word, -1024, 50);
    EXPECT_EQ(f.result, 2);
    EXPECT_EQ(f.x, fx(3072.25) - 4096 * kOne);
    // 0xFC00 is -1024 either way: nothing moves.
    seed_memory(kAddr, 0xFC00u | (50u << 16), fx(-1023.75), fx(50.5));
    EXPECT_EQ(lookup(kAddr, 0xFC00u | (50u << 16), -1024, 50).x, fx(-1023.75));
}

TEST_F(PgxpGte, NclipUsesPreciseVerticesOnlyWhenAllAreAccepted) {
    gte_geometry_correction_set(1);
    pgxp_set_culling(1);
    // Collinear on the integer grid (NCLIP 0); the precise third vertex lies below the line.
    const u32 w[3] = {xy(0, 0), xy(10, 0), xy(5, 0)};
    const auto run = [&](s32 third_x) {
        for (u32 i = 0; i < 3; ++i) m.cpu.cop2_data[12 + i] = w[i];
        pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 0, 1);
        pgxp_test_seed_gte_sxy(1, w[1], fx(10), 0, 0, 1);
        pgxp_test_seed_gte_sxy(2, w[2], third_x, fx(0.5), 0, 1);
        gte_execute(&m.cpu, 0x1400006u);  // NCLIP
        return static_cast<s32>(m.cpu.cop2_data[24]);
    };
    s64 area = 0;
    EXPECT_NE(run(fx(5.25)), 0) << "corrected from the precise sign";
    EXPECT_EQ(pgxp_gte_nclip_precise(w, &area), 1);
    EXPECT_NE(area, 0);
    EXPECT_EQ(run(fx(6.25)), 0) << "x 6.25 does not truncate to 5: the integer result stays";
    EXPECT_EQ(pgxp_gte_nclip_precise(w, &area), 0);
}

TEST_F(PgxpGte, MvmvaIsExactInCpuModeExceptWithTheFarColour) {
    pgxp_set_cpu_mode(1);
    constexpr u32 T1 = 9, T2 = 10;
    for (u32 translation : {0u, 2u}) {
        SCOPED_TRACE(translation);
        pgxp_invalidate_all();
        // V0.x = 10.5 through a GPR and MTC2 to data register 0.
        seed_memory(0x80030000u, 10, fx(10.5), 0);
        psx_pgxp_load(&m.cpu, 0x8C000000u | (T1 << 16), 0x80030000u, 10);
        psx_pgxp_cop2(&m.cpu, 0x48800000u | (T1 << 16), 10, 0);  // mtc2 t1, $0
        PGXPMvmvaInput in{};
        in.matrix = 0;
        in.vector = 0;
        in.translation = translation;
        in.shift = 12;
        in.m11 = in.m22 = in.m33 = 4096;
        in.vx = 10;
        in.mac1 = in.ir1 = 10;
        pgxp_gte_mvmva(&in);
        EXPECT_EQ(gte_shadow(25).live, 1);
        EXPECT_EQ(gte_shadow(25).flags, 0);
        // MFC2 MAC1 and SW: a scalar becomes the stored word's precise x.
        psx_pgxp_cop2(&m.cpu, 0x48000000u | (T2 << 16) | (25u << 11), 10, 0);
        psx_pgxp_store(&m.cpu, 0xAC000000u | (T2 << 16), kAddr, 10);
        const Shadow s = mem_shadow(kAddr);
        if (translation == 0) {
            EXPECT_EQ(s.flags, 3);
            EXPECT_EQ(s.x, fx(10.5));
        } else {
            EXPECT_EQ(s.flags, 0) << "FC leaves raw-only results";
        }
    }
}

}  // namespace
}  // namespace pgxp_test
