// The swap's on-screen display and present shots: single shots equal the window as
// swapped, bursts write one file per swap, and a shot asked for a generated frame waits for one.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/content_test_seams.h"
#include "present/present_test_seams.h"
#include "present_fixture.h"
#include "support.h"
#include "headless_tool.h"
#include "content/png_writer.h"
#include "framegen/fg_state.h"
#include "present/present_host_hooks.h"
#include "host/present_shot.h"
#include "present/presentation.h"
#include "present/present_swap.h"

namespace {

namespace fs = std::filesystem;
using presenttest::capture_stdout;
using presenttest::fill_vram;
using presenttest::PresentTest;
using presenttest::set_env;

// A 40 x 20 OSD image: left half white, right half blue (bytes B, G, R, A).
std::vector<u32> s_osd_px;
std::vector<u32> s_volume_px;

int stub_osd(const u32 **pixels, int *w, int *h) {
    *pixels = s_osd_px.data();
    *w = 40;
    *h = 20;
    return 1;
}
int stub_volume(const u32 **pixels, int *w, int *h) {
    if (s_volume_px.empty()) return 0;
    *pixels = s_volume_px.data();
    *w = 40;
    *h = 10;
    return 1;
}
const PresentOsdSource k_stub = {stub_osd, stub_volume, nullptr, nullptr};
// An open save-state menu: a 64 x 48 opaque green image the swap stretches over the window.
std::vector<u32> s_menu_px(64 * 48, 0xFF00FF00u);
int stub_menu(const u32 **pixels, int *w, int *h) {
    *pixels = s_menu_px.data();
    *w = 64;
    *h = 48;
    return 1;
}
const PresentOsdSource k_stub_menu = {stub_osd, stub_volume, stub_menu, nullptr};

class Shots : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        s_osd_px.assign(40 * 20, 0);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) s_osd_px[static_cast<size_t>(y) * 40 + x] = x < 20 ? 0xFFFFFFFFu : 0xFF0000FFu;
        s_volume_px.clear();
        char tmpl[] = "/tmp/qm_present_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
        s_fg_on = 0;
        s_fg_presenting = 0;
        PresentTest::TearDown();
    }
    void present_once() {
        capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    }
    // The window read back as top-down rows (as a PNG holds them).
    qmtest::Picture window_top_down() const {
        qmtest::Picture pic;
        pic.w = width_;
        pic.h = height_;
        const std::vector<u8> rgb = read_window();
        pic.rgb.resize(rgb.size());
        const size_t row = static_cast<size_t>(width_) * 3;
        for (int r = 0; r < height_; ++r)
            std::copy(rgb.begin() + row * (height_ - 1 - r), rgb.begin() + row * (height_ - r), pic.rgb.begin() + row * r);
        return pic;
    }
    fs::path dir_;
};

TEST_F(Shots, ASingleShotEqualsTheSwappedWindowWithTheOsdAtItsScale) {
    struct Case {
        int w, h;
        int scale, margin;
    };
    for (const Case c : {Case{640, 480, 1, 8}, Case{1920, 1440, 3, 24}}) {
        TearDown();
        SetUp();
        ASSERT_TRUE(start(c.w, c.h));
        present_osd_use(&k_stub);
        fill_vram(0, 0, 320, 240, 0x03E0);
        const fs::path path = dir_ / "shot.png";
        const unsigned seq = present_shot_seq();
        ASSERT_EQ(present_shot_request(path.c_str()), 1);
        present_once();
        ASSERT_EQ(present_shot_seq(), seq + 1);
        EXPECT_EQ(present_shot_ok(), 1u);
        const qmtest::Picture png = qmtest::read_png(path);
        const qmtest::Picture win = window_top_down();
        ASSERT_EQ(png.w, c.w);
        ASSERT_EQ(png.h, c.h);
        EXPECT_TRUE(png.rgb == win.rgb);
        const int m = c.margin, n = c.scale;
        EXPECT_EQ(png.rgb_at(m, m), 0xFFFFFFu);
        EXPECT_EQ(png.rgb_at(m + 20 * n, m), 0x0000FFu);
        EXPECT_EQ(png.rgb_at(m + 40 * n - 1, m + 20 * n - 1), 0x0000FFu);
        EXPECT_NE(png.rgb_at(m + 40 * n, m), 0x0000FFu);
        EXPECT_NE(png.rgb_at(m - 1, m), 0xFFFFFFu);
        EXPECT_EQ(png.rgb_at(m, m + 20 * n), 0x00F800u);  // the picture below the image
    }
}

