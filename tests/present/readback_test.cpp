// VRAM readbacks and coherence diagnostics on a real context.
#include <vector>

#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"

namespace {

using presenttest::PresentTest;

class Readback : public PresentTest {
protected:
    // A few drawn primitives, with the CPU image brought up to date.
    void draw_fixture() {
        glb_fill_rect(0, 0, 320, 240, 0x1234);
        glb_draw_flat_triangle(10, 10, 200, 30, 40, 180, 0x7C00);
        glb_draw_flat_rect(250, 100, 40, 40, 0x03E0);
        // The diff test relies on this: without it the drawn pixels would count as differences
        // between the GL side and the CPU image.
        gl_renderer_sync_cpu();
    }
};

// The diff answers one more than the number of samples it wrote: 1, 2 and 4 for none, one and
// three. The box is left, top, right, bottom with inclusive edges, and with no difference it stays
// inverted at 1024, 512, -1, -1.
TEST_F(Readback, TheVramDiffCountsBoxesAndSamplesDifferences) {
    ASSERT_TRUE(start(64, 48));
    draw_fixture();
    u32 count = 99;
    s32 box[4] = {};
    s32 pos[16] = {};
    u16 val[16] = {};
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, val), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::vector<s32>(box, box + 4), (std::vector<s32>{1024, 512, -1, -1}));

    vram[100 * 1024 + 700] ^= 0x0421;  // the CPU image only
    // The same mask applied again undoes the flip, giving the value the GL side still holds. Each
    // sample pair in val is the GL value, then the CPU value.
    const u16 gl_value = vram[100 * 1024 + 700] ^ 0x0421;
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, val), 2);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::vector<s32>(box, box + 4), (std::vector<s32>{700, 100, 700, 100}));
    EXPECT_EQ(pos[0], 700);
    EXPECT_EQ(pos[1], 100);
    EXPECT_EQ(val[0], gl_value);
    EXPECT_EQ(val[1], vram[100 * 1024 + 700]);
    vram[100 * 1024 + 700] = gl_value;

    // 2,000 differing pixels on rows 300 and 301: samples are the 1st, 978th and 1955th.
    for (int i = 0; i < 2000; ++i) vram[300 * 1024 + i] ^= 0x0001;
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, pos, val), 4);
    EXPECT_EQ(count, 2000u);
    // Offsets from the start of row 300, 977 apart. Offset 1954 wraps to x 930 on row 301.
    const int expect[3] = {0, 977, 1954};
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(pos[s * 2], expect[s] % 1024) << s;
        EXPECT_EQ(pos[s * 2 + 1], 300 + expect[s] / 1024) << s;
    }
}

TEST_F(Readback, TheCoherenceRingKeepsTheLast65536Entries) {
    ASSERT_TRUE(start(64, 48));
    draw_fixture();
    const u64 total = gl_renderer_coh_total();
    ASSERT_GT(total, 0u);
    CohEntry e{};
    EXPECT_EQ(gl_renderer_coh_get(total - 1, &e), 1);
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
    const u64 saved = s_coh_seq;
    // Moving the counter stands in for logging 100,000 entries. The ring then answers for 34464 to
    // 99999, which is 65,536 entries, and refuses 34463.
    s_coh_seq = 100000;
    EXPECT_EQ(gl_renderer_coh_get(99999 - 65535, &e), 1);  // behind the newest (99999)
    EXPECT_EQ(gl_renderer_coh_get(99999 - 65536, &e), 0);
    s_coh_seq = saved;
}

TEST_F(Readback, DisplayReadsAtTheOutputScaleAndTheirRefusals) {
    ASSERT_TRUE(start(64, 48, 4));
    ASSERT_EQ(s_out_scale, 4);
    glb_fill_rect(0, 0, 320, 240, 0x001F);
    std::vector<u32> px(1228800, 0);
    u32 w = 0;
    s32 h = 0;
    // At scale 4 the picture is 1280 x 960 = 1,228,800 pixels; a buffer one pixel short is refused
    // outright, not partly filled.
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), 1228799, &w, &h), 0);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), 1228800, &w, &h), 1228800);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 960);
    // Red sits in the low five bits of a VRAM word: 31 shifted left by 3 is 0xF8, under an opaque
    // alpha byte.
    EXPECT_EQ(px[0], 0xFFF80000u);
    EXPECT_EQ(px[1228799], 0xFFF80000u);
    // 800 + 320 passes the 1024-pixel VRAM width, and the read is refused, not wrapped. The peeks
    // below test the exact edge: 1000 + 25 fails, 1000 + 24 fits.
    EXPECT_EQ(gl_renderer_read_display_hires(800, 0, 320, 240, px.data(), 1228800, &w, &h), 0);
    u16 peek[32] = {};
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 24, 1, peek), 1);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 2, 1, peek), 1);
    EXPECT_EQ(peek[0], 0x001F);
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(3), 3);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 3);
    gl_renderer_set_ws_ablate(0);
}

TEST_F(Readback, ACaptureWithAnOddPitchFallsBackToTheSoftwareRender) {
    ASSERT_TRUE(start(64, 48));
    glb_draw_flat_triangle(0, 0, 16, 0, 0, 16, 0x7C00);
    ASSERT_EQ(s_gpu_dirty, 1);
    std::vector<u32> px(16 * 16 * 2, 0);
    // The pitch is in bytes and the answer in pixels, 16 x 16 = 256. A pitch of 66 is no whole
    // number of 4-byte pixels and takes the software path; 60 is shorter than a 64-byte row and is
    // refused.
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 16 * 4, 0, 0, 16, 16), 256);
    EXPECT_EQ(s_gpu_dirty, 1);  // read from the GL side
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 16 * 4 + 2, 0, 0, 16, 16), 256);
    EXPECT_EQ(s_gpu_dirty, 0);  // the CPU image was brought up to date for the software render
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 16 * 4 - 4, 0, 0, 16, 16), 0);
}

}  // namespace
