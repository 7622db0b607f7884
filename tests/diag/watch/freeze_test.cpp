// Freeze diagnosis: the freeze counters' reply, the cycle watch, the PC probe, the dispatch hook
// they share with the dirty break, the MMIO read trace ranges and the capture freeze frame; and
// on a running guest the interrupt statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/cpu/cpu_state.h"
#include "core/dispatch/fntrace.h"
#include "debug_client.h"
#include "diag/debug_watch_state.h"
#include "run_line.h"
#include "support.h"

using dbgtest::run;
using dbgtest::run_json;
using qmtest::Json;
namespace fs = std::filesystem;

namespace {

TEST(FreezeCheck, OneLineWithItsKeysInOrder) {
    const std::string text = run(R"({"id":9,"cmd":"freeze_check","window":0})");
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    Json r;
    ASSERT_TRUE(qmtest::json_parse(text, &r)) << text;
    EXPECT_EQ(r["window"].u64(), 1u);
    const std::vector<std::string> want = {
        "id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception",
        "post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending",
        "sio_irq_countdown", "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "async_rfe_resume_pc",
        "dirty_safe_resume_pc", "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps", "reach_async",
        "dirty_ram_blocks", "dirty_ram_insns", "dirty_ram_aborts", "dirty_ram_guard_yields", "slice_fired",
        "slice_irq_taken", "slice_block", "slice_first_pc", "slice_first_insn", "slice_committed", "slice_istat",
        "slice_imask", "slice_sr", "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq",
        "mc_max_state", "mc_aborts", "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused",
        "step_count", "run_to", "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total",
        "pczero_count", "pczero_addr", "pczero_ra", "pczero_in_exc", "pczero_async_rfe", "pczero_dirty_safe",
        "nestgate_depth", "nestgate_rfepend", "nestgate_escreason", "nestgate_iec", "hist"};
    EXPECT_EQ(r.keys(), want);
    EXPECT_EQ(run_json(R"({"id":9,"cmd":"freeze_check","window":1000000})")["window"].u64(), 65536u);
}

TEST(CycleWatch, ArmsClampedAndNeedsAnAnchor) {
    Json r = run_json(R"({"id":1,"cmd":"cyc_watch","pc":"80012345","n":5000})");
    EXPECT_EQ(r["max_hits"].u64(), 1024u);
    EXPECT_EQ(r["anchor_phys"].text, "0x00012345");
    EXPECT_EQ(r["region"].u64(), 0u);
    EXPECT_EQ(run_json(R"({"id":2,"cmd":"cyc_watch","n":5})")["error"].text, "cyc_watch requires pc");
    r = run_json(R"({"id":3,"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(r["armed"].u64(), 1u);
    EXPECT_TRUE(r["entries"].items.empty());
    run(R"({"id":4,"cmd":"cyc_watch_clear"})");
    EXPECT_EQ(run_json(R"({"id":5,"cmd":"cyc_watch_dump"})")["armed"].u64(), 0u);

    // The watch reads its addresses up to 63 characters (other address keys stop at 31): 40
    // characters with leading zeros still name the address.
    const std::string zeros(30, '0');
    r = run_json(R"({"id":6,"cmd":"cyc_watch","pc":"0x)" + zeros + R"(80012345","end":"0x)" + zeros + R"(80012400"})");
    EXPECT_EQ(r["anchor"].text, "0x80012345");
    EXPECT_EQ(r["end_phys"].text, "0x00012400");
    run(R"({"id":7,"cmd":"cyc_watch_clear"})");
}

// The dispatcher calls into the server only while something watches its dispatches: each of
// the PC probe, the cycle watch and the dirty break installs the hook, the hook serves all three
// at once, and it is gone again once none is left armed, whether cleared or used up.
TEST(DispatchWatch, HookedOnlyWhileSomethingWatches) {
    run(R"({"id":1,"cmd":"pc_probe_clear"})");
    run(R"({"id":1,"cmd":"cyc_watch_clear"})");
    run(R"({"id":1,"cmd":"dirty_break_clear"})");
    EXPECT_EQ(g_dispatch_probe_hook, nullptr);
    const std::string probe = R"({"id":2,"cmd":"pc_probe_arm","pcs":"0x80010000"})";
    const std::string watch = R"({"id":2,"cmd":"cyc_watch","pc":"80010000","n":1})";
    const std::string brk = R"({"id":2,"cmd":"dirty_break_range","lo":"80010000","hi":"80010004"})";
    const std::pair<std::string, std::string> arms[] = {{probe, R"({"id":3,"cmd":"pc_probe_clear"})"},
                                                        {watch, R"({"id":3,"cmd":"cyc_watch_clear"})"},
                                                        {brk, R"({"id":3,"cmd":"dirty_break_clear"})"}};
    for (const auto &[arm, clear] : arms) {
        run(arm);
        EXPECT_NE(g_dispatch_probe_hook, nullptr) << arm;
        run(clear);
        EXPECT_EQ(g_dispatch_probe_hook, nullptr) << clear;
    }

    const u64 hits_before = run_json(R"({"id":4,"cmd":"dirty_break_state"})")["hits"].u64();
    for (const std::string &arm : {watch, probe, brk}) run(arm);
    CPUState cpu{};
    cpu.gpr[31] = 0x80011000u;
    ASSERT_NE(g_dispatch_probe_hook, nullptr);
    g_dispatch_probe_hook(&cpu, 0x80010000u);
    EXPECT_EQ(run_json(R"({"id":5,"cmd":"pc_probe_dump"})")["slots"][0]["count"].u64(), 1u);
    const Json w = run_json(R"({"id":5,"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(w["hits"].u64(), 1u);
    EXPECT_EQ(w["armed"].u64(), 0u);
    const Json b = run_json(R"({"id":5,"cmd":"dirty_break_state"})");
    EXPECT_EQ(b["hits"].u64(), hits_before + 1);
    EXPECT_EQ(b["target"].text, "0x80010000");
    EXPECT_EQ(b["ra"].text, "0x80011000");
    // The probe still watches; clearing it leaves nothing.
    EXPECT_NE(g_dispatch_probe_hook, nullptr);
    run(R"({"id":6,"cmd":"pc_probe_clear"})");
    EXPECT_EQ(g_dispatch_probe_hook, nullptr);

    // A watch that reaches its count and a break that fires take the hook out themselves.
    for (const std::string &arm : {watch, brk}) {
        run(arm);
        g_dispatch_probe_hook(&cpu, 0x80010000u);
        EXPECT_EQ(g_dispatch_probe_hook, nullptr) << arm;
    }
}

std::vector<std::string> probe_pcs() {
    std::vector<std::string> pcs;
    const Json dump = run_json(R"({"id":1,"cmd":"pc_probe_dump"})");
    for (const Json &slot : dump["slots"].items) pcs.push_back(slot["pc"].text);
    return pcs;
}

TEST(PcProbe, EachArmReplacesTheTable) {
    // The default sets hold the addresses known of them, in order: the first four of each and
    // its last. Each arm holds its set alone, whatever the arm before it held.
    const struct {
        int qx_intro;
        std::vector<std::string> pcs;
    } sets[] = {
        {2, {"0x00044580", "0x000440A0", "0x00044120", "0x00044154", "0x00044DA4"}},
        {3, {"0x0006A52C", "0x0006A564", "0x0006A57C", "0x0006A590", "0x0006A6B8"}},
        {1, {"0x00044580", "0x00044C80", "0x00044CB0", "0x00044CDC", "0x00044EC8"}},
        {4, {"0x0006A608", "0x00023094", "0x00053E10", "0x000440A0", "0x00044DA4"}},
        {5, {"0x0006AAF0", "0x0006AB58", "0x0006ACE0", "0x0006A52C", "0x00044580"}},
        {7, {"0x00044580", "0x00044C80", "0x00044CB0", "0x00044CDC", "0x00044EC8"}},
    };
    Json r;
    for (const auto &set : sets) {
        r = run_json(R"({"id":1,"cmd":"pc_probe_arm","qx_intro":)" + std::to_string(set.qx_intro) + "}");
        EXPECT_EQ(r["qx_intro"].u64(), static_cast<u64>(set.qx_intro));
        EXPECT_EQ(r["n_pcs"].u64(), set.pcs.size()) << set.qx_intro;
        EXPECT_EQ(probe_pcs(), set.pcs) << set.qx_intro;
    }

    r = run_json(R"({"id":3,"cmd":"pc_probe_arm","pcs":"0x80044580, 0x44580 0x20000000"})");
    EXPECT_EQ(r["n_pcs"].u64(), 1u);
    // Each PC is a 32-bit word: a list with one past 32 bits is refused, and the probe stays.
    r = run_json(R"({"id":3,"cmd":"pc_probe_arm","pcs":"0x100000000, 0x180010000"})");
    EXPECT_EQ(r["error"].text, "pcs: a PC lies outside the 32-bit range");
    EXPECT_EQ(probe_pcs(), std::vector<std::string>{"0x00044580"});
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += std::to_string(0x1000 + 4 * i) + ",";
    r = run_json(R"({"id":4,"cmd":"pc_probe_arm","n":100,"pcs":")" + twenty + R"("})");
    EXPECT_EQ(r["n_pcs"].u64(), 16u);
    EXPECT_EQ(r["sample_max"].u64(), 64u);

    r = run_json(R"({"id":5,"cmd":"pc_probe_arm","qx_intro":0})");
    EXPECT_EQ(r["error"].text, "pc_probe_arm needs pcs=... and/or qx_intro=1..5");
    EXPECT_EQ(run_json(R"({"id":6,"cmd":"pc_probe_dump"})")["armed"].u64(), 0u);
    EXPECT_TRUE(probe_pcs().empty());
}

TEST(OrderingTableHints, OnlyAlignedAddressesOfTheirWindowAndTaggedKindsFirst) {
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_qx_sibling_ot_hint(), 0u);
    // Outside the 32 KiB from 0x800F0000, or not word-aligned: ignored.
    for (u32 bad : {0x800EFFFCu, 0x800F8000u, 0x800F0002u, 0x000F0000u, 0xA00F0000u}) {
        psx_qx_note_wood_batch_ot(bad);
        psx_qx_note_wood_batch_ot_tagged(bad, 0x45444F43u);
        psx_qx_note_sibling_ot_hint(bad);
    }
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_qx_sibling_ot_hint(), 0u);

    psx_qx_note_sibling_ot_hint(0x800F7FFCu);
    EXPECT_EQ(psx_qx_sibling_ot_hint(), 0x800F7FFCu);
    psx_qx_note_wood_batch_ot(0x800F0000u);
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0x800F0000u);
    // An unknown tag sets the untagged hint only; a kind's hint wins over it once set, code
    // over glow over box.
    psx_qx_note_wood_batch_ot_tagged(0x800F0010u, 0x12345678u);
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0x800F0010u);
    psx_qx_note_wood_batch_ot_tagged(0x800F0030u, 0x5F584F42u);  // "BOX_"
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0x800F0030u);
    psx_qx_note_wood_batch_ot_tagged(0x800F0020u, 0x574F4C47u);  // "GLOW"
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0x800F0020u);
    psx_qx_note_wood_batch_ot(0x800F0040u);
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0x800F0020u);
    psx_qx_note_wood_batch_ot_tagged(0x800F0050u, 0x45444F43u);  // "CODE"
    EXPECT_EQ(psx_qx_wood_batch_ot(), 0x800F0050u);
    EXPECT_EQ(psx_qx_sibling_ot_hint(), 0x800F7FFCu);
}