// Two requests before a present: the later one is taken, once, and its path is cut to 511
// bytes, so the file lands where those bytes name it.
TEST_F(Shots, TheLaterOfTwoRequestsIsTakenWithItsPathCutAt511Bytes) {
    ASSERT_TRUE(start(640, 480));
    fill_vram(0, 0, 320, 240, 0x03E0);
    const fs::path first = dir_ / "first.png";
    const fs::path cut = qmtest::path_of_length(dir_, 511, ".png");
    const std::string second = cut.string() + ".and-the-rest.png";
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(first.c_str()), 1);
    ASSERT_EQ(present_shot_request(second.c_str()), 1);
    present_once();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    const qmtest::Picture png = qmtest::read_png(cut);
    ASSERT_EQ(png.w, 640);
    EXPECT_EQ(png.rgb_at(320, 240), 0x00F800u);
    present_once();
    EXPECT_EQ(present_shot_seq(), seq + 1);  // nothing left to take
}

// A shot that cannot be written reports the failure and leaves the picture already at its
// path as it was, with no temporary file beside it (as every other capture).
TEST_F(Shots, AShotThatCannotBeWrittenLeavesTheOlderPictureAsItWas) {
    ASSERT_TRUE(start(32, 24));
    const fs::path path = dir_ / "shot.png";
    std::ofstream(path, std::ios::binary) << "older picture";
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    png_writer_set_test_failure(1);
    gl_renderer_present_blank();
    png_writer_set_test_failure(0);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0u);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older picture");
    EXPECT_FALSE(fs::exists(dir_ / "shot.png.tmp"));
}

TEST_F(Shots, TheVolumeImageSitsAtTheRightEdgeLessTheMargin) {
    ASSERT_TRUE(start(100, 80));
    s_volume_px.assign(40 * 10, 0xFFFF0000u);  // red
    present_osd_use(&k_stub);
    present_once();
    const qmtest::Picture win = window_top_down();
    const int y = (80 - 10) / 2;
    EXPECT_NE(win.rgb_at(51, y), 0xFF0000u);
    EXPECT_EQ(win.rgb_at(52, y), 0xFF0000u);
    EXPECT_EQ(win.rgb_at(91, y + 9), 0xFF0000u);
    EXPECT_NE(win.rgb_at(92, y), 0xFF0000u);
}

// The menu covers the window; a notice the menu gives ("Slot 4 is empty") and the volume bar
// are drawn over it, where the player looks: the toast where the host places it over the menu
// (in the corner while no host answers), the row it is given for the window's height and the
// toast's drawn height.
TEST_F(Shots, TheToastAndTheVolumeBarAreDrawnOverTheSaveStateMenu) {
    static int s_asked[4];
    static const PresentHostHooks k_place = {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, [](int out_h, int drawn_h, int margin, int menu) {
            s_asked[0] = out_h, s_asked[1] = drawn_h, s_asked[2] = margin, s_asked[3] = menu;
            return menu ? 300 : margin;
        }};
    for (const bool placed : {false, true}) {
        SCOPED_TRACE(placed ? "host places the toast" : "no host");
        TearDown();
        SetUp();
        ASSERT_TRUE(start(640, 480));
        present_set_host_hooks(placed ? &k_place : nullptr);
        s_volume_px.assign(40 * 10, 0xFFFF0000u);  // red
        present_osd_use(&k_stub_menu);
        present_once();
        present_set_host_hooks(nullptr);
        const qmtest::Picture win = window_top_down();
        const int y = placed ? 300 : 8;
        EXPECT_EQ(win.rgb_at(8, y), 0xFFFFFFu);       // the toast's white half
        EXPECT_EQ(win.rgb_at(8 + 20, y), 0x0000FFu);  // and its blue half
        EXPECT_EQ(win.rgb_at(8, y + 19), 0xFFFFFFu);
        EXPECT_EQ(win.rgb_at(8, y + 20), 0x00FF00u);
        EXPECT_EQ(win.rgb_at(640 - 8 - 1, 240), 0xFF0000u);  // the volume bar at the right edge
        EXPECT_EQ(win.rgb_at(320, 400), 0x00FF00u);          // the menu everywhere else
        EXPECT_EQ(win.rgb_at(8 + 40, y), 0x00FF00u);
        if (placed) {
            EXPECT_EQ(win.rgb_at(8, 8), 0x00FF00u);
            EXPECT_EQ((std::vector<int>(s_asked, s_asked + 4)), (std::vector<int>{480, 20, 8, 1}));
        }
    }
}

