// Post-effect chains on a real window: bloom only where the class bit marks 3D primitives
// (whichever surface the present showed: the full-VRAM surface, a high-resolution window tile
// or a native-wide surface), FXAA only on edges, slot order, generated-frame reuse and the
// failures that switch a chain off.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl/gl_test_seams.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/batch/gl_batch.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_pass.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "present/postfx.h"
#include "present/postfx_preset.h"
#include "present/presentation.h"

namespace {

namespace fs = std::filesystem;
using presenttest::capture_stdout;
using presenttest::fill_vram;
using presenttest::PresentTest;
using presenttest::set_env;

constexpr int W = 320, H = 240;

class PostFx : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(start(W, H));
    }
    void TearDown() override {
        gl_renderer_set_bloom(0.0f);
        gl_renderer_set_post_aa(0);
        PresentTest::TearDown();
    }
    // A mid-bright 3D triangle (precise vertices with depths) and a bright 2D rectangle.
    static void draw_scene() {
        fill_vram(0, 0, W, H, 0);
        glb_set_precise_triangle(1, 40 << 16, 40 << 16, 140 << 16, 60 << 16, 60 << 16, 180 << 16);
        glb_set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
        glb_draw_flat_triangle(40, 40, 140, 60, 60, 180, 0x6318);
        glb_draw_flat_rect(200, 80, 60, 60, 0x6318);
    }
    std::vector<u8> present_scene() {
        draw_scene();
        gl_renderer_invalidate_present();
        capture_stdout([] { gl_renderer_present_vram(0, 0, W, H, 0, 0); });
        return read_window();
    }
    static u32 at(const std::vector<u8> &rgb, int x, int y) {  // GL rows, y from the bottom
        const u8 *p = &rgb[(static_cast<size_t>(y) * W + x) * 3];
        return static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2];
    }
};

TEST_F(PostFx, BloomGlowsOnlyWhereTheClassBitMarksThe3dTriangle) {
    const std::vector<u8> plain = present_scene();
    gl_renderer_set_bloom(1.0f);
    ASSERT_EQ(s_bcls_on, 1);
    const u64 runs = s_bloom_passes;
    const std::vector<u8> glow = present_scene();
    EXPECT_EQ(s_bloom_passes, runs + 1);
    int inside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (at(plain, x, y) == at(glow, x, y)) continue;
            // VRAM row r is window row H - 1 - r: differences stay in the triangle's box.
            const int vy = H - 1 - y;
            EXPECT_TRUE(x >= 40 && x <= 140 && vy >= 40 && vy <= 180) << x << "," << vy;
            ++inside;
            if (inside > 50 && ::testing::Test::HasFailure()) return;
        }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(at(glow, 70, H - 1 - 80) & 0xFF, at(plain, 70, H - 1 - 80) & 0xFF);
    EXPECT_EQ(at(glow, 230, H - 1 - 110), at(plain, 230, H - 1 - 110));  // the 2D rectangle

    // A generated frame reuses the seven glow passes and runs no FXAA.
    gl_renderer_set_post_aa(1);
    const u64 reused = s_pfx_reused, paa = s_paa_passes;
    postfx_present(0, 0, 0, 0, W, H);
    EXPECT_EQ(s_pfx_reused, reused + 7);
    EXPECT_EQ(s_paa_passes, paa);
}

TEST_F(PostFx, FxaaChangesOnlyEdgePixels) {
    const std::vector<u8> plain = present_scene();
    gl_renderer_set_post_aa(1);
    const std::vector<u8> aa = present_scene();
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (at(plain, x, y) == at(aa, x, y)) continue;
            ++changed;
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx) {
                    const int nx = std::clamp(x + dx, 0, W - 1), ny = std::clamp(y + dy, 0, H - 1);
                    edge = at(plain, nx, ny) != at(plain, x, y);
                }
            EXPECT_TRUE(edge) << x << "," << y;
        }
    EXPECT_GT(changed, 20);
}

