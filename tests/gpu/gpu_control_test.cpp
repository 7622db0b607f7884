// The GPU's control side: GP1 commands, GPUSTAT with its poll switch, the display geometry
// and the vertical blank with the deferred present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time/scheduled_events.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_display.h"
#include "gpu_control_doubles.h"
#include "gpu_test_util.h"
#include "support.h"

namespace {

using namespace gputest;
using Texts = std::vector<std::string>;

u32 gp1(u32 cmd, u32 param = 0) { return cmd << 24 | (param & 0xFFFFFFu); }
u32 hrange(u32 x1, u32 x2) { return gp1(0x06, x1 | x2 << 12); }
u32 vrange(u32 y1, u32 y2) { return gp1(0x07, y1 | y2 << 10); }
void send_gp1(std::initializer_list<u32> words) {
    for (u32 w : words) gpu_write_gp1(w);
}

class GpuControl : public RecordingGpu {
protected:
    void SetUp() override {
        RecordingGpu::SetUp();
        ctl::reset();
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gpu_vblank_clear_deferred_present();
        ctl::reset();
        RecordingGpu::TearDown();
    }
};

struct GeometryCase {
    const char *name;
    std::vector<u32> gp1_words;
    GpuDisplayInfo want;
    bool pal;
};

TEST_F(GpuControl, DisplayGeometryFromTheDotClockTables) {
    const u32 area = gp1(0x05, 0);
    const std::vector<GeometryCase> cases = {
        {"ntsc 320x240", {area, hrange(0x260, 0xC60), vrange(16, 256), gp1(0x08, 1)}, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}, false},
        {"hres2, empty range", {hrange(0, 0), vrange(16, 256), gp1(0x08, 0x40)}, {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}, false},
        {"pal, empty range", {hrange(0x260, 0xC60), vrange(0, 0), gp1(0x08, 0x09)}, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}, true},
        {"range below a step gives 4", {hrange(0x200, 0x202), vrange(16, 256), gp1(0x08, 1)}, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}, false},
        {"640 wide, capped", {hrange(0, 0xFFF), vrange(16, 256), gp1(0x08, 3)}, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}, false},
        {"clipped range is off centre", {hrange(0x260, 0xC60), vrange(24, 264), gp1(0x08, 1)}, {0, 0, 320, 232, 232, 0, 0, 4, 0, 1}, false},
        {"interlaced doubles", {hrange(0x260, 0xC60), vrange(16, 256), gp1(0x08, 0x25)}, {0, 0, 320, 480, 480, 0, 0, 0, 0, 1}, false},
        {"24-bit frame, top and crop",
         {gp1(0x05, 100 | 200 << 10), gp1(0x03, 0), hrange(0x260, 0xC60), vrange(10, 250), gp1(0x08, 0x11)},
         {100, 200, 320, 234, 240, 0, 6, -3, 1, 0}, false},
        {"24-bit pal starts below the top", {hrange(0x260, 0xC60), vrange(40, 308), gp1(0x08, 0x19)}, {0, 0, 320, 268, 288, 20, 0, 11, 1, 1}, true},
    };
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_reset_state(0);
        for (u32 w : c.gp1_words) gpu_write_gp1(w);
        GpuDisplayInfo d{};
        EXPECT_EQ(gpu_get_display_info(&d), c.want.frame_height);
        EXPECT_EQ(d.display_x, c.want.display_x);
        EXPECT_EQ(d.display_y, c.want.display_y);
        EXPECT_EQ(d.width, c.want.width);
        EXPECT_EQ(d.height, c.want.height);
        EXPECT_EQ(d.frame_height, c.want.frame_height);
        EXPECT_EQ(d.top, c.want.top);
        EXPECT_EQ(d.crop, c.want.crop);
        EXPECT_EQ(d.screen_offset_y, c.want.screen_offset_y);
        EXPECT_EQ(d.depth24, c.want.depth24);
        EXPECT_EQ(d.disabled, c.want.disabled);
        // GP1(08h) switches the video timing at once.
        EXPECT_EQ(psx_video_timing_is_pal(), c.pal ? 1 : 0);
    }
    gpu_reset_state(0);
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
}

