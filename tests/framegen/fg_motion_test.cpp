// The generated frame lies between the real ones. A small camera model projects a textured
// box in front of a plain far wall (both with projection sources, so the camera fit has a true
// answer) and a fixed HUD rectangle; the camera turns and moves between two real frames. The
// frame generated half way, by replay and by reprojection, is compared with both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "alloc_failure.h"
#include "framegen/fg_capture.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_replay.h"
#include "framegen/fg_reproject.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_state.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"
#include "present_fixture.h"

namespace {

using presenttest::PresentTest;

// A frozen clock for the driver: plans and due times are the ones it computes, never waited for.
u64 s_now = 1000000000000ull;
u64 fake_clock() { return s_now; }

struct V3 {
    double x, y, z;
};

// Camera space of a world point for a camera turned by yaw about its vertical axis and moved.
struct Pose {
    double yaw;
    V3 t;
    V3 cam(const V3 &w) const {
        const double c = std::cos(yaw), s = std::sin(yaw);
        return {c * w.x + s * w.z + t.x, w.y + t.y, -s * w.x + c * w.z + t.z};
    }
};

constexpr double kH = 300, kCx = 160, kCy = 120;

void exec(u16 op, std::vector<s32> w) {
    w.resize(std::max<size_t>(w.size(), 8), 0);
    RtCmdHeader h{};
    h.op = op;
    h.payload = static_cast<u32>(w.size() * 4);
    gl_rth_exec(nullptr, &h, reinterpret_cast<const u8 *>(w.data()));
}

void present(s32 y) {
    std::vector<s32> p(20, 0);
    const s32 args[6] = {0, y, 320, 240, 0, 0};
    std::memcpy(&p[11], args, sizeof args);
    p[19] = 6;
    exec(31, p);
}

struct Vert {
    V3 world;
    u32 id;
    s32 u, v;
};

// One triangle with its precise positions and projection source; textured (op 11) or flat.
void triangle(const Pose &pose, s32 by, const Vert *v[3], bool textured, u16 colour) {
    V3 c[3];
    double sx[3], sy[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = pose.cam(v[k]->world);
        sx[k] = kCx + kH * c[k].x / c[k].z;
        sy[k] = by + kCy + kH * c[k].y / c[k].z;
    }
    std::vector<s32> pc = {1};
    for (int k = 0; k < 3; ++k) {
        pc.push_back(static_cast<s32>(std::lround(sx[k] * 65536.0)));
        pc.push_back(static_cast<s32>(std::lround(sy[k] * 65536.0)));
    }
    exec(5, pc);
    std::vector<s32> src(21, 0);
    for (int k = 0; k < 3; ++k) {
        src[k] = static_cast<s32>(v[k]->id);
        src[3 + 2 * k] = static_cast<s32>(std::lround(sx[k]));
        src[4 + 2 * k] = static_cast<s32>(std::lround(sy[k]));
        src[9 + 3 * k] = static_cast<s32>(std::lround(c[k].x));
        src[10 + 3 * k] = static_cast<s32>(std::lround(c[k].y));
        src[11 + 3 * k] = static_cast<s32>(std::lround(c[k].z));
        src[18 + k] = static_cast<s32>(kH);
    }
    exec(38, src);
    const auto ix = [&](int k) { return static_cast<s32>(std::lround(sx[k])); };
    const auto iy = [&](int k) { return static_cast<s32>(std::lround(sy[k])); };
    if (textured)
        exec(11, {ix(0), iy(0), v[0]->u, v[0]->v, ix(1), iy(1), v[1]->u, v[1]->v, ix(2), iy(2), v[2]->u, v[2]->v, 0,
                  480, 8});
    else
        exec(9, {ix(0), iy(0), ix(1), iy(1), ix(2), iy(2), colour});
}

// A grid of n x n vertices over a rectangle spanned by o + a * i + b * j (i, j in 0..1).
std::vector<Vert> grid(V3 o, V3 a, V3 b, int n, u32 first_id) {
    std::vector<Vert> out;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double fi = static_cast<double>(i) / (n - 1), fj = static_cast<double>(j) / (n - 1);
            out.push_back({{o.x + a.x * fi + b.x * fj, o.y + a.y * fi + b.y * fj, o.z + a.z * fi + b.z * fj},
                           first_id + static_cast<u32>(out.size()),
                           i * 60 / (n - 1), j * 60 / (n - 1)});
        }
    return out;
}

