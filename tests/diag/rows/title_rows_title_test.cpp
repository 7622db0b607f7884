// The GPU, GTE and MDEC rows, the save-state round trip and the status rows on the stand-in
// title run in process (one run; the requests are made from the vertical-blank hook, as the
// server's poll would make them between frames).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../watch/run_line.h"
#include "cdrom/cdrom.h"
#include "core/bus/bus.h"
#include "util/debug_rings.h"
#include "diag/debug_server.h"
#include "host/frontend_interface.h"
#include "disc/disc_builder.h"
#include "savestate/savestate.h"
#include "savestate/savestate_test_seams.h"
#include "support.h"
#include "title_machine.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;

namespace {

CPUState *s_cpu_under_test = nullptr;
std::string s_state_dir, s_second_disc;

constexpr unsigned long kGpuAt = title_test::kBootFrames + 20, kSaveAt = kGpuAt + 5, kLoadAt = kSaveAt + 125,
                        kDiscAt = kLoadAt + 20, kLidClosed = kDiscAt + 125, kFrames = kLidClosed + 2;

struct Seen {
    std::string opcodes_before, timeline_before, gte_before;
    Json opcodes_after, timeline, timeline_window, c0, a0, gte, quads;
    std::string save_reply, load_reply;
    unsigned long saved_by = 0, loaded_by = 0;
    Json bless, roster, select2, select3, lid_open, lid_closed;
};
Seen g_seen;

Json status() { return run_json("{\"id\":8,\"cmd\":\"savestate_status\"}"); }

void on_frame(unsigned long frame) {
    if (frame == 1) {
        debug_server_set_cpu(s_cpu_under_test);
        savestate_configure(s_state_dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0);
    }
    // Save states through the request rows: the save of slot 3, then its load.
    if (frame == kSaveAt) g_seen.save_reply = run("{\"id\":7,\"cmd\":\"savestate\",\"slot\":3,\"op\":\"save\"}");
    if (frame > kSaveAt && frame < kLoadAt && !g_seen.saved_by) {
        const Json st = status();
        if (st["last_op"].text == "save" && st["last_ok"].u64() == 1 && st["last_slot"].u64() == 3) g_seen.saved_by = frame;
    }
    if (frame == kLoadAt) g_seen.load_reply = run("{\"id\":7,\"cmd\":\"savestate\",\"slot\":3,\"op\":\"load\"}");
    if (frame > kLoadAt && frame < kDiscAt && !g_seen.loaded_by && status()["last_op"].text == "load")
        g_seen.loaded_by = frame;
    // The roster: the title's disc and a second image; disc 2 goes in through the lid cycle.
    if (frame == kDiscAt) {
        g_seen.bless = run_json("{\"id\":9,\"cmd\":\"kernel_bless\"}");
        const std::string first = title_test::image("cue").string();
        const char *paths[2] = {first.c_str(), s_second_disc.c_str()};
        cdrom_disc_roster_set(paths, 2, 1);
        g_seen.roster = run_json("{\"id\":10,\"cmd\":\"disc_select\",\"n\":0}");
        g_seen.select3 = run_json("{\"id\":10,\"cmd\":\"disc_select\",\"n\":3}");
        g_seen.select2 = run_json("{\"id\":10,\"cmd\":\"disc_select\",\"n\":2}");
        g_seen.lid_open = run_json("{\"id\":11,\"cmd\":\"cdrom_state\"}");
    }
    if (frame == kLidClosed) g_seen.lid_closed = run_json("{\"id\":11,\"cmd\":\"cdrom_state\"}");
    // Two frames of shaded-quad capture: the title draws textured quads and flat triangles only.
    if (frame == kGpuAt - 2) run("{\"id\":1,\"cmd\":\"capture_quads\"}");
    if (frame == kGpuAt) {
        g_seen.quads = run_json("{\"id\":1,\"cmd\":\"get_quads\"}");
        g_seen.opcodes_after = run_json("{\"id\":1,\"cmd\":\"gpu_opcodes\"}");
        g_seen.timeline = run_json("{\"id\":1,\"cmd\":\"gpu_timeline\"}");
        g_seen.timeline_window = run_json("{\"id\":1,\"cmd\":\"gpu_timeline\",\"from\":10,\"to\":12}");
        g_seen.c0 = run_json("{\"id\":1,\"cmd\":\"c0_history\"}");
        g_seen.a0 = run_json("{\"id\":1,\"cmd\":\"a0_history\"}");
        g_seen.gte = run_json("{\"id\":1,\"cmd\":\"gte_state\"}");
    }
}

TEST(TitleRows, GpuGteSaveStateAndDiscRowsOnTheTitle) {
    // Before anything ran: no drawing, an empty timeline and no CPU.
    g_seen.opcodes_before = run("{\"id\":1,\"cmd\":\"gpu_opcodes\"}");
    g_seen.timeline_before = run("{\"id\":1,\"cmd\":\"gpu_timeline\"}");
    g_seen.gte_before = run("{\"id\":1,\"cmd\":\"gte_state\"}");
    EXPECT_EQ(g_seen.opcodes_before, "{\"id\":1,\"ok\":true,\"opcodes\":{}}\n");
    EXPECT_EQ(g_seen.timeline_before,
              "{\"id\":1,\"ok\":true,\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}\n");
    EXPECT_EQ(g_seen.gte_before, "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n");

    const qmtest::TempDir tmp;
    s_state_dir = (tmp.path() / "states").string();
    s_second_disc = (tmp.path() / "second.iso").string();
    qmdisc::write_bytes(s_second_disc, qmdisc::build_iso().bytes);
    savestate_reset();

    CPUState cpu{};
    s_cpu_under_test = &cpu;
    psx_debug_rings_enable(1);  // as the debug server does when it starts
    title_test::RunOptions opt;
    opt.frames = kFrames;
    opt.on_frame = on_frame;
    ASSERT_TRUE(title_test::run(cpu, opt));
    savestate_reset();

    // The title's textured quads (0x2D) and flat triangles (0x20) were counted.
    const Json &ops = g_seen.opcodes_after["opcodes"];
    ASSERT_EQ(ops.kind, Json::Object);
    EXPECT_GT(ops["0x2D"].u64(), 0u);
    EXPECT_GT(ops["0x20"].u64(), 0u);

    ASSERT_TRUE(g_seen.quads["ok"].b);
    EXPECT_EQ(g_seen.quads["count"].u64(), 0u);
    EXPECT_TRUE(g_seen.quads["quads"].items.empty());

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
    // This run loaded no configuration: "(null)". The path start-up keeps, quote and all, comes
    // back as it is.
    EXPECT_EQ(run_json("{\"id\":6,\"cmd\":\"fmv_state\"}")["config_path"].text, "(null)");
    const std::string config = (title_test::title_dir() / "game \"x\".toml").string();
    g_active_config_path = config.c_str();
    const Json fmv = run_json("{\"id\":6,\"cmd\":\"fmv_state\"}");
    g_active_config_path = nullptr;
    EXPECT_EQ(fmv["config_path"].text, config);
    // The opening movie went through the MDEC.
    EXPECT_GT(fmv["mdec_decode_count"].u64(), 0u);

    // Save and load of slot 3 through the request rows, each served within 120 frames.
    EXPECT_EQ(g_seen.save_reply, "{\"id\":7,\"ok\":true,\"op\":\"save\",\"slot\":3}\n");
    ASSERT_NE(g_seen.saved_by, 0u) << "no save of slot 3 reported";
    EXPECT_LE(g_seen.saved_by, kSaveAt + 120);
    EXPECT_EQ(g_seen.load_reply, "{\"id\":7,\"ok\":true,\"op\":\"load\",\"slot\":3}\n");
    ASSERT_NE(g_seen.loaded_by, 0u) << "no load reported";

    // Kernel blessing: the eight counters.
    EXPECT_EQ(g_seen.bless.keys(), (std::vector<std::string>{"id", "ok", "entries", "clean", "mismatch", "native_hits",
                                                             "verifies", "invalidations", "patch_ranges", "patch_skips"}));

    // The roster lists both discs without a swap; disc 3 is refused with the disc in place; disc
    // 2 opens the lid (shell-open bit in the status) and is in the drive 2 s of guest time later.
    ASSERT_EQ(g_seen.roster["discs"].items.size(), 2u);
    EXPECT_EQ(g_seen.roster["discs"][1].text, s_second_disc);
    EXPECT_EQ(g_seen.roster["selected"].u64(), 1u);
    EXPECT_FALSE(g_seen.select3["ok"].b);
    EXPECT_TRUE(g_seen.select3["has_disc"].b);
    EXPECT_EQ(g_seen.select3["selected"].u64(), 1u);
    EXPECT_TRUE(g_seen.select2["ok"].b);
    EXPECT_EQ(g_seen.select2["selected"].u64(), 2u);
    EXPECT_EQ(g_seen.lid_open["has_disc"].u64(), 0u);
    EXPECT_NE(std::stoul(g_seen.lid_open["stat"].text, nullptr, 16) & 0x10u, 0u) << g_seen.lid_open["stat"].text;
    EXPECT_EQ(g_seen.lid_closed["has_disc"].u64(), 1u);
    const char *none[1] = {nullptr};
    cdrom_disc_roster_set(none, 0, 0);
}

}  // namespace
