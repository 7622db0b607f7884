// Projection adjustments of RTPS/RTPT and the [video] fov_scale reader.
#include "config/projection_scale.h"
#include "core/core_test_seams.h"
#include "core/gte/gte_state.h"
#include "gte_test_util.h"
#include "support.h"

namespace gtetest {
namespace {

class ProjectionTest : public GteTest {
protected:
    // A vertex at depth sz (H = sz, so the quotient is 1.0) with IR1 = ir1 and OFX = 256.0.
    void vertex(s32 ir1, s32 sz) {
        identity_rt();
        c(TRX, static_cast<u32>(ir1));
        c(TRZ, static_cast<u32>(sz));
        c(H, static_cast<u32>(sz));
        c(OFX, 0x1000000);
    }
    s32 sx2() { return static_cast<s16>(rd(SXY2) & 0xFFFF); }
};

TEST_F(ProjectionTest, DisplayAspectGivesTheHorizontalRatio) {
    const struct {
        int w, h;
        s32 num, den;
    } cases[] = {{16, 9, 3, 4}, {21, 9, 4, 7}, {4, 3, 1, 1}, {0, 9, 1, 1}, {16, -9, 1, 1}, {1920, 1080, 3, 4},
                 // A reduced 4h or 3w beyond 32 bits: no ratio rather than a wrapped, mirrored one.
                 {3, 1000000001, 1, 1}, {2147483647, 1, 1, 1}};
    for (const auto &t : cases) {
        gte_set_display_aspect(t.w, t.h);
        s32 num = 0, den = 0;
        gte_get_display_ratio(&num, &den);
        EXPECT_EQ(num, t.num) << t.w << ":" << t.h;
        EXPECT_EQ(den, t.den) << t.w << ":" << t.h;
    }
}

TEST_F(ProjectionTest, WidescreenRatioNarrowsScreenX) {
    gte_set_display_aspect(16, 9);
    vertex(0x10, 0x100);  // IR1 * n = 0x10 * 0x10000 = 0x100000
    gtedouble::pgxp.active = 1;
    gtedouble::pgxp.preserve_projection = 1;
    gtedouble::pgxp.projection_tracking = 1;
    run(0x01 | SF);
    EXPECT_EQ(sx2(), (0x1000000 + 0xC0000) >> 16);
    EXPECT_EQ(gtedouble::pgxp.last_push[0], 0x1000000 + 0xC0000);  // no precise answer: the integer one
    EXPECT_EQ(gtedouble::pgxp.last_ratio_num, 3);
    EXPECT_EQ(gtedouble::pgxp.last_ratio_den, 4);
    // The projection record carries the ratio too: z*OFX/65536 + MAC1*H*k, z*OFY/65536 + MAC2*H, z, H/2.
    const PGXPProjection &p = gtedouble::pgxp.last_projection;
    EXPECT_FLOAT_EQ(p.x, 0x100 * 256.0f + 0x10 * 0x100 * 0.75f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);
    EXPECT_FLOAT_EQ(p.z, 256.0f);
    EXPECT_FLOAT_EQ(p.w, 128.0f);

    // An accepted precise projection replaces the pushed position.
    gtedouble::pgxp.project_ok = 1;
    gtedouble::pgxp.project_x = 0x10C1234;
    gtedouble::pgxp.project_y = 0x55;
    gtedouble::pgxp.ppp_accept = 1;
    run(0x01 | SF);
    EXPECT_EQ(gtedouble::pgxp.last_push[0], 0x10C1234);
    EXPECT_EQ(gtedouble::pgxp.last_push[1], 0x55);

}

TEST_F(ProjectionTest, FieldOfViewScalesH) {
    Quillmere::GTE::GTEState st{};
    const struct {
        int num, den;
        u16 h;
        u32 scaled;
    } cases[] = {{1000, 1250, 0x200, 409}, {1000, 1250, 1, 1}, {1000, 1250, 0, 0},
                 {1, 1, 0x1234, 0x1234},   {0, 5, 0x200, 0x200},  {4000, 1000, 0x8000, 0xFFFF}};
    for (const auto &t : cases) {
        gte_set_fov_scale(t.num, t.den);
        st.H = t.h;
        EXPECT_EQ(Quillmere::GTE::gte_h_scaled(&st), t.scaled) << t.num << "/" << t.den << " H " << t.h;
    }
    // RTPS divides by the scaled H: 409 / 0x200 of the way.
    gte_set_fov_scale(1000, 1250);
    vertex(0, 0x200);
    c(DQA, 1);
    run(0x01 | SF);
    EXPECT_EQ(rd(MAC0), Quillmere::GTE::gte_divide(409, 0x200));
}

TEST_F(ProjectionTest, DomeExpandsFarGeometryAndCountsDepths) {
    gte_ws_set_dome_expand(1, 4, 3);
    s32 num = 0, den = 0;
    gte_ws_get_dome_ratio(&num, &den);
    EXPECT_EQ(num, den);
    gte_ws_set_dome_expand(1, 0x40000000, 9);  // 3w beyond 32 bits: no ratio rather than a wrapped one
    gte_ws_get_dome_ratio(&num, &den);
    EXPECT_EQ(num, den);
    gte_ws_set_dome_expand(1, 16, 9);
    gte_ws_get_dome_ratio(&num, &den);
    EXPECT_EQ(num, 48);
    EXPECT_EQ(den, 36);

    vertex(0x30, 0x400);  // X = 0x300000 before the ratio; depth 1024 >= 900
    run(0x01 | SF);
    EXPECT_EQ(sx2(), 0x100 + 0x40);
    gte_ws_set_far_threshold(2000);
    run(0x01 | SF);
    EXPECT_EQ(sx2(), 0x100 + 0x30);

    u32 min = 0;
    s32 max = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&min, &max, &n, &far);
    EXPECT_EQ(min, 0x400u);
    EXPECT_EQ(max, 0x400);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(far, 1);
    gte_ws_get_sz_stats(&min, &max, &n, &far);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(far, 0);
}

TEST_F(ProjectionTest, DomeSitesAndSuppressionChooseTheRatio) {
    gte_set_display_aspect(16, 9);      // 3:4
    gte_ws_set_dome_expand(1, 16, 9);   // 4:3 beyond the far threshold
    vertex(0x30, 0x400);                // far
    cpu.gpr[31] = 0xA0012344;

    run(0x01 | SF);
    EXPECT_EQ(sx2(), 0x100 + 0x24);  // widescreen ratio

    const u32 site = 0x80012344;
    gte_ws_configure_dome_sites(&site, 1);
    run(0x01 | SF);
    EXPECT_EQ(sx2(), 0x100 + 0x40);  // a dome site takes the dome step
    gte_ws_configure_dome_sites(nullptr, 0);

    gte_ws_set_suppress(1);  // far vertices skip the widescreen ratio
    run(0x01 | SF);
    EXPECT_EQ(sx2(), 0x100 + 0x40);
    gte_ws_set_far_threshold(0x401);
    run(0x01 | SF);
    EXPECT_EQ(sx2(), 0x100 + 0x24);
}

TEST_F(ProjectionTest, DomeProbeFilesSamplesBySite) {
    gte_dome_probe(1, 0x300);
    vertex(0, 0x400);
    cpu.gpr[31] = 0x80012344;
    run(0x01 | SF);
    run(0x01 | SF);
    cpu.gpr[31] = 0x80020000;
    run(0x01 | SF);
    c(TRZ, 0x200);  // too near to be sampled
    run(0x01 | SF);
    u32 sites[4], counts[4], max_sz[4];
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 4), 2);
    EXPECT_EQ(sites[0], 0x12344u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(max_sz[0], 0x400u);
    EXPECT_EQ(sites[1], 0x20000u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 1), 1);
    gte_dome_probe(1, 0);  // re-arming clears
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, max_sz, 4), 0);
}