TEST_F(PostFx, BloomAndFxaaComposeInSlotOrder) {
    gl_renderer_set_bloom(1.0f);
    present_scene();  // bloom alone
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_aa(1);
    postfx_present(1, 1, 0, 0, W, H);  // FXAA over the bloomed window
    const std::vector<u8> by_hand = read_window();
    gl_renderer_set_bloom(1.0f);
    const std::vector<u8> both = present_scene();
    EXPECT_TRUE(both == by_hand);
}

TEST_F(PostFx, APassThatDoesNotCompileSwitchesItsChainOff) {
    char tmpl[] = "/tmp/qm_pfx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path preset = fs::path(tmpl) / "bad.pfx";
    std::ofstream(preset) << "pfx 1\npass broken\n  shader builtin:blur\n  input u_tex source\n  uniform u_dir 1 0\n"
                             "pass worse\n  shader oops.glsl\n  input u_tex previous\n";
    std::ofstream(fs::path(tmpl) / "oops.glsl") << "void main() { o = this is not glsl; }\n";
    capture_stdout([&] { gl_renderer_set_post_shader(preset.c_str()); });
    const std::vector<u8> plain = read_window();
    std::string out;
    for (int i = 0; i < 2; ++i) out += capture_stdout([] {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, W, H, 0, 0);
    });
    EXPECT_EQ(presenttest::count_text(out, "quillmere: post effect '" + preset.string() +
                                               "' pass 'worse' did not compile; effect off\n"),
              1)
        << out;
    EXPECT_EQ(pfx_slot_failed(PFX_SLOT_USER), 1);
    fs::remove_all(tmpl);
}

// The driver refuses the mask-mapping program (the only one with a "u_dst" uniform) while
// break_map is set; programs made and deleted are counted.
bool s_break_map = false;
long s_programs_made = 0, s_programs_deleted = 0;
PFNGLSHADERSOURCEPROC s_real_source = nullptr;
PFNGLCREATEPROGRAMPROC s_real_create = nullptr;
PFNGLDELETEPROGRAMPROC s_real_delete = nullptr;
void APIENTRY breaking_source(GLuint shader, GLsizei count, const GLchar *const *parts, const GLint *lengths) {
    bool map = false;
    for (GLsizei i = 0; i < count; ++i) map = map || std::strstr(parts[i], "u_dst") != nullptr;
    static const GLchar *const broken = "#version 330\nvoid main() { not glsl; }\n";
    if (s_break_map && map) return s_real_source(shader, 1, &broken, nullptr);
    s_real_source(shader, count, parts, lengths);
}
GLuint APIENTRY counting_create() {
    ++s_programs_made;
    return s_real_create();
}
void APIENTRY counting_delete(GLuint program) {
    if (program) ++s_programs_deleted;
    s_real_delete(program);
}

TEST_F(PostFx, AMaskProgramThatDoesNotBuildLeavesNoProgramBehindAndIsTriedAgain) {
    present_scene();  // builds the present's own programs
    gl_renderer_set_bloom(1.0f);
    s_real_source = p_glShaderSource;
    s_real_create = p_glCreateProgram;
    s_real_delete = p_glDeleteProgram;
    p_glShaderSource = breaking_source;
    p_glCreateProgram = counting_create;
    p_glDeleteProgram = counting_delete;
    s_break_map = true;
    s_programs_made = s_programs_deleted = 0;
    const u64 runs = s_bloom_passes;
    for (int i = 0; i < 5; ++i) present_scene();
    const long made = s_programs_made, left = s_programs_made - s_programs_deleted;
    s_break_map = false;
    present_scene();  // the driver builds both again
    p_glShaderSource = s_real_source;
    p_glCreateProgram = s_real_create;
    p_glDeleteProgram = s_real_delete;
    EXPECT_GE(made, 5) << "each present tries the mask programs again";
    EXPECT_EQ(left, 0) << "the mask program that did build is not left behind";
    EXPECT_EQ(s_bloom_passes, runs + 1) << "bloom waits for its mask, then runs";
}

