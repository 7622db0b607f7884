// Temporal blending on an EGL pbuffer: captures made by the VRAM present path, the blended
// draw of a pair (linear, change-adaptive, hold), flip-aware duplicates, fallback while
// suspended, and the promotion and dump of a render-pass generation.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/content_test_seams.h"
#include "present_fixture.h"
#include "content/png_writer.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "framegen/pass_generations.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_state.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/presentation.h"

namespace {

using presenttest::capture_stdout;
using presenttest::fill_vram;
using presenttest::PresentTest;

class Blend : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(start(64, 48, scale_));
    }
    void TearDown() override {
        capture_stdout([] {
            gl_renderer_set_interpolation_suspended(0);
            gl_renderer_set_interpolation_source(0);
            gl_renderer_set_interpolation(0, 144, 0, 60, 0);
        });
        for (PassGeneration &g : s_pgen) g = PassGeneration{};
        s_pgen_cur = -1;
        s_pdump_left = 0;
        PresentTest::TearDown();
    }
    void configure(int mode, int flip_source = 0) {
        capture_stdout([&] {
            gl_renderer_set_interpolation(1, 144, 0, 60, mode);
            gl_renderer_set_interpolation_source(flip_source);
        });
    }
    // One VRAM present of the 320 x 240 picture at the origin; answers the last ring entry.
    // The schedule starts afresh each time, so the interval always holds the same number of
    // host slots however long the test took since the last present.
    PresRingEntry present(int x = 0, int y = 0) {
        frame_interpolation_schedule_reset(&s_interp_schedule);
        capture_stdout([&] { gl_renderer_present_vram(x, y, 320, 240, 0, 0); });
        PresRingEntry e{};
        gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e);
        return e;
    }
    u32 pair(float alpha, int mode) {
        capture_stdout([&] { interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], alpha, mode); });
        return pixel(width_ / 2, height_ / 2);
    }
    static int channel(u32 rgb, int shift) { return static_cast<int>(rgb >> shift & 0xFF); }
    // A render-pass generation (order 7, one green image, slot 0) that the next new frame at the
    // origin promotes, with one dump armed into dir (made empty); the capture size is known.
    PassGeneration &arm_generation_dump(const std::filesystem::path &dir) {
        g_psx_vblank_cycles = 564480;
        configure(2, 1);
        fill_vram(0, 0, 320, 240, 0x001F);
        present();  // the capture size is now known
        const std::vector<u32> texels(320 * 240, 0xFF00FF00u);
        glGenTextures(1, &s_pgen_tex[0][0]);
        glBindTexture(GL_TEXTURE_2D, s_pgen_tex[0][0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 320, 240, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        PassGeneration &g = s_pgen[0];
        g = PassGeneration{};
        g.valid = 1;
        g.order = 7;
        g.cycle = psx_cycle_count;
        g.pix_w = s_interp_w;
        g.pix_h = s_interp_h;
        g.period = 2;
        g.count = 1;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", dir.c_str());
        s_pdump_left = 1;
        return g;
    }
    int scale_ = 1;
};

class BlendScaled : public Blend {
protected:
    void SetUp() override {
        scale_ = 2;
        Blend::SetUp();
    }
};

TEST_F(Blend, APairAtHalfAlphaShowsTheMidColourAndIsRecordedAsPathFour) {
    configure(0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    u64 captures0 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, nullptr);
    fill_vram(0, 0, 320, 240, 0x001F);  // red
    PresRingEntry e = present();
    EXPECT_EQ(e.path, 4);
    EXPECT_EQ(s_interp_valid, 1);
    fill_vram(0, 0, 320, 240, 0x7C00 | 0x0200);  // blue with some green
    e = present();
    EXPECT_EQ(e.path, 4);
    EXPECT_EQ(e.src_w, 320);
    EXPECT_EQ(e.src_h, 240);
    EXPECT_EQ(e.pic_w, 64);
    EXPECT_EQ(s_interp_valid, 2);
    EXPECT_NE(s_interp_cur, s_interp_prev);
    u64 captures = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
    EXPECT_EQ(captures - captures0, 2u);
    const u32 from = pair(0.0f, 0), to = pair(1.0f, 0), mid = pair(0.5f, 0);
    ASSERT_NE(from, to);
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(channel(mid, shift), (channel(from, shift) + channel(to, shift)) / 2.0, 1.0) << shift;
    // A third capture overwrites the oldest texture: the three rotate.
    const int oldest = s_interp_prev, shown = s_interp_cur;
    fill_vram(0, 0, 320, 240, 0x03E0);
    present();
    EXPECT_EQ(s_interp_cur, oldest);
    EXPECT_EQ(s_interp_prev, shown);
}

TEST_F(Blend, ChangeAdaptiveSnapsStrongChangesToTheNearerFrame) {
    configure(1);
    // Left half black to white (a strong change), right half grey 16 to 17 (a weak one).
    fill_vram(0, 0, 160, 240, 0x0000);
    fill_vram(160, 0, 160, 240, 0x4210);
    present();
    fill_vram(0, 0, 160, 240, 0x7FFF);
    fill_vram(160, 0, 160, 240, 0x4631);
    present();
    const auto sample = [&](float alpha, int mode) {
        capture_stdout([&] { interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], alpha, mode); });
        return std::pair<u32, u32>(pixel(8, 24), pixel(56, 24));
    };
    const auto [black, grey16] = sample(0.0f, 1);
    const auto [white, grey17] = sample(1.0f, 1);
    struct Case {
        float alpha;
        int mode;
        bool left_snaps;
    } const cases[] = {{0.25f, 1, true}, {0.75f, 1, true}, {0.25f, 0, false}};
    for (const Case &c : cases) {
        const auto [left, right] = sample(c.alpha, c.mode);
        const int lo = channel(black, 8), hi = channel(white, 8);
        if (c.left_snaps)
            EXPECT_EQ(left, c.alpha < 0.5f ? black : white) << c.alpha;
        else
            EXPECT_NEAR(channel(left, 8), lo + (hi - lo) * c.alpha, 1.0) << c.alpha;
        // The weak change blends in both modes.
        EXPECT_NEAR(channel(right, 8), channel(grey16, 8) + (channel(grey17, 8) - channel(grey16, 8)) * c.alpha, 1.0)
            << c.alpha;
    }
}