void draw_grid(const Pose &pose, s32 by, const std::vector<Vert> &g, int n, bool textured, u16 colour) {
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const Vert *a = &g[j * n + i], *b = &g[j * n + i + 1], *c = &g[(j + 1) * n + i], *d = &g[(j + 1) * n + i + 1];
            const Vert *t0[3] = {a, b, c}, *t1[3] = {b, d, c};
            triangle(pose, by, t0, textured, colour);
            triangle(pose, by, t1, textured, colour);
        }
}

constexpr u16 kWall = 0x001F;

// One guest frame of the scene into the buffer at row by.
void scene(const Pose &pose, s32 by, s32 marker_x = -1) {
    static const std::vector<Vert> wall = grid({-2600, -2000, 3000}, {5200, 0, 0}, {0, 4000, 0}, 5, 1000);
    static const std::vector<Vert> side = grid({-60, -100, 700}, {0, 0, 200}, {0, 200, 0}, 5, 2000);
    static const std::vector<Vert> front = grid({-60, -100, 700}, {200, 0, 0}, {0, 200, 0}, 6, 3000);
    exec(20, {0, by, 319, by + 239});
    exec(21, {0, by});
    exec(7, {0, by, 320, 240, 0});
    draw_grid(pose, by, wall, 5, false, kWall);
    draw_grid(pose, by, side, 5, true, 0);
    draw_grid(pose, by, front, 6, true, 0);
    exec(13, {10, by + 10, 40, 12, 0x7FFF});  // the HUD
    if (marker_x >= 0)  // a small 2-D element that moves on screen: x, x + 20 wide, rows 190-210
        exec(9, {marker_x, by + 190, marker_x + 20, by + 190, marker_x + 20, by + 210, 0x7C1F});
}

struct Image {
    std::vector<u8> rgb;
    double cx = 0, cy = 0;
    size_t box = 0;
};

class FgMotion : public PresentTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(start(320, 240));
        fg_clock = fake_clock;
        std::vector<u16> page(64 * 64);
        for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<u16>((i * 2654435761u >> 9) | 0x1111);
        glb_vram_transfer_in(512, 0, 64, 64, page.data());
        std::vector<u16> clut(16);
        for (int i = 0; i < 16; ++i) clut[i] = static_cast<u16>(0x1000 + i * 0x421);
        glb_vram_transfer_in(0, 480, 16, 1, clut.data());
        platform_env_unset("PSX_FRAME_GEN_FORCE");
        s_fg_guest_hz = 59.94;
        s_fg_refresh_hz = 60.0;
        s_fg_generated = 0;
        s_fg_real_presents = 0;
        s_fg_rejected = 0;
        s_fg_reprojected = s_fg_rp_fallback = 0;
        s_fg_due = 0;
        s_fg_nbuf = 0;
        gl_renderer_set_frame_generation_method(GetParam());
        gl_renderer_set_frame_generation(1);
    }
    void TearDown() override {
        fg_clock = rt_now_ns;
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(0);
        PresentTest::TearDown();
    }
    Image grab() const {
        Image im;
        im.rgb = read_window();
        const u8 *wall = &im.rgb[(100 * 320 + 5) * 3];
        const u8 wr = wall[0], wg = wall[1], wb = wall[2];
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const u8 *p = &im.rgb[(y * 320 + x) * 3];
                const bool is_wall = p[0] == wr && p[1] == wg && p[2] == wb;
                const bool is_hud = p[0] >= 240 && p[1] >= 240 && p[2] >= 240;
                if (is_wall || is_hud) continue;
                im.cx += x;
                im.cy += y;
                ++im.box;
            }
        if (im.box) {
            im.cx /= static_cast<double>(im.box);
            im.cy /= static_cast<double>(im.box);
        }
        return im;
    }
};