TEST_F(GpuControl, RegisterReadBackThroughGpuread) {
    gp0({0xE2000000u | 0x12345u, 0xE3000000u | (5 | 7 << 10), 0xE4000000u | (300 | 200 << 10),
         0xE5000000u | (0x7FFu & static_cast<u32>(-3)) | (0x7FFu & 9u) << 11});
    struct Row {
        u32 sub;
        u32 want;
    };
    const Row rows[] = {
        {2, 0x12345u}, {3, 7u << 10 | 5u}, {4, 200u << 10 | 300u}, {5, 0x7FDu | 9u << 11},
        {7, 2},        {6, 2},             {8, 0},                 {0, 0},
        {7, 2},        {1, 2},             {9, 2},                 {15, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sub);
        gpu_write_gp1(gp1(0x10, r.sub));
        EXPECT_EQ(gpu_read_gpuread(), r.want);
    }
    // 10h-1Fh all read back; the upper parameter bits do not matter.
    gpu_write_gp1(gp1(0x1F, 0xABC003));
    EXPECT_EQ(gpu_read_gpuread(), 7u << 10 | 5u);
}

TEST_F(GpuControl, ResetCommandsAndTheSixBitCommandField) {
    qmgpu::offer_opengl(qmgpu::recording_backend(false, true));
    select_backend(GPU_RENDERER_OPENGL);
    gpu_reset_state(0);
    qmgpu::g_log.clear();

    // An upload cut short by 0x41000000 (= 01h) is closed at the renderer, not committed.
    gp0({0xA0000000u, 0x00000000u, 0x00020002u, 0x11112222u});
    ASSERT_EQ(gp0_state, GP0_STATE_CPU_TO_VRAM);
    gpu_write_gp1(0x41000000u);
    EXPECT_EQ(gp0_state, GP0_STATE_IDLE);
    EXPECT_EQ(vram_write_remaining, 0);
    EXPECT_EQ(calls_starting("vram_upload_open"), (Texts{"vram_upload_open(1)", "vram_upload_open(0)"}));
    EXPECT_TRUE(calls_starting("vram_transfer_in").empty());
    // The next word is a command again.
    gp0({0xE1000005u});
    EXPECT_EQ(texpage_x, 5u);

    // A half-collected command is dropped too; 01h outside an upload does not touch the renderer.
    qmgpu::g_log.clear();
    gp0({0x20FF0000u, vertex(0, 0)});
    gpu_write_gp1(gp1(0x01));
    EXPECT_EQ(gp0_state, GP0_STATE_IDLE);
    EXPECT_EQ(gp0_words_collected, 0);
    EXPECT_EQ(gp0_words_needed, 0);
    EXPECT_TRUE(qmgpu::g_log.empty());

    // 00h (also as 0xC0000000) resets registers but keeps VRAM; the split-screen trace
    // forgets its marks, its ages and the display size they were taken at.
    pixel(3, 3) = 0x1234;
    gp0({0xE1000005u});
    split_trace_this = GpuSplitTrace{1, 1, 320, 240};
    split_recent_left_age = split_recent_right_age = 2;
    split_recent_display_w = 320;
    split_recent_display_h = 240;
    gpu_write_gp1(0xC0000000u);
    EXPECT_EQ(texpage_x, 0u);
    EXPECT_EQ(display_disabled, 1u);
    EXPECT_EQ(pixel(3, 3), 0x1234);
    EXPECT_EQ(split_trace_this.left + split_trace_this.right + split_trace_this.display_w + split_trace_this.display_h, 0);
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_w, 0);
    EXPECT_EQ(split_recent_display_h, 0);

    // 02h clears the interrupt flag; 04h sets the DMA direction.
    irq1_flag = 1;
    send_gp1({gp1(0x02), gp1(0x04, 0xFFFFFE)});
    EXPECT_EQ(irq1_flag, 0u);
    EXPECT_EQ(dma_direction, 2u);
}

TEST_F(GpuControl, KnownFramebufferBases) {
    ws_fb_n = 0;
    const u32 xs[] = {0, 320, 320, 640, 0, 100, 960};
    for (u32 x : xs) gpu_write_gp1(gp1(0x05, x | 17u << 10));
    EXPECT_EQ(display_area_y, 17u);
    ASSERT_EQ(ws_fb_n, 4);
    // 0 and 320 came first; the fifth distinct x (960) dropped the oldest (0).
    EXPECT_EQ((std::vector<s32>(ws_fb_base, ws_fb_base + 4)), (std::vector<s32>{320, 640, 100, 960}));
    // The bases survive a reset.
    gpu_write_gp1(gp1(0x00));
    EXPECT_EQ(ws_fb_n, 4);
    ws_fb_n = 0;
}

