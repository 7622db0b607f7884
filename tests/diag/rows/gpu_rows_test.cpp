// The screenshot, VRAM, renderer and settings rows on a guest program run headless with the
// software renderer: the program fills its 320 x 240 display and draws a gouraud triangle and
// a textured sprite (guest/tests/gpu.c).
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../watch/run_line.h"
#include "content/content_test_seams.h"
#include "content/png_writer.h"
#include "gpu/display_readout.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "guest_harness/guest_harness.h"
#include "widescreen/ws_linked_list.h"
#include "support.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string shot(const char *cmd, const fs::path &path, int id = 1) {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"path\":\"" + path.string() + "\"}";
}

class GpuRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("gpu"));
        ASSERT_FALSE(exe.payload.empty());
        static guest_harness::Machine m;
        m.boot();
        m.load(exe);
        m.run();
        ASSERT_EQ(m.mailbox(1), 0x600DC0DEu);
    }
    void TearDown() override {
        png_writer_set_test_failure(0);
        gpu_write_gp1(0x03000000u);                          // display on
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));  // horizontal range of the program
        gpu_write_gp1(0x08000001u);                          // 320 wide, 15-bit
    }
    qmtest::TempDir tmp_;
};

TEST_F(GpuRows, ScreenshotFileIsTheDisplayedPicture) {
    const fs::path png = tmp_.path() / "shot.png";
    const Json r = run_json(shot("screenshot_file", png));
    ASSERT_TRUE(r["ok"].b) << run(shot("screenshot_file", png));
    EXPECT_EQ(r["path"].text, png.string());
    EXPECT_EQ(r["width"].u64(), 320u);
    EXPECT_EQ(r["height"].u64(), 240u);
    int w = 0, h = 0, comp = 0;
    stbi_uc *px = stbi_load(png.string().c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            u8 rgb[3];
            gpu_display_pixel_rgb(&d, x, y, rgb, rgb + 1, rgb + 2);
            const stbi_uc *p = px + (y * w + x) * 3;
            bad += p[0] != rgb[0] || p[1] != rgb[1] || p[2] != rgb[2];
        }
    EXPECT_EQ(bad, 0);
    // The sprite's white quadrant and the fill are where the program put them.
    EXPECT_EQ(px[(120 * w + 220) * 3], 248);
    EXPECT_EQ(px[(5 * w + 300) * 3 + 2], 96);
    stbi_image_free(px);
    EXPECT_FALSE(fs::exists(png.string() + ".tmp"));

    // Without a wide surface, screenshot is screenshot_file; the hires capture at scale 1 is the
    // 1x picture.
    const Json s = run_json(shot("screenshot", tmp_.path() / "plain.png"));
    EXPECT_EQ(s["width"].u64(), 320u);
    EXPECT_TRUE(slurp(tmp_.path() / "plain.png") == slurp(png));
    const Json hr = run_json(shot("screenshot_hires", tmp_.path() / "hr.png"));
    EXPECT_EQ(hr["scale"].u64(), 1u);
    EXPECT_EQ(hr["width"].u64(), 320u);
    EXPECT_EQ(hr["height"].u64(), 240u);
    ASSERT_TRUE(stbi_info((tmp_.path() / "hr.png").string().c_str(), &w, &h, &comp));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST_F(GpuRows, WideAndDisabledDisplays) {
    // 640 mode over a 2816-dot range: wider than any capture takes.
    gpu_write_gp1(0x06000000u | 0x200u | (0xD00u << 12));
    gpu_write_gp1(0x08000003u);
    const Json r = run_json(shot("screenshot_file", tmp_.path() / "wide.png"));
    EXPECT_EQ(r["width"].u64(), 640u);
    int w = 0, h = 0, comp = 0;
    ASSERT_TRUE(stbi_info((tmp_.path() / "wide.png").string().c_str(), &w, &h, &comp));
    EXPECT_EQ(w, 640);

    gpu_write_gp1(0x03000001u);
    for (const char *cmd : {"screenshot", "screenshot_file", "screenshot_hires"}) {
        const fs::path p = tmp_.path() / (std::string(cmd) + ".png");
        EXPECT_EQ(run(shot(cmd, p, 7)), "{\"id\":7,\"ok\":false,\"error\":\"display disabled\"}\n") << cmd;
        EXPECT_FALSE(fs::exists(p)) << cmd;
    }
}

TEST_F(GpuRows, FailedCaptureLeavesTheOlderFileAlone) {
    const fs::path old = tmp_.path() / "old.png", fresh = tmp_.path() / "fresh.png";
    std::ofstream(old) << "older picture";
    png_writer_set_test_failure(1);
    EXPECT_EQ(run(shot("screenshot_file", old)), "{\"id\":1,\"ok\":false,\"error\":\"png encode failed\"}\n");
    EXPECT_EQ(slurp(old), "older picture");
    EXPECT_EQ(run(shot("screenshot_hires", fresh)), "{\"id\":1,\"ok\":false,\"error\":\"png encode failed\"}\n");
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 1);
    png_writer_set_test_failure(0);

    // Paths holding a quote (a bare value runs to the closing brace) or a backslash: the reply
    // still parses and names the file written.
    for (const std::string name : {"a\"b.png", "c\\d.png"}) {
        const fs::path p = tmp_.path() / name;
        const std::string reply = run("{\"id\":2,\"cmd\":\"screenshot_file\",\"path\":" + p.string() + "}");
        Json j;
        ASSERT_TRUE(qmtest::json_parse(reply, &j)) << reply;
        EXPECT_EQ(j["path"].text, p.string());
        EXPECT_TRUE(fs::exists(p));
    }
}