TEST_F(Blend, HoldModeShowsTheCurrentCaptureUnblended) {
    configure(2);
    fill_vram(0, 0, 320, 240, 0x001F);
    present();
    fill_vram(0, 0, 320, 240, 0x7C00);
    u64 swaps_before = 0, swaps = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps_before);
    EXPECT_EQ(present().path, 4);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    EXPECT_EQ(swaps - swaps_before, 2u);  // 144 Hz presents over a 60 Hz interval
    const u32 shown = pixel(32, 24);
    EXPECT_EQ(shown, pair(1.0f, 0));
    EXPECT_NE(shown, pair(0.0f, 0));
}

TEST_F(Blend, FlipAwareSourceLearnsTheFrameLengthAndCountsDuplicates) {
    configure(0, 1);
    struct Step {
        bool redraw;
        double lo, hi;
        u64 captures, duplicates;
    } const steps[] = {{true, 0.0, 1.0, 1, 0}, {false, 1.0, 1.0, 1, 1}, {true, 0.0, 0.5, 2, 1},
                       {false, 0.5, 1.0, 2, 2}, {true, 0.0, 0.5, 3, 2}};
    u64 captures0 = 0, duplicates0 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, &duplicates0);
    u16 colour = 0x0010;
    for (const Step &s : steps) {
        if (s.redraw) fill_vram(0, 0, 320, 240, colour += 0x0400);
        u64 swaps_before = 0, swaps = 0;
        gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps_before);
        present();
        gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
        EXPECT_EQ(swaps, swaps_before + 2);  // a duplicate presents the same pair over the new range
        u64 captures = 0, duplicates = 0;
        gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, &duplicates);
        EXPECT_EQ(captures - captures0, s.captures);
        EXPECT_EQ(duplicates - duplicates0, s.duplicates);
        EXPECT_DOUBLE_EQ(s_interp_phase_lo, s.lo);
        EXPECT_DOUBLE_EQ(s_interp_phase_hi, s.hi);
    }
    int flip = 0, learned = 0;
    gl_renderer_interpolation_source_diag(&flip, &learned, nullptr, nullptr);
    EXPECT_EQ(flip, 1);
    EXPECT_EQ(learned, 2);
}

TEST_F(Blend, SuspendedOrOffTheNormalPresentIsDrawn) {
    fill_vram(0, 0, 320, 240, 0x001F);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(present().path, 0);
    configure(0);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    fill_vram(0, 0, 320, 240, 0x03E0);
    EXPECT_EQ(present().path, 0);
    EXPECT_EQ(s_interp_valid, 0);
    EXPECT_EQ(interp_present_pair(s_interp_tex[0], s_interp_tex[1], 0.5f, 0), 0);
    gl_renderer_set_interpolation_suspended(0);
    fill_vram(0, 0, 320, 240, 0x7C00);
    EXPECT_EQ(present().path, 4);
}

