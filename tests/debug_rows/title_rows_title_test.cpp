// The GPU, GTE and MDEC rows, the save-state round trip and the status rows on the stand-in
// title run in process (one run; the requests are made from the vertical-blank hook, as the
// server's poll would make them between frames).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../debug_watch/run_line.h"
#include "diag/debug_server.h"
#include "title_machine.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

CPUState *s_cpu_under_test = nullptr;

struct Seen {
    std::string opcodes_before, timeline_before, gte_before;
    Json opcodes_after, timeline, timeline_window, c0, a0, gte;
};
Seen g_seen;

void on_frame(unsigned long frame) {
    if (frame == 1) {
        debug_server_set_cpu(s_cpu_under_test);
    }
    if (frame == title_test::kBootFrames + 20) {
        g_seen.opcodes_after = run_json("{\"id\":1,\"cmd\":\"gpu_opcodes\"}");
        g_seen.timeline = run_json("{\"id\":1,\"cmd\":\"gpu_timeline\"}");
        g_seen.timeline_window = run_json("{\"id\":1,\"cmd\":\"gpu_timeline\",\"from\":10,\"to\":12}");
        g_seen.c0 = run_json("{\"id\":1,\"cmd\":\"c0_history\"}");
        g_seen.a0 = run_json("{\"id\":1,\"cmd\":\"a0_history\"}");
        g_seen.gte = run_json("{\"id\":1,\"cmd\":\"gte_state\"}");
    }
}

TEST(TitleRows, GpuAndGteRowsOnTheTitle) {
    // Before anything ran: no drawing, an empty timeline and no CPU.
    g_seen.opcodes_before = run("{\"id\":1,\"cmd\":\"gpu_opcodes\"}");
    g_seen.timeline_before = run("{\"id\":1,\"cmd\":\"gpu_timeline\"}");
    g_seen.gte_before = run("{\"id\":1,\"cmd\":\"gte_state\"}");
    EXPECT_EQ(g_seen.opcodes_before, "{\"id\":1,\"ok\":true,\"opcodes\":{}}\n");
    EXPECT_EQ(g_seen.timeline_before,
              "{\"id\":1,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}\n");
    EXPECT_EQ(g_seen.gte_before, "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n");

    CPUState cpu{};
    s_cpu_under_test = &cpu;
    title_test::RunOptions opt;
    opt.frames = title_test::kBootFrames + 30;
    opt.on_frame = on_frame;
    ASSERT_TRUE(title_test::run(cpu, opt));

    // The title's textured quads (0x2D) and flat triangles (0x20) were counted.
    const Json &ops = g_seen.opcodes_after["opcodes"];
    ASSERT_EQ(ops.kind, Json::Object);
    EXPECT_GT(ops["0x2D"].u64(), 0u);
    EXPECT_GT(ops["0x20"].u64(), 0u);

    ASSERT_TRUE(g_seen.timeline["ok"].b);
    EXPECT_GT(g_seen.timeline["total"].u64(), 0u);
    int vblanks = 0;
    for (const Json &e : g_seen.timeline["events"].items) vblanks += e[3].text == "vblank";
    EXPECT_GE(vblanks, 1);
    for (const Json &e : g_seen.timeline_window["events"].items) {
        EXPECT_GE(e[2].u64(), 10u);
        EXPECT_LE(e[2].u64(), 12u);
    }
    EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gpu_timeline\",\"from\":10,\"to\":5}"),
              "{\"id\":4,\"ok\":false,\"error\":\"to < from\"}\n");

    // The title uploads its art to VRAM and reads nothing back.
    EXPECT_GT(g_seen.a0["count"].u64(), 0u);
    EXPECT_EQ(g_seen.a0["uploads"].items.size(), g_seen.a0["count"].u64());
    EXPECT_TRUE(g_seen.c0["ok"].b);
    EXPECT_EQ(g_seen.c0["reads"].items.size(), g_seen.c0["count"].u64());

    ASSERT_TRUE(g_seen.gte["ok"].b);
    EXPECT_EQ(g_seen.gte["gte_ctrl"].items.size(), 32u);
    EXPECT_EQ(g_seen.gte["gte_data"].items.size(), 32u);
    // The title projects with a screen offset and a projection distance (control 24..26).
    EXPECT_NE(g_seen.gte["gte_ctrl"][26].text, "0x00000000");

    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"gpu_frame_dump\"}"), "{\"id\":5,\"ok\":false,\"error\":\"missing frame\"}\n");
    EXPECT_EQ(run("{\"id\":5,\"cmd\":\"mdec_trace\",\"seq_lo\":5}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    const Json fmv = run_json("{\"id\":6,\"cmd\":\"fmv_state\"}");
    EXPECT_EQ(fmv["config_path"].text, "(null)");
    // The opening movie went through the MDEC.
    EXPECT_GT(fmv["mdec_decode_count"].u64(), 0u);
}

}  // namespace