// A screenshot that cannot be written says why: into a folder that does not exist, and (with
// the default, relative path) into a working folder removed under the running program.
TEST_F(GpuRows, AScreenshotThatCannotBeWrittenSaysWhy) {
    EXPECT_EQ(run(shot("screenshot_file", tmp_.path() / "none" / "shot.png")),
              "{\"id\":1,\"ok\":false,\"error\":\"cannot open file: No such file or directory\"}\n");
    const fs::path was = fs::current_path(), gone = tmp_.path() / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    const std::string reply = run("{\"id\":2,\"cmd\":\"screenshot_file\"}");
    fs::current_path(was);
    EXPECT_EQ(reply, "{\"id\":2,\"ok\":false,\"error\":\"cannot open file: its folder was removed\"}\n");
}

TEST_F(GpuRows, VramPeekAndInactiveGlRows) {
    const Json p = run_json("{\"id\":1,\"cmd\":\"vram_peek\",\"x\":300,\"y\":5,\"w\":2}");
    EXPECT_EQ(p["hex"].text, "30823082");  // the fill (16, 32, 96) as 15-bit 0x3082
    const Json wide = run_json("{\"id\":1,\"cmd\":\"vram_peek\",\"w\":500,\"h\":2}");
    EXPECT_EQ(wide["w"].u64(), 128u);
    EXPECT_EQ(wide["hex"].text.size(), 128u * 2 * 4);
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"dynres_check\",\"seq\":\"2,1\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"gl_vram_diff\"}"), "{\"id\":3,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n");
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"gl_fbo_peek\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
    // The GP0 and GTE rings record nothing in this build: their empty forms.
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gpu_ring_stats\"}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"capacity\":0,\"max_words\":12,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gte_ring_dump\",\"render\":5}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n");
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gte_intpl_dump\",\"offset\":-3}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n");
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gte_frame_stats\"}"), "{\"id\":4,\"ok\":true,\"emitted\":0,\"frames\":[]}\n");
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gte_latch_dump\"}"),
              "{\"id\":4,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n");
    EXPECT_EQ(run("{\"id\":3,\"cmd\":\"frame_perf\"}"),
              "{\"id\":3,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
              "yet)\"}\n");
}

TEST_F(GpuRows, ShadedQuadCapture) {
    EXPECT_EQ(run("{\"id\":1,\"cmd\":\"capture_quads\"}"), "{\"id\":1,\"ok\":true}\n");
    // A gouraud quad: colour and vertex word pairs.
    const u32 quad[] = {0x380000FFu, (10u << 16) | 20u, 0x00FF00u, (10u << 16) | 60u,
                        0xFF0000u,   (50u << 16) | 20u, 0x123456u, (50u << 16) | 60u};
    for (u32 w : quad) gpu_write_gp0(w);
    const Json q = run_json("{\"id\":2,\"cmd\":\"get_quads\"}");
    ASSERT_EQ(q["count"].u64(), 1u);
    EXPECT_EQ(q["quads"][0]["v"][2].u64(), 60u);
    EXPECT_EQ(q["quads"][0]["c"][0].text, "0x0000FF");
    EXPECT_EQ(q["quads"][0]["c"][3].text, "0x123456");
}

// The widescreen record under "ws" keeps the record's order (the host frame before the host
// generations), and the auto-UI rank reads as the record holds it: -1 when the prepass has none,
// as ws_ui_groups prints the same rank.
TEST_F(GpuRows, GpuStatePrintsTheWidescreenRecordInItsOrder) {
    const u16 saved = ws_ui_prepass_rank;
    for (const u16 rank : {u16{0xFFFF}, u16{7}}) {
        ws_ui_prepass_rank = rank;
        const std::string r = run("{\"id\":1,\"cmd\":\"gpu_state\"}");
        const size_t cur = r.find("\"cur_frame\":"), gen = r.find("\"bg2d_generations\":");
        ASSERT_NE(cur, std::string::npos) << r;
        ASSERT_NE(gen, std::string::npos) << r;
        EXPECT_LT(cur, gen) << r;
        const std::string want = rank == 0xFFFF ? "-1" : "7";
        EXPECT_NE(r.find("\"ot_rank\":" + want + ","), std::string::npos) << r;
        EXPECT_NE(run("{\"id\":2,\"cmd\":\"ws_ui_groups\"}").find("\"rank\":" + want + ","), std::string::npos);
    }
    ws_ui_prepass_rank = saved;
}

}  // namespace
