// Post-effect chains on a real window: bloom only where the class bit marks 3D primitives,
// FXAA only on edges, slot order, generated-frame reuse and the failures that switch a chain
// off.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/batch/gl_batch.h"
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

TEST_F(PostFx, SmallPicturesAndTheEnvironmentStrength) {
    gl_renderer_set_bloom(1.0f);
    present_scene();
    const std::vector<u8> before = read_window();
    const u64 runs = s_bloom_passes;
    postfx_present(1, 1, 0, 0, 7, 100);
    postfx_present(1, 1, W - 4, 0, 100, 100);  // clipped by the window to 4 wide
    EXPECT_EQ(s_bloom_passes, runs);
    EXPECT_TRUE(read_window() == before);
    set_env("PSX_BLOOM", "1.5");
    gl_renderer_set_bloom(0.3f);
    EXPECT_EQ(gl_renderer_get_bloom(), 1.5f);
    set_env("PSX_BLOOM", "3");
    gl_renderer_set_bloom(0.3f);
    EXPECT_EQ(gl_renderer_get_bloom(), 2.0f);
    set_env("PSX_BLOOM", "");
    gl_renderer_set_bloom(0.3f);
    EXPECT_EQ(gl_renderer_get_bloom(), 0.3f);
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
}

}  // namespace