TEST_F(ProjectionTest, RenderPoseMovesAndTurnsTheCamera) {
    identity_rt();
    c(TRX, 0x10);
    c(TRY, 0x20);
    c(TRZ, 0x100);
    c(H, 0x100);

    GteRenderPose pose{};
    pose.enabled = 1;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;  // identity: only the view offset
    pose.view_z = 0x100;
    gte_render_pose_set(&pose);
    run(0x01 | SF);
    EXPECT_EQ(rd(SZ3), 0x200u);
    EXPECT_EQ(rd(MAC1), 0x10u);

    // A quarter turn about z: (x, y, z) -> (-y, x, z), then the view offset.
    pose.rotation[0] = pose.rotation[4] = 0;
    pose.rotation[1] = -4096;
    pose.rotation[3] = 4096;
    gte_render_pose_set(&pose);
    run(0x01 | SF);
    EXPECT_EQ(rd(MAC1), 0xFFFFFFE0u);
    EXPECT_EQ(rd(MAC2), 0x10u);
    EXPECT_EQ(rd(SZ3), 0x200u);

    // The projection override replaces the division (X = IR1 * xscale / SZ3 + OFX + offset).
    pose = GteRenderPose{};
    pose.projection_override = 1;
    pose.x_scale = 0x100000;
    pose.y_scale = 0x100000;
    pose.x_offset = 0x50000;
    gte_render_pose_set(&pose);
    run(0x01 | SF);  // IR1 0x10, IR2 0x20, SZ3 0x100
    EXPECT_EQ(rd(SXY2), pair(1 + 5, 2));  // 0x10 * 0x100000 / 0x100 = 1.0, plus 5.0
    c(TRZ, 0);  // SZ3 = 0: the ordinary projection
    run(0x01 | SF);
    EXPECT_EQ(rd(SXY2), pair(0x1F, 0x3F));  // n = 0x1FFFF

    GteRenderView view{1, 2, 3}, back{};
    gte_render_view_set(&view);
    gte_render_view_get(&back);
    gte_render_pose_get(&pose);
    EXPECT_EQ(back.z, 3);
    EXPECT_EQ(pose.view_y, 2);
}

