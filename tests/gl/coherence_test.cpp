// The CPU image and the GL side kept in step on a real context: round trips, packing before
// sampling, the CPU-led modes, the 24-bit movie skip and the restage after a state load.
#include <algorithm>
#include <vector>

#include "gl_fixture.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"

namespace {

using gltest::GlTest;

int count_kind(u64 from, u8 kind) {
    int n = 0;
    for (u64 i = from; i < s_coh_seq; ++i) n += s_coh_ring[i & (COH_RING_SIZE - 1)].kind == kind;
    return n;
}

// Everything drawn on the GL side is due for packing and readback.
void mark_all_drawn() {
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    s_gpu_dirty = 1;
}

// A 320 x 240 NTSC display at (0, 0), 24-bit or 15-bit: its 24-bit band is 480 x 240 pixels.
void show_24bit(bool on) {
    display_area_x = display_area_y = 0;
    hres1 = 1;
    hres2 = 0;
    h_display_x1 = 0x260;
    h_display_x2 = 0x260 + 320 * 8;
    v_display_y1 = 16;
    v_display_y2 = 256;
    vres = 0;
    video_mode = 0;
    display_depth = on ? 1 : 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
}

class Coherence : public GlTest, public ::testing::WithParamInterface<int> {};

TEST_P(Coherence, RandomImageSurvivesUploadPackAndReadback) {
    const int scale = GetParam();
    ASSERT_EQ(init(scale), 1);
    const std::vector<u16> image = gltest::random_vram(0xC0FFEEu + scale);
    std::copy(image.begin(), image.end(), vram);
    gl_renderer_flush_cpu_uploads();  // the whole VRAM queued by the context's creation

    const std::vector<u8> stencil = gltest::read_hr_stencil();
    int stencil_mismatches = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            for (int j = 0; j < scale; ++j)
                for (int i = 0; i < scale; ++i) {
                    const u8 st = stencil[static_cast<size_t>(y * scale + j) * 1024 * scale + x * scale + i];
                    stencil_mismatches += (st & 1) != (image[y * 1024 + x] >> 15);
                }
    EXPECT_EQ(stencil_mismatches, 0);

    std::fill(vram, vram + 1024 * 512, u16{0});
    mark_all_drawn();
    gl_renderer_sync_cpu();
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_FALSE(s_pack_dirty.valid);
    int mismatches = 0;
    for (int i = 0; i < 1024 * 512; ++i) mismatches += vram[i] != image[i];
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, Coherence, ::testing::Values(1, 3));

TEST_F(GlTest, ReadbackCoversOnlyTheDirtyRectangle) {
    ASSERT_EQ(init(1), 1);
    std::fill(vram, vram + 1024 * 512, u16{0x0421});
    gl_renderer_flush_cpu_uploads();
    std::fill(vram, vram + 1024 * 512, u16{0});
    const int xs[3] = {100, 110, 100}, ys[3] = {50, 50, 60};
    const u64 seq = s_coh_seq;
    mark_prim_dirty(xs, ys, 3);
    EXPECT_EQ(count_kind(seq, COH_PRIM), 1);
    EXPECT_EQ(s_present_dirty[50 / 16] & (1ull << (100 / 16)), 1ull << (100 / 16));
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[50 * 1024 + 100], 0x0421);
    EXPECT_EQ(vram[60 * 1024 + 110], 0x0421);
    EXPECT_EQ(vram[61 * 1024 + 110], 0);
    EXPECT_EQ(vram[50 * 1024 + 111], 0);
    EXPECT_EQ(count_kind(seq, COH_PACK), 1);
    EXPECT_EQ(count_kind(seq, COH_READBACK), 1);
}

TEST_F(GlTest, FourBitPagePacksWhenItsClutRowIsPending) {
    ASSERT_EQ(init(2), 1);
    gl_renderer_flush_cpu_uploads();
    s_pack_dirty = GlRect{0, 480, 255, 480, 1};
    // Page (512, 0) lies outside the pending area; its CLUT at (16, 480) inside.
    flush_pack_if_sampling(512, 0, 0, 300, 100);
    EXPECT_TRUE(s_pack_dirty.valid);
    flush_pack_if_sampling(512, 0, 0, 16, 480);
    EXPECT_FALSE(s_pack_dirty.valid);
    // A 15-bit page reads no CLUT.
    s_pack_dirty = GlRect{0, 480, 255, 480, 1};
    flush_pack_if_sampling(512, 0, 2, 16, 480);
    EXPECT_TRUE(s_pack_dirty.valid);
    // The page itself: 8-bit pages span 128 columns.
    flush_pack_if_sampling(128, 256, 1, 900, 0);
    EXPECT_FALSE(s_pack_dirty.valid);
}