TEST_F(Shots, ABurstWritesOneFilePerSwapAtItsLastSwap) {
    set_env("PSX_PRESENT_SHOT_BURST", "3");
    ASSERT_TRUE(start(32, 24));
    s_fg_flips = 17;
    const fs::path base = dir_ / "shot";
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(base.c_str()), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(present_shot_seq(), seq) << i;
        fill_vram(0, 0, 320, 240, static_cast<u16>(0x001F << (5 * i)));  // red, green, blue
        present_once();
    }
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    const u32 expect[3] = {0xF80000, 0x00F800, 0x0000F8};
    for (int m = 0; m < 3; ++m) {
        const fs::path f = dir_ / ("shot_0" + std::to_string(m) + "_r_f17.png");
        const qmtest::Picture pic = qmtest::read_png(f);
        ASSERT_EQ(pic.w, 32) << f;
        EXPECT_EQ(pic.rgb_at(16, 12), expect[m]) << f;
    }
    s_fg_flips = 0;
}

TEST_F(Shots, ALongBurstStopsAt240Frames) {
    set_env("PSX_PRESENT_SHOT_BURST", "300");
    ASSERT_TRUE(start(8, 8));
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request((dir_ / "b").c_str()), 1);
    for (int i = 0; i < 239; ++i) gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq);
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    EXPECT_TRUE(fs::exists(dir_ / "b_239_r_f0.png"));
    EXPECT_FALSE(fs::exists(dir_ / "b_240_r_f0.png"));
}

// The burst switch's leading decimal integer: text before the digits (a blank among it), or a
// number that is not decimal, gives no burst and a single shot at the path itself.
TEST_F(Shots, TheBurstCountIsTheSwitchsLeadingDecimalInteger) {
    ASSERT_TRUE(start(8, 8));
    const struct {
        const char *env;
        int frames;  // 0: a single shot
    } cases[] = {{"3", 3}, {"2 frames", 2}, {"2.9", 2}, {"2e1", 2}, {"+2", 2}, {" 3", 0}, {"\t3", 0},
                 {"x3", 0}, {"0x3", 0}, {"-3", 0}, {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.env + "\"");
        present_shot_switches_reset();
        set_env("PSX_PRESENT_SHOT_BURST", c.env);
        const fs::path base = dir_ / ("b" + std::to_string(&c - cases));
        const unsigned seq = present_shot_seq();
        ASSERT_EQ(present_shot_request(base.c_str()), 1);
        int swaps = 0;
        while (present_shot_seq() == seq && swaps < 10) {
            gl_renderer_present_blank();
            ++swaps;
        }
        EXPECT_EQ(present_shot_ok(), 1u);
        EXPECT_EQ(swaps, c.frames == 0 ? 1 : c.frames);
        EXPECT_EQ(fs::exists(base), c.frames == 0);
        for (int m = 0; m < c.frames; ++m) {
            char name[32];
            std::snprintf(name, sizeof name, "_%02d_r_f0.png", m);
            EXPECT_TRUE(fs::exists(base.string() + name)) << m;
        }
    }
}

TEST_F(Shots, AResizeEndsABurstAsAFailure) {
    set_env("PSX_PRESENT_SHOT_BURST", "3");
    ASSERT_TRUE(start(32, 24));
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request((dir_ / "r").c_str()), 1);
    gl_renderer_present_blank();
    presenttest::report_drawable_size(16, 24);
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "r_00_r_f0.png"));  // the captured frame is still written
}

// A single shot asked for a generated frame is taken only at the swap of a generated frame: real
// frames leave the request waiting (without frame generation it is never taken), and a
// generated frame takes it.
TEST_F(Shots, AGeneratedFrameShotWaitsForAGeneratedFrame) {
    set_env("PSX_PRESENT_SHOT_GENERATED", "1");
    ASSERT_TRUE(start(32, 24));
    const unsigned seq = present_shot_seq();
    ASSERT_EQ(present_shot_request((dir_ / "g.png").c_str()), 1);
    for (int fg_on : {0, 1}) {
        s_fg_on = static_cast<u8>(fg_on);
        for (int i = 0; i < 300; ++i) gl_renderer_present_blank();
        EXPECT_EQ(present_shot_seq(), seq) << "frame generation " << fg_on;
        EXPECT_FALSE(fs::exists(dir_ / "g.png")) << "frame generation " << fg_on;
    }
    s_fg_presenting = 1;
    gl_renderer_present_blank();
    s_fg_presenting = 0;
    s_fg_on = 0;
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    EXPECT_TRUE(fs::exists(dir_ / "g.png"));
}

}  // namespace