TEST(ReadTrace, RangesFillToEight) {
    debug_watch_tables_init(0);
    for (u32 slot = 2; slot < 8; ++slot)
        EXPECT_EQ(run_json(R"({"id":1,"cmd":"rtrace_arm","lo":"1F801100","hi":"1F801110"})")["slot"].u64(), slot);
    EXPECT_EQ(run_json(R"({"id":2,"cmd":"rtrace_arm","hi":"10"})")["error"].text, "max ranges reached");
    const Json r = run_json(R"({"id":3,"cmd":"rtrace_ranges"})");
    ASSERT_EQ(r["ranges"].items.size(), 8u);
    EXPECT_EQ(r["ranges"][1]["lo"].text, "0x1F801070");
    EXPECT_EQ(run_json(R"({"id":4,"cmd":"rtrace_stats"})")["ranges"].u64(), 8u);
    EXPECT_TRUE(run_json(R"({"id":5,"cmd":"rtrace_dump","count":3})")["entries"].items.empty());
    EXPECT_TRUE(run_json(R"({"id":5,"cmd":"mmio_dump"})")["entries"].items.empty());
    EXPECT_EQ(run(R"({"id":6,"cmd":"mmio_clear"})"), "{\"id\":6,\"ok\":true}\n");
}

TEST(CaptureFreeze, FrameZeroIsNotFrozen) {
    Json r = run_json(R"({"id":1,"cmd":"capture_freeze","frame":0})");
    EXPECT_EQ(r["freeze_frame"].u64(), 0u);
    EXPECT_EQ(r["frozen"].u64(), 0u);
}