TEST_F(PostFx, SmallPicturesAndTheEnvironmentStrength) {
    gl_renderer_set_bloom(1.0f);
    present_scene();
    const std::vector<u8> before = read_window();
    const u64 runs = s_bloom_passes;
    postfx_present(1, 1, 0, 0, 7, 100);
    postfx_present(1, 1, W - 4, 0, 100, 100);  // clipped by the window to 4 wide
    EXPECT_EQ(s_bloom_passes, runs);
    EXPECT_TRUE(read_window() == before);
    // The switch's leading decimal number replaces the argument, clamped to 0..2; text that does
    // not start with one gives 0; set but empty, the argument stays.
    const struct {
        const char *env;
        float strength;
    } switches[] = {{"1.5", 1.5f},  {"3", 2.0f},   {"", 0.3f},       {"0.8 glow", 0.8f}, {".5", 0.5f},
                    {"-1", 0.0f},   {"0x10", 0.0f}, {"0x1p-2", 0.0f}, {"inf", 0.0f},      {"nan", 0.0f},
                    {" 1", 0.0f},   {"glow", 0.0f}};
    for (const auto &c : switches) {
        set_env("PSX_BLOOM", c.env);
        gl_renderer_set_bloom(0.3f);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), c.strength) << '"' << c.env << '"';
    }
    set_env("PSX_BLOOM", "");
    // A mode below 3 is stored as given (a negative one selects no chain); 3 and above give 0.
    EXPECT_EQ(gl_renderer_set_post_aa(-1), 1);
    EXPECT_EQ(gl_renderer_post_aa(), -1);
    EXPECT_EQ(postfx_wanted(), 0);  // bloom 0 and no user preset: nothing to run
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
}

// Presents the 320 x 240 frame at VRAM (0, 0), from the native-wide surface or from VRAM.
void present_frame(bool wide) {
    gl_renderer_invalidate_present();
    capture_stdout([wide] {
        if (wide)
            EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
        else
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    });
}

// The surface a present shows carries the bloom classes in its own stencil: a high-resolution
// window tile (or the 1x surface when no tile fits), or a native-wide surface (drawn by the wide
// pass in its margins; in its 4:3 centre, with fast compositing, the full-VRAM surface's classes
// outside window mode and the tile's, copied along with the centre, in window mode).
struct SurfaceCase {
    const char *name;
    bool window;  // high-resolution window mode (scale 2 forced into tiles)
    bool wide;    // native-wide 16:9 around the 320-wide frame
    bool fast;    // fast compositing of the wide surface's centre
    bool no_tile; // no window tile fits: the 1x surface is shown
};
void PrintTo(const SurfaceCase &c, std::ostream *os) { *os << c.name; }

class BloomSurfaces : public PresentTest, public ::testing::WithParamInterface<SurfaceCase> {
protected:
    static constexpr int kWideW = 426, kWideOff = 53;
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        const SurfaceCase &c = GetParam();
        set_env("PSX_GL_HIRES_WINDOW", c.window ? "1" : "0");
        set_env("PS1_KESTRIX_FILL_SCREEN", "1");  // the picture is the whole window, 1:1 in rows
        ASSERT_TRUE(start(c.wide ? kWideW : 320, 240, 2));
        ASSERT_EQ(s_hiw != 0, c.window);
        glb_set_draw_area(0, 0, 1023, 511);
        if (c.wide) {
            glw::s_wide_fast = c.fast ? 1 : 0;
            // Untextured batches inside the frame skip their wide pass only without backdrop
            // stretching: then the inner triangle is drawn into the centre by the copy alone.
            g_ws_bd_stretch_on = c.fast ? 0 : 1;
            glb_wide_configure(kWideW, kWideOff);
            glb_wide_set_target(0);
            ASSERT_NE(wide_fbo_for(0), 0u);
        }
        if (c.no_tile) s_vram_budget = 1;
        present();  // places the window tile, so the frames below are drawn into it
        ASSERT_EQ(s_hiw_n, c.window && !c.no_tile ? 1 : 0);
    }
    void TearDown() override {
        gl_renderer_set_bloom(0.0f);
        glw::s_wide_fast = 0;
        g_ws_bd_stretch_on = 1;
        set_env("PSX_GL_HIRES_WINDOW", nullptr);
        PresentTest::TearDown();
    }
    // A 3D triangle reaching left past the 4:3 frame, a bright 2D rectangle, and a 3D triangle
    // inside the frame; the rectangle between them makes each its own batch.
    static void draw_scene() {
        fill_vram(0, 0, 320, 240, 0);
        glb_set_precise_triangle(1, -30 * 65536, 40 * 65536, 90 * 65536, 60 * 65536, 10 * 65536, 180 * 65536);
        glb_set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
        glb_draw_flat_triangle(-30, 40, 90, 60, 10, 180, 0x6318);
        glb_draw_flat_rect(200, 80, 60, 60, 0x6318);
        glb_set_precise_triangle(1, 150 * 65536, 150 * 65536, 230 * 65536, 160 * 65536, 170 * 65536, 220 * 65536);
        glb_set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
        glb_draw_flat_triangle(150, 150, 230, 160, 170, 220, 0x6318);
    }
    void present() {
        draw_scene();
        present_frame(GetParam().wide);
    }
};

