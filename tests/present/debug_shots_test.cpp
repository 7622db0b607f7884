// The debug server's capture and read-back rows with the GL renderer in force at internal
// scale 2: the high-resolution capture, the VRAM comparison and the FBO peek.
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "../diag/watch/run_line.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/readback/gl_readback.h"
#include "present/presentation.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "present_fixture.h"
#include "support.h"

namespace {

using dbgtest::run;
using dbgtest::run_json;
using presenttest::PresentTest;
using qmtest::Json;

// Drives debug commands as JSON text through run and run_json and checks the replies against a
// picture drawn with known colours. One test sets up the display, draws, syncs and then compares
// the saved PNG and the two VRAM read-backs; the other presents frames and reads the timing reply.
// The renderer backend outlives a test, so the fixture puts the software one back.
class DebugShots : public PresentTest {
protected:
    // Runs after a failed ASSERT too, so the OpenGL choice cannot leak into the next test. The
    // backend is switched before the base class tears down what start set up.
    void TearDown() override {
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        PresentTest::TearDown();
    }
};

TEST_F(DebugShots, HiresCaptureDiffAndPeekOnTheGlRenderer) {
    ASSERT_TRUE(start(64, 48, 2));
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x05000000u);
    // The display ranges fix the capture's size: 0x260 to 0xC60 is 2560 units, 8 for each of 320
    // pixels, and 16 to 256 below is 240 lines, so scale 2 gives 640 x 480.
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x03000000u);
    glb_fill_rect(0, 0, 320, 240, 0x1234);
    glb_draw_flat_rect(100, 80, 40, 40, 0x03E0);
    // Must follow the drawing and precede the diff and peeks, which expect both copies of VRAM to
    // agree.
    gl_renderer_sync_cpu();

    const qmtest::TempDir tmp;
    const std::string path = (tmp.path() / "hires.png").string();
    const Json r = run_json("{\"id\":1,\"cmd\":\"screenshot_hires\",\"path\":\"" + path + "\"}");
    ASSERT_TRUE(r["ok"].b) << run("{\"id\":1,\"cmd\":\"screenshot_hires\",\"path\":\"" + path + "\"}");
    EXPECT_EQ(r["scale"].u64(), 2u);
    EXPECT_EQ(r["width"].u64(), 640u);
    EXPECT_EQ(r["height"].u64(), 480u);
    int w = 0, h = 0, comp = 0;
    // Asking for 3 channels makes the index (y * 640 + x) * 3 + 1 the green byte. The square
    // covers 200 to 279 by 160 to 239 here, so (240, 200) lies inside it.
    unsigned char *px = stbi_load(path.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // The green square at twice its size, the fill around it.
    EXPECT_GT(px[(200 * 640 + 240) * 3 + 1], 200);
    // The fill 0x1234 has 17 of 31 in its green bits, well under 200 once widened to a byte.
    EXPECT_LT(px[(20 * 640 + 20) * 3 + 1], 200);
    stbi_image_free(px);

    const Json d = run_json("{\"id\":2,\"cmd\":\"gl_vram_diff\"}");
    ASSERT_TRUE(d["ok"].b);
    EXPECT_EQ(d["mismatches"].u64(), 0u);
    // An empty box: the minimum stays past the last column and row, the maximum at -1.
    EXPECT_EQ(run("{\"id\":2,\"cmd\":\"gl_vram_diff\"}").find("\"bbox\":[1024,512,-1,-1]") != std::string::npos, true);
    EXPECT_TRUE(d["samples_xy_fbo_cpu"].items.empty());

    // Straddles the square's corner at (100, 80), so both colours must turn up in the hex.
    const char *rect = ",\"x\":96,\"y\":78,\"w\":10,\"h\":4}";
    const Json fbo = run_json(std::string("{\"id\":3,\"cmd\":\"gl_fbo_peek\"") + rect);
    const Json cpu = run_json(std::string("{\"id\":3,\"cmd\":\"vram_peek\"") + rect);
    ASSERT_TRUE(fbo["ok"].b);
    EXPECT_EQ(fbo["hex"].text, cpu["hex"].text);
    EXPECT_NE(fbo["hex"].text.find("03e0"), std::string::npos);
    EXPECT_NE(fbo["hex"].text.find("1234"), std::string::npos);

    // No frame was presented yet: nothing timed.
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"frame_perf\"}"),
              "{\"id\":4,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
              "yet)\"}\n");
}

TEST_F(DebugShots, FramePerfCountsThePresentedFrames) {
    ASSERT_TRUE(start(64, 48, 1));
    EXPECT_FALSE(run_json("{\"id\":1,\"cmd\":\"frame_perf\"}")["ok"].b);
    // Frames with drawing between their presents; the first only starts the measurement.
    for (int i = 0; i < 6; ++i) {
        // A new colour each time, so successive frames differ.
        glb_fill_rect(0, 0, 320, 240, static_cast<u16>(0x1000 + i));
        glb_draw_flat_rect(10 * i, 20, 30, 30, 0x03E0);
        presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    }
    glFinish();
    const Json p = run_json("{\"id\":2,\"cmd\":\"frame_perf\"}");
    ASSERT_TRUE(p["ok"].b) << run("{\"id\":2,\"cmd\":\"frame_perf\"}");
    EXPECT_GE(p["samples"].u64(), 1u);
    // Six presents leave at most five measured intervals.
    EXPECT_LE(p["samples"].u64(), 5u);
    EXPECT_EQ(p["frames_4_3"].u64(), p["samples"].u64());
    EXPECT_EQ(p["wide_frames"].u64(), 0u);
    EXPECT_GT(p["all"]["prims_avg"].num(), 0.0);
    // Compares names and order, so an added, dropped or moved key fails.
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"id", "ok", "samples", "wide_frames", "frames_4_3", "tex_frac", "ws_ablate",
                                                  "batch_diag", "all", "wide_16_9", "a4_3"}));
}

}  // namespace