double mean_diff(const Image &a, const Image &b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    return sum / static_cast<double>(a.rgb.size());
}

}  // namespace

TEST_P(FgMotion, HalfWayFrameLiesBetweenTheRealFrames) {
    const Pose p1{0.0, {0, 0, 0}}, p2{0.05, {2, 0, -12}};
    present(0);
    present(240);
    scene(p1, 0);
    present(0);
    present(0);
    exec(37, {0});
    const Image a = grab();
    s_fg_real_ema = s_fg_swap_ema = 0.0;  // room for a generated frame whatever the machine's load
    scene(p2, 240);
    present(240);
    exec(37, {0});
    ASSERT_EQ(s_fg_fit.ok, 1) << (s_fg_fit.reason ? s_fg_fit.reason : "");
    ASSERT_EQ(s_fg_generated.load(), 1u) << s_fg_noplan_why;
    EXPECT_NEAR(s_fg_replay_phase, 0.5, 0.02);
    if (GetParam() == 1) {
        EXPECT_EQ(s_fg_reprojected, 1u);
    }
    const Image g = grab();
    ASSERT_EQ(fg_tick(nullptr, s_fg_due), 0u);
    ASSERT_EQ(s_fg_real_presents.load(), 1u);
    const Image b = grab();
    ASSERT_GT(a.box, 500u);
    ASSERT_GT(b.box, 500u);
    EXPECT_GT(std::fabs(b.cx - a.cx), 8.0);  // the box moved
    EXPECT_NEAR(g.cx, (a.cx + b.cx) / 2, 1.0);
    EXPECT_NEAR(g.cy, (a.cy + b.cy) / 2, 1.0);
    const double ab = mean_diff(a, b);
    EXPECT_LT(mean_diff(g, a), ab);
    EXPECT_LT(mean_diff(g, b), ab);
    // The HUD rectangle is where it was (window rows run bottom up).
    for (int y = 240 - 22; y < 240 - 10; ++y)
        for (int x = 10; x < 50; ++x) {
            const size_t i = static_cast<size_t>(y * 320 + x) * 3;
            ASSERT_EQ(g.rgb[i], a.rgb[i]);
            ASSERT_GE(g.rgb[i], 240);
        }
}

INSTANTIATE_TEST_SUITE_P(Methods, FgMotion, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "Reprojection" : "Replay"; });