TEST_P(BloomSurfaces, TheMaskComesFromTheStencilOfTheSurfaceShown) {
    const SurfaceCase &c = GetParam();
    const int off = c.wide ? kWideOff : 0;  // window column of VRAM column 0
    present();
    const std::vector<u8> plain = read_window();
    gl_renderer_set_bloom(1.0f);
    ASSERT_EQ(s_bcls_on, 1);
    const u64 runs = s_bloom_passes;
    present();
    const std::vector<u8> glow = read_window();
    EXPECT_EQ(s_bloom_passes, runs + 1);
    // Differences stay in the two triangles' boxes (VRAM row r is window row 239 - r); both glow,
    // and on a wide surface so does the part of the first left of the frame.
    int left = 0, margin = 0, inner = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < width_; ++x) {
            const size_t i = (static_cast<size_t>(y) * width_ + x) * 3;
            if (std::equal(&plain[i], &plain[i] + 3, &glow[i])) continue;
            const int vx = x - off, vy = 239 - y;
            const bool in_left = vx >= -30 && vx <= 90 && vy >= 40 && vy <= 180;
            const bool in_inner = vx >= 150 && vx <= 230 && vy >= 150 && vy <= 220;
            EXPECT_TRUE(in_left || in_inner) << vx << "," << vy;
            if (::testing::Test::HasFailure()) return;
            left += in_left;
            margin += in_left && vx < 0;
            inner += in_inner;
        }
    EXPECT_GT(left, 1000);
    EXPECT_GT(inner, 500);
    if (c.wide) {
        EXPECT_GT(margin, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, BloomSurfaces,
    ::testing::Values(SurfaceCase{"WindowTile", true, false, false, false},
                      SurfaceCase{"WindowWithoutATile", true, false, false, true},
                      SurfaceCase{"WideSurface", false, true, false, false},
                      SurfaceCase{"WideSurfaceFastCentre", false, true, true, false},
                      SurfaceCase{"WideSurfaceInWindowMode", true, true, true, false}),
    [](const ::testing::TestParamInfo<SurfaceCase> &i) { return std::string(i.param.name); });

// The bloom classes follow one rule on every surface the geometry reaches, drawn at once or
// replayed from the draw queue: opaque geometry that is not 3D-classed clears them; opaque
// 3D-classed geometry only marks its 3D fragments and leaves the classes of what it covers
// elsewhere. Here a 3D-classed triangle one of whose vertices has no depth of its own (so
// hardly any of its fragments is a 3D source) keeps the glow of the 3D triangle it covers, while
// a 2D triangle beside it takes the glow away.
struct ClassPath {
    const char *name;
    bool window;      // high-resolution window tiles
    bool wide;        // native-wide 16:9 around the 320-wide frame, every batch through the wide pass
    const char *queue;  // PSX_GL_WIDE_QUEUE
    bool queued;      // the scene waits in the draw queue until the present
};
void PrintTo(const ClassPath &c, std::ostream *os) { *os << c.name; }

class BloomClassRule : public PresentTest, public ::testing::WithParamInterface<ClassPath> {
protected:
    static constexpr int kWideW = 426, kWideOff = 53;
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        const ClassPath &c = GetParam();
        set_env("PSX_GL_HIRES_WINDOW", c.window ? "1" : "0");
        set_env("PS1_KESTRIX_FILL_SCREEN", "1");
        set_env("PSX_GL_WIDE_QUEUE", c.queue);
        gl_wide_queue_forget_env();
        ASSERT_TRUE(start(c.wide ? kWideW : 320, 240, 2));
        ASSERT_EQ(s_hiw != 0, c.window);
        glb_set_draw_area(0, 0, 1023, 511);
        if (c.wide) {
            // Fast compositing in window mode, where only it keeps a tile for the frame; with
            // backdrop stretching on every batch still takes the wide pass.
            glw::s_wide_fast = c.window ? 1 : 0;
            g_ws_bd_stretch_on = 1;
            glb_wide_configure(kWideW, kWideOff);
            glb_wide_set_target(0);
            ASSERT_NE(wide_fbo_for(0), 0u);
        }
        present();  // places the window tile
        ASSERT_EQ(s_hiw_n, c.window ? 1 : 0);
    }
    void TearDown() override {
        gl_renderer_set_bloom(0.0f);
        glw::s_wide_fast = 0;
        set_env("PSX_GL_HIRES_WINDOW", nullptr);
        set_env("PSX_GL_WIDE_QUEUE", nullptr);
        gl_wide_queue_forget_env();
        PresentTest::TearDown();
    }
    static void separate() { glb_draw_flat_rect(316, 236, 2, 2, 0); }  // a 2D batch between 3D ones
    void present() {
        fill_vram(0, 0, 320, 240, 0);
        glb_set_precise_triangle(1, 10 * 65536, 10 * 65536, 318 * 65536, 10 * 65536, 10 * 65536, 230 * 65536);
        glb_set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
        glb_draw_flat_triangle(10, 10, 318, 10, 10, 230, 0x6318);
        separate();
        glb_set_precise_triangle(1, 40 * 65536, 40 * 65536, 140 * 65536, 40 * 65536, 40 * 65536, 140 * 65536);
        glb_set_depth_triangle(1, 100.0f, 100.0f, 0.25f);
        glb_draw_flat_triangle(40, 40, 140, 40, 40, 140, 0x6318);
        separate();
        glb_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        glb_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
        glb_draw_flat_triangle(160, 40, 260, 40, 160, 140, 0x6318);
        separate();
        // With the classes on, the 3D class breaks the batches: the first two were flushed.
        if (s_bcls_on) {
            EXPECT_EQ(hiw_queue_length() > 0, GetParam().queued);
        }
        present_frame(GetParam().wide);
    }
};