TEST_F(GlTest, DualAuthoritySyncReadsNothing) {
    ASSERT_EQ(init(1), 1);
    std::fill(vram, vram + 1024 * 512, u16{0x1111});
    gl_renderer_flush_cpu_uploads();
    std::fill(vram, vram + 1024 * 512, u16{0x2222});
    EXPECT_EQ(gl_renderer_set_cpu_auth_dual(5), 1);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    const int xs[3] = {0, 20, 0}, ys[3] = {0, 0, 20};
    mark_prim_dirty(xs, ys, 3);
    EXPECT_EQ(s_gpu_dirty, 0);
    s_gpu_dirty = 1;
    const u64 seq = s_coh_seq;
    gl_renderer_sync_cpu();
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(count_kind(seq, COH_READBACK), 0);
    EXPECT_EQ(vram[5 * 1024 + 5], 0x2222);
}

TEST_F(GlTest, HdAuthorityDuringAnOpenUploadIsOnlyNoted) {
    ASSERT_EQ(init(1), 1);
    s_rth_a0_open = 1;
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_authority_pending, 1);
    EXPECT_EQ(s_hd_native_authority, 0);
    s_rth_a0_open = 0;
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_authority_pending, 0);
    EXPECT_EQ(s_hd_native_authority, 1);
    // In HD authority the CPU image leads: packing uploads it instead.
    vram[7 * 1024 + 3] = 0x4321;
    s_pack_dirty = GlRect{0, 7, 15, 7, 1};
    pack_flush();
    EXPECT_EQ(gltest::read_raw_texture()[7 * 1024 + 3], 0x4321);
}

TEST_F(GlTest, RestageDuringTwentyFourBitUploadsOnceAndSkipsAgain) {
    ASSERT_EQ(init(1), 1);
    show_24bit(true);
    std::fill(vram, vram + 1024 * 512, u16{0x0C63});
    up_add(0, 0, 10, 10);
    const u64 seq = s_coh_seq;
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(count_kind(seq, COH_UPLOAD), 1);
    const CohEntry &e = s_coh_ring[seq & (COH_RING_SIZE - 1)];
    EXPECT_EQ(e.kind, COH_UPLOAD);
    EXPECT_EQ(e.x1, 1023);
    EXPECT_EQ(e.y1, 511);
    EXPECT_EQ(s_up_nrects, 0);
    EXPECT_EQ(s_depth24_skip_up, 1);
    ASSERT_TRUE(s_d24_skip_fb.valid);
    EXPECT_EQ(s_d24_skip_fb.x0, 0);
    EXPECT_EQ(s_d24_skip_fb.x1, 479);
    EXPECT_EQ(s_d24_skip_fb.y1, 239);
    EXPECT_EQ(gltest::read_raw_texture()[300 * 1024 + 700], 0x0C63);
}

// Leaving 24-bit display: the GL side takes the last movie frame from the CPU image, and a
// later readback leaves it there.
TEST_F(GlTest, LeavingTwentyFourBitKeepsTheMovieFrame) {
    ASSERT_EQ(init(2), 1);
    std::fill(vram, vram + 1024 * 512, u16{0});
    gl_renderer_flush_cpu_uploads();
    vram[100 * 1024 + 500] = 0x5555;  // outside the band, queued before the movie
    up_add(500, 100, 500, 100);
    show_24bit(true);
    depth24_upload_policy();
    ASSERT_EQ(s_depth24_skip_up, 1);
    EXPECT_EQ(gltest::read_raw_texture()[100 * 1024 + 500], 0x5555);

    // The movie frames go straight into the CPU image and their band is withheld.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 480; ++x) vram[y * 1024 + x] = static_cast<u16>((x * 7 + y * 13) & 0x7FFF);
    depth24_mark_scanout_band();
    const int xs[3] = {600, 610, 600}, ys[3] = {300, 300, 310};
    mark_prim_dirty(xs, ys, 3);  // drawing during the movie does not make the GL side lead
    EXPECT_EQ(s_gpu_dirty, 0);

    show_24bit(false);
    depth24_upload_policy();
    EXPECT_EQ(s_depth24_skip_up, 0);
    EXPECT_FALSE(s_d24_skip_fb.valid);
    const std::vector<u16> raw_before = gltest::read_raw_texture();
    EXPECT_EQ(raw_before[10 * 1024 + 20], (20 * 7 + 10 * 13) & 0x7FFF);

    // Something drawn after the movie, then a readback of everything.
    const int xs2[3] = {700, 705, 700}, ys2[3] = {400, 400, 405};
    mark_prim_dirty(xs2, ys2, 3);
    s_cpu_dirty.valid = 0;
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    gl_renderer_sync_cpu();
    int lost = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 480; ++x) lost += vram[y * 1024 + x] != ((x * 7 + y * 13) & 0x7FFF);
    EXPECT_EQ(lost, 0);
}

}  // namespace