namespace {

std::vector<u32> read_fbo(GLuint fbo, int x, int y, int w, int h) {
    std::vector<u32> out(static_cast<size_t>(w) * h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl_read_pixels_finished(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

// The first real frame of a sequence (the scene at rest, drawn into the buffer at y 0), then
// room for a generated frame whatever the machine's load.
void first_real_frame(s32 marker_x = -1) {
    present(0);
    present(240);
    scene({0.0, {0, 0, 0}}, 0, marker_x);
    present(0);
    present(0);
    exec(37, {0});
    s_fg_real_ema = s_fg_swap_ema = 0.0;
}

// The second real frame: the scene moved, drawn into the buffer at y 240, and planned.
void second_real_frame() {
    scene({0.05, {2, 0, -12}}, 240);
    present(240);
    exec(37, {0});
}

// Sets every fitted view to no motion and answers the newer real frame's reprojection capture.
std::vector<u32> freeze_views_and_read_capture() {
    for (u32 v = 0; v < s_fg_fit.views; ++v) {
        const double id[4] = {1, 0, 0, 0};
        std::memcpy(s_fg_fit.view[v].rotation, id, sizeof id);
        std::memset(s_fg_fit.view[v].translation, 0, sizeof s_fg_fit.view[v].translation);
    }
    const int slot = s_rp_ls_li[0] == s_fg_pb ? 0 : 1;
    return read_fbo(s_rp_ls_fbo[slot], 0, 0, 320, 240);
}

}  // namespace

// Reprojection with the fitted views set to no motion reproduces the captured real frame.
class FgReprojection : public FgMotion {};

TEST_P(FgReprojection, WithoutMotionReproducesTheCapture) {
    first_real_frame();
    second_real_frame();
    ASSERT_EQ(s_fg_reprojected, 1u);
    const FgLogEntry &src = s_fg_l[s_fg_pb];
    ASSERT_TRUE(rp_has_capture(s_fg_pb));
    const std::vector<u32> capture = freeze_views_and_read_capture();
    ++s_fg_flips;  // a fresh depth pass
    ASSERT_EQ(fg_reproject(&src, &s_fg_l[s_fg_pa], 0.0, s_fg_hr_fbo, 0, 240, 320, 240, 0.0f, 1), 1);
    EXPECT_EQ(read_fbo(s_fg_hr_fbo, 0, 240, 320, 240), capture);
    EXPECT_GT(s_fg_rp_zn, 0u);
}

INSTANTIATE_TEST_SUITE_P(Method, FgReprojection, ::testing::Values(1));

// Reprojection lists each frame's rectangles in a list kept between frames. When the list must
// grow and memory is short, the frame falls back (replay draws it) instead of the exception
// leaving the render thread; with memory the same call reprojects.
TEST_P(FgReprojection, ARectangleListThatCannotGrowFallsBack) {
    first_real_frame();  // one rectangle (the HUD): the other frame's list holds one
    scene({0.05, {2, 0, -12}}, 240);
    for (s32 i = 0; i < 40; ++i) exec(13, {60 + 6 * i, 240 + 200, 4, 4, 0x7FFF});  // small 2-D marks
    present(240);
    exec(37, {0});
    ASSERT_EQ(s_fg_reprojected, 1u);
    const FgLogEntry &src = s_fg_l[s_fg_pb];
    ++s_fg_flips;  // a fresh depth pass
    int rc = -1;
    bool threw = false;
    {
        qmtest::AllocFailAfter armed(-1);
        qmtest::alloc_fail_all(true);
        // The newer frame as the other one too: 41 rectangles into the list that held one.
        try {
            rc = fg_reproject(&src, &src, 0.0, s_fg_hr_fbo, 0, 240, 320, 240, 0.0f, 1);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(fg_reproject(&src, &src, 0.0, s_fg_hr_fbo, 0, 240, 320, 240, 0.0f, 1), 1);
}

// A reprojection program that cannot be built switches the method to replay for good and counts
// a fall-back; the frame is still generated (by replay).
TEST_P(FgReprojection, ProgramFailureFallsBackToReplay) {
    first_real_frame();
    const auto lookup = p_glGetUniformLocation;
    p_glGetUniformLocation = nullptr;  // the programs' uniforms cannot be looked up
    scene({0.05, {2, 0, -12}}, 240);
    present(240);
    p_glGetUniformLocation = lookup;
    exec(37, {0});
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    EXPECT_EQ(s_fg_rp_fallback, 1u);
    EXPECT_EQ(s_fg_reprojected, 0u);
    EXPECT_EQ(s_fg_generated.load(), 1u);
}

// With PSX_RP_NOPREV set, the pixels of a moving 2-D element come from the newer real frame's
// capture; without it, from the previous capture (the older real frame).
class FgReprojectionPrev : public FgMotion {
protected:
    void SetUp() override {
        presenttest::set_env("PSX_RP_NOPREV", noprev_ ? "1" : nullptr);
        FgMotion::SetUp();
    }
    void TearDown() override {
        FgMotion::TearDown();
        presenttest::set_env("PSX_RP_NOPREV", nullptr);
    }
    bool noprev_ = false;
};

class FgReprojectionNoPrev : public FgReprojectionPrev {
protected:
    FgReprojectionNoPrev() { noprev_ = true; }
};

namespace {

// Three real frames (two plans, so the second has a previous capture); the window pixel at
// (131, 205) of the second plan's generated frame: inside the element's newest place only.
std::vector<u8> marker_pixel_of_second_plan() {
    first_real_frame(100);
    scene({0.05, {1, 0, -6}}, 240, 106);
    present(240);
    exec(37, {0});
    fg_tick(nullptr, s_fg_due);
    present(240);
    exec(37, {0});
    s_fg_force = 1;  // the first generated frame's measured cost (llvmpipe) leaves no room
    s_now += 40000000;  // a guest frame later
    scene({0.1, {2, 0, -12}}, 0, 112);
    present(0);
    s_fg_force = 0;
    exec(37, {0});
    std::vector<u8> px(3);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_read_pixels_finished(131, 239 - 205, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return px;
}

}  // namespace

TEST_P(FgReprojectionPrev, MovingElementComesFromThePreviousCapture) {
    const std::vector<u8> px = marker_pixel_of_second_plan();
    ASSERT_EQ(s_fg_reprojected, 2u);
    EXPECT_NE(px, (std::vector<u8>{248, 0, 248}));
}

TEST_P(FgReprojectionNoPrev, MovingElementComesFromTheCapture) {
    const std::vector<u8> px = marker_pixel_of_second_plan();
    ASSERT_EQ(s_fg_reprojected, 2u);
    EXPECT_EQ(px, (std::vector<u8>{248, 0, 248}));
}

INSTANTIATE_TEST_SUITE_P(Method, FgReprojectionPrev, ::testing::Values(1));
INSTANTIATE_TEST_SUITE_P(Method, FgReprojectionNoPrev, ::testing::Values(1));

// With PSX_RP_DEBUG=1 warped cells show their grid pattern instead of the image: cells of one
// surface are warped; a cell across the box's edge (its corner depths differ by far more than
// 6 % + 4) is not, and keeps the captured pixel.
class FgReprojectionDebug : public FgMotion {
protected:
    void SetUp() override {
        presenttest::set_env("PSX_RP_DEBUG", "1");
        FgMotion::SetUp();
    }
    void TearDown() override {
        FgMotion::TearDown();
        presenttest::set_env("PSX_RP_DEBUG", nullptr);
    }
};

TEST_P(FgReprojectionDebug, CellsAcrossADepthStepAreNotWarped) {
    first_real_frame();
    second_real_frame();
    ASSERT_EQ(s_fg_reprojected, 1u);
    const std::vector<u32> capture = freeze_views_and_read_capture();
    ++s_fg_flips;
    ASSERT_EQ(fg_reproject(&s_fg_l[s_fg_pb], &s_fg_l[s_fg_pa], 0.0, s_fg_hr_fbo, 0, 240, 320, 240, 0.0f, 1), 1);
    const std::vector<u32> out = read_fbo(s_fg_hr_fbo, 0, 240, 320, 240);
    // Row 120 of the display: the wall, then the box from its first differing pixel on.
    const int row = 120;
    const auto cap = [&](int x) { return capture[static_cast<size_t>(row) * 320 + x]; };
    const auto got = [&](int x) { return out[static_cast<size_t>(row) * 320 + x]; };
    int edge = -1;
    for (int x = 1; x < 320 && edge < 0; ++x)
        if (cap(x) != cap(0)) edge = x;
    ASSERT_GT(edge, 20);
    const auto pattern = [](u32 px) { return ((px >> 16) & 0xFF) == 0xFF; };  // the grid's full blue
    EXPECT_TRUE(pattern(got(10)));          // the wall is warped
    EXPECT_TRUE(pattern(got(edge + 10)));   // the box is warped
    // The cell across the edge (where the two depths meet within a pixel of the colour edge)
    // keeps the capture, unmoved.
    int kept = 0;
    for (int x = edge - 2; x <= edge + 2; ++x) kept += !pattern(got(x)) && got(x) == cap(x);
    EXPECT_GE(kept, 1);
}

INSTANTIATE_TEST_SUITE_P(Method, FgReprojectionDebug, ::testing::Values(1));