fs::path build_dir() {
    const char *b = std::getenv("QM_BUILD_DIR");
    return b ? fs::path(b) : fs::current_path();
}

u64 vblanks(int port) {
    Json j;
    const std::string text = qmtest::debug_request(port, "{\"id\":1,\"cmd\":\"irq_exc_stats\"}\n").text;
    EXPECT_TRUE(qmtest::json_parse(text, &j)) << text;
    return j["src"]["vblank"]["n"].u64();
}

TEST(FreezeServed, VblankDeliveriesGrowOnARunningGuest) {
    qmtest::TempDir dir;
    qmtest::ServedProgram prog = qmtest::start_served(
        {(build_dir() / "psx-headless-run").string(), (build_dir() / "guest" / "savestate_machine.exe").string(), "--frames", "100000000"},
        dir.path().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const u64 first = vblanks(prog.port);
    bool grew = false;
    for (int i = 0; i < 200 && !grew; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        grew = vblanks(prog.port) > first;
    }
    EXPECT_TRUE(grew);
    Json r;
    ASSERT_TRUE(qmtest::json_parse(qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"freeze_check\"}\n").text, &r));
    EXPECT_GT(r["psx_cycle_count"].u64(), 0u);
    qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"quit\"}\n");
    prog.wait(20000);
}

}  // namespace