// With projection tracking on, a vertex projected under the render pose's override gets a
// projection record too, and the record is the override's projection: its x and y divided by its
// z give the screen position the override made (x offset and scale, the divisor's H/divisor),
// where the plain record's MAC1·H would put the vertex at the pose's unscaled, unshifted place.
TEST_F(ProjectionTest, TheRenderPosesOverrideGetsARecordOfItsOwnProjection) {
    identity_rt();
    c(TRX, 0x10);
    c(TRY, 0x20);
    c(TRZ, 0x100);
    c(H, 0x100);
    c(OFX, 0x1000000);  // 256.0
    gtedouble::pgxp.active = 1;
    gtedouble::pgxp.projection_tracking = 1;
    const struct {
        u32 divisor;
        float x, y;  // the record's x and y; z = 256 and w = H/2 = 128 in every case
        u32 sxy2;
    } cases[] = {
        // X = 0x10·0x100000/0x100 = 1.0, + 256.0 + 5.0; Y = 0x20·0x100000/0x100 = 2.0.
        {0, 256.0f * 262.0f, 256.0f * 2.0f, pair(262, 2)},
        // Divisor 0x200: both scaled by H/divisor = 0.5, so X = 261.5 and Y = 1.0.
        {0x200, 256.0f * 261.5f, 256.0f * 1.0f, pair(261, 1)},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.divisor);
        GteRenderPose pose{};
        pose.projection_override = 1;
        pose.divisor = t.divisor;
        pose.x_scale = 0x100000;
        pose.y_scale = 0x100000;
        pose.x_offset = 0x50000;
        gte_render_pose_set(&pose);
        const int before = gtedouble::pgxp.set_projection;
        run(0x01 | SF);
        EXPECT_EQ(rd(SXY2), t.sxy2);
        ASSERT_EQ(gtedouble::pgxp.set_projection, before + 1) << "the override's vertex has a record";
        const PGXPProjection &p = gtedouble::pgxp.last_projection;
        EXPECT_FLOAT_EQ(p.x, t.x);
        EXPECT_FLOAT_EQ(p.y, t.y);
        EXPECT_FLOAT_EQ(p.z, 256.0f);
        EXPECT_FLOAT_EQ(p.w, 128.0f);
    }
}

TEST(FovScaleConfig, ReadsVideoFovScale) {
    qmtest::TempDir dir;
    const struct {
        const char *text;
        double scale;
        const char *message;  // null: nothing printed
    } cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0, nullptr},
        {"[video]\nfov_scale = 1.25\n", 1.25, nullptr},
        {"[video]\nfov_scale = 8.0001\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = 0\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = -2.5\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = nan\n", 1.0, "(must be > 0 and <= 8)"},
        {"[video]\nfov_scale = \"1.5\"\n", 1.0, "(must be a number)"},
        {"[audio]\nvolume = 3\n", 1.0, nullptr},
        {"[video]\nwidth = 3\n", 1.0, nullptr},
        {"[video\n", 1.0, "quillmere: [video] fov_scale ignored ("},
    };
    int i = 0;
    for (const auto &t : cases) {
        const auto path = dir.path() / ("game" + std::to_string(i++) + ".toml");
        qmtest::write_file(path, std::vector<unsigned char>(t.text, t.text + std::strlen(t.text)));
        const auto r = qmtest::run_in_child({}, [&] { return psx_projection_scale_load_config(path) == t.scale ? 0 : 1; });
        EXPECT_EQ(r.exit_code, 0) << t.text;
        if (t.message) {
            EXPECT_NE(r.output.find("quillmere: [video] fov_scale ignored ("), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(t.message), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("; using 1.0 (faithful)\n"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
        } else {
            EXPECT_EQ(r.output, "") << t.text;
        }
    }
    const auto missing = qmtest::run_in_child({}, [&] { return psx_projection_scale_load_config(dir.path() / "none.toml") == 1.0 ? 0 : 1; });
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_NE(missing.output.find("fov_scale ignored ("), std::string::npos);
}

}  // namespace
}  // namespace gtetest