TEST(GpuControlDeath, UnknownGp1CommandsHalt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(gpu_write_gp1(0x09000000u), testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)");
    EXPECT_EXIT(gpu_write_gp1(0xE0123456u), testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x20 \\(word 0xE0123456\\)");
}

TEST_F(GpuControl, GpustatBits) {
    struct Row {
        const char *name;
        std::vector<u32> gp0_words, gp1_words;
        u32 want;
    };
    constexpr u32 kBase = 1u << 23 | 1u << 26 | 1u << 28;  // display off, both ready bits
    const std::vector<Row> rows = {
        {"reset", {}, {}, kBase},
        {"texture page x", {0xE100000Fu}, {}, kBase | 0xFu},
        {"texture page y", {0xE1000010u}, {}, kBase | 1u << 4},
        {"semi-transparency", {0xE1000060u}, {}, kBase | 3u << 5},
        {"texture colours", {0xE1000100u}, {}, kBase | 2u << 7},
        {"dither", {0xE1000200u}, {}, kBase | 1u << 9},
        {"draw to display", {0xE1000400u}, {}, kBase | 1u << 10},
        {"texture disable", {0xE1000800u}, {}, kBase | 1u << 15},
        {"set mask", {0xE6000001u}, {}, kBase | 1u << 11},
        {"check mask", {0xE6000002u}, {}, kBase | 1u << 12},
        {"reverse", {}, {gp1(0x08, 0x80)}, kBase | 1u << 14},
        {"hres2", {}, {gp1(0x08, 0x40)}, kBase | 1u << 16},
        {"hres1", {}, {gp1(0x08, 0x03)}, kBase | 3u << 17},
        {"vres", {}, {gp1(0x08, 0x04)}, kBase | 1u << 19},
        {"pal", {}, {gp1(0x08, 0x08)}, kBase | 1u << 20},
        {"24-bit", {}, {gp1(0x08, 0x10)}, kBase | 1u << 21},
        {"interlace", {}, {gp1(0x08, 0x20)}, kBase | 1u << 22},
        {"display on", {}, {gp1(0x03, 0)}, kBase & ~(1u << 23)},
        {"display off again", {}, {gp1(0x03, 0), gp1(0x03, 1)}, kBase},
        {"dma 1", {}, {gp1(0x04, 1)}, kBase | 1u << 25 | 1u << 29},
        {"dma 2", {}, {gp1(0x04, 2)}, kBase | 1u << 25 | 2u << 29},
        {"dma 3", {}, {gp1(0x04, 3)}, kBase | 1u << 25 | 3u << 29},
        {"vram read ready", {0xC0000000u, 0, 0x00010001u}, {}, kBase | 1u << 27},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        gpu_reset_state(0);
        for (u32 w : r.gp0_words) gpu_write_gp0(w);
        for (u32 w : r.gp1_words) gpu_write_gp1(w);
        EXPECT_EQ(gpu_read_gpustat(), r.want);
    }
    gpu_reset_state(0);
    irq1_flag = 1;
    EXPECT_EQ(gpu_read_gpustat(), kBase | 1u << 24);
}

void logging_callback() { ctl::g_log.emplace_back("callback"); }

TEST_F(GpuControl, VblankOrderFieldAndStatistics) {
    gpu_vblank_tick();  // a fresh frame: the statistics survive resets
    gpu_set_vblank_callback(logging_callback);
    gpu_write_gp1(gp1(0x08, 0x20));  // interlaced
    for (int i = 0; i < 5; ++i) gpu_read_gpustat();
    ASSERT_EQ(gpustat_poll_count, 5u);
    gp0({0xE5000000u | 7u << 11, 0xE5000000u | (0x7FFu & static_cast<u32>(-2)) << 11});
    split_trace_this = GpuSplitTrace{1, 0, 320, 240};
    ctl::g_log.clear();

    const u32 before = gpu_read_gpustat();
    gpustat_poll_count = 5;
    gpu_vblank_tick();
    EXPECT_EQ(ctl::g_log, (Texts{"mod_tick", "irq(0,0)", "callback"}));
    EXPECT_EQ(gpustat_poll_count, 0u);
    const u32 after = gpu_read_gpustat();
    EXPECT_NE(after >> 31, before >> 31);
    // Interlaced: the field is the inverse of the new line flag.
    EXPECT_EQ((after >> 13) & 1u, ((after >> 31) & 1u) ^ 1u);

    // The frame's draw-offset statistics became the last ones and were reopened.
    EXPECT_EQ(g_doff_min_last, -2);
    EXPECT_EQ(g_doff_max_last, 7);
    EXPECT_EQ(g_doff_cnt_last, 2u);
    EXPECT_EQ(g_doff_cnt_this, 0u);
    // A new display size restarts both split ages; the marked half is 0 frames old.
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_w, 320);

    // A frame without offsets or marks keeps the last statistics and ages the half.
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2u);
    EXPECT_EQ(split_recent_left_age, 1);
    EXPECT_EQ(gpu_read_gpustat() >> 31, before >> 31);

    // Without a callback the vblank is a pure interrupt.
    gpu_set_vblank_callback(nullptr);
    ctl::g_log.clear();
    gpu_vblank_tick();
    EXPECT_EQ(ctl::g_log, (Texts{"mod_tick", "irq(0,0)"}));
}