TEST_P(BloomClassRule, Opaque2dClearsTheClassesAndOpaque3dKeepsThem) {
    const int off = GetParam().wide ? kWideOff : 0;  // window column of VRAM column 0
    present();
    const std::vector<u8> plain = read_window();
    gl_renderer_set_bloom(1.0f);
    ASSERT_EQ(s_bcls_on, 1);
    present();
    const std::vector<u8> glow = read_window();
    // Inside each covering triangle, away from its edges (VRAM row r is window row 239 - r).
    const auto glowing = [&](int x0) {
        int n = 0;
        for (int vy = 46; vy < 100; ++vy)
            for (int vx = x0 + 6; vx < x0 + 60; ++vx) {
                if ((vx - x0) + (vy - 40) > 90) continue;
                const size_t i = (static_cast<size_t>(239 - vy) * width_ + vx + off) * 3;
                n += !std::equal(&plain[i], &plain[i] + 3, &glow[i]);
            }
        return n;
    };
    EXPECT_GT(glowing(40), 1000) << "the 3D-classed triangle keeps the glow of the 3D triangle it covers";
    EXPECT_EQ(glowing(160), 0) << "the 2D triangle clears the glow beneath it";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BloomClassRule,
    ::testing::Values(ClassPath{"FullVramSurface", false, false, nullptr, false},
                      ClassPath{"WindowTile", true, false, nullptr, true},
                      ClassPath{"WideSurfaceDrawnAtOnce", false, true, "0", false},
                      ClassPath{"WideSurfaceFromTheQueue", false, true, "1", true},
                      ClassPath{"WideSurfaceInWindowMode", true, true, nullptr, true}),
    [](const ::testing::TestParamInfo<ClassPath> &i) { return std::string(i.param.name); });

}  // namespace