TEST_F(Blend, TheMatchingGenerationIsPromotedOnceAndDumped) {
    const u32 vblank = g_psx_vblank_cycles;
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "blend_dump";
    PassGeneration &g = arm_generation_dump(dir);
    PassGeneration &stale = s_pgen[1];
    stale = g;
    stale.cycle = psx_cycle_count + 1;  // opened after now: not this frame's
    s_pdump_gen = 3;  // files carry the dump number, not the generation's order
    const u64 promotions = s_pgen_promotions, unmatched = s_pgen_unmatched;
    fill_vram(0, 0, 320, 240, 0x7C00);
    present();  // a new frame at the same origin: slot 0 matches
    EXPECT_EQ(stale.valid, 0u);
    EXPECT_EQ(s_pgen_promotions, promotions + 1);
    EXPECT_EQ(s_pgen_cur, 0);
    EXPECT_EQ(g.promoted, 1u);
    EXPECT_GT(g.duration, 0.0);
    g.duration = 1e18;  // presents never run past the generation, however slow the machine
    EXPECT_EQ(s_pdump_left, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "g003_00_a00000.png"));
    EXPECT_EQ(s_pdump_gen, 4u);
    present();  // the same frame again: the promotion is not repeated and the slot stays
    EXPECT_EQ(s_pgen_promotions, promotions + 1);
    EXPECT_EQ(g.valid, 1u);
    fill_vram(0, 0, 320, 240, 0x03E0);
    present();  // a new frame that no generation belongs to
    EXPECT_EQ(g.valid, 0u);
    EXPECT_EQ(s_pgen_unmatched, unmatched + 1);
    glDeleteTextures(1, &s_pgen_tex[0][0]);
    s_pgen_tex[0][0] = 0;
    std::filesystem::remove_all(dir);
    g_psx_vblank_cycles = vblank;
}

// A dump that cannot be written leaves the picture already at its path as it was, with no
// temporary file beside it (as every other capture).
TEST_F(Blend, ADumpThatCannotBeWrittenLeavesTheOlderPictureAsItWas) {
    const u32 vblank = g_psx_vblank_cycles;
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "blend_dump_fails";
    arm_generation_dump(dir);
    s_pdump_gen = 7;
    const std::filesystem::path png = dir / "g007_00_a00000.png";
    std::ofstream(png, std::ios::binary) << "older picture";
    png_writer_set_test_failure(1);
    fill_vram(0, 0, 320, 240, 0x7C00);
    present();  // promotes and dumps
    png_writer_set_test_failure(0);
    EXPECT_EQ(s_pdump_left, 0);
    std::ifstream in(png, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older picture");
    EXPECT_FALSE(std::filesystem::exists(dir / "g007_00_a00000.png.tmp"));
    glDeleteTextures(1, &s_pgen_tex[0][0]);
    s_pgen_tex[0][0] = 0;
    std::filesystem::remove_all(dir);
    g_psx_vblank_cycles = vblank;
}

}  // namespace

namespace {

TEST_F(BlendScaled, TheCaptureHoldsTheDisplayAreaAtTheOutputScale) {
    configure(0);
    fill_vram(0, 0, 512, 300, 0x03E0);  // green around the display area
    fill_vram(64, 16, 160, 240, 0x001F);
    fill_vram(224, 16, 160, 240, 0x7C00);
    EXPECT_EQ(present(64, 16).path, 4);
    EXPECT_EQ(s_interp_w, 640);
    EXPECT_EQ(s_interp_h, 480);
    pair(1.0f, 0);
    // Red on the left, blue on the right, up to every edge of the window; nothing green.
    struct Probe {
        int x, y, shift;
    } const probes[] = {{1, 1, 16}, {1, 46, 16}, {28, 24, 16}, {36, 24, 0}, {62, 1, 0}, {62, 46, 0}};
    for (const Probe &p : probes) {
        const u32 c = pixel(p.x, p.y);
        EXPECT_GT(channel(c, p.shift), 200) << p.x << "," << p.y;
        EXPECT_EQ(c & ~(0xFFu << p.shift), 0u) << p.x << "," << p.y;
    }
}

}  // namespace