int s_present_calls = 0;
int s_rearm = 0;
void present_callback() {
    ++s_present_calls;
    gpu_vblank_flush_present();  // reaching a check point inside the present must not re-enter
    if (s_rearm > 0) {
        --s_rearm;
        gpu_vblank_arm_deferred_present();
    }
}

TEST_F(GpuControl, DeferredPresentRunsPendingPresentsOnce) {
    gpu_set_vblank_callback(present_callback);
    s_present_calls = 0;
    s_rearm = 1;
    gpu_vblank_flush_present();  // nothing pending
    EXPECT_EQ(s_present_calls, 0);

    gpu_vblank_arm_deferred_present();
    gpu_vblank_arm_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    // The callback re-armed once from inside: it ran again, and never recursively.
    EXPECT_EQ(s_present_calls, 2);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);

    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_present_calls, 2);

    // Without netplay the vblank presents directly and leaves nothing pending.
    gpu_vblank_tick();
    EXPECT_EQ(s_present_calls, 3);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

// The switch is read once per process, so each setting runs in a child of its own.
std::string poll_switch_run() {
    gpu_reset_state(0);
    ctl::reset();
    std::string out;
    for (int i = 0; i < 999; ++i) gpu_read_gpustat();
    out += "999:" + std::to_string(ctl::entries("irq").size());
    const u32 lcf_before = lcf;
    gpu_read_gpustat();
    out += " 1000:" + std::to_string(ctl::entries("irq").size());
    out += " lcf:" + std::to_string(lcf != lcf_before);
    out += " events:" + std::to_string(ctl::entries("event(10,16,-1)").size());
    // A vblank restarts the count: 600 polls on either side of it fire nothing.
    ctl::reset();
    for (int i = 0; i < 600; ++i) gpu_read_gpustat();
    gpu_vblank_tick();
    for (int i = 0; i < 600; ++i) gpu_read_gpustat();
    out += " split:" + std::to_string(ctl::entries("irq").size());
    out += " faked:" + std::to_string(g_pollhack_vblank_count);
    return out;
}

TEST(GpuPollSwitch, ThousandPollsInOneFrameFakeOneVblank) {
    const struct {
        const char *value;
        const char *want;
    } rows[] = {
        {"1", "999:0 1000:1 lcf:1 events:1 split:1 faked:1"},
        {"0", "999:0 1000:0 lcf:0 events:0 split:1 faked:0"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        const qmtest::ChildResult c = qmtest::run_in_child({{"PSX_POLLHACK_VBLANK", r.value}}, [] {
            std::printf("%s\n", poll_switch_run().c_str());
            return 0;
        });
        ASSERT_EQ(c.exit_code, 0) << c.output;
        EXPECT_NE(c.output.find(r.want), std::string::npos) << c.output;
    }
}

}  // namespace
