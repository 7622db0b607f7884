// The diagnostics unit: CPU registration (also by a bind without start-up), the crash-trace
// rings and their distinct-key tables, the read watch, the cycle watch and dirty break, the input
// override getters and the capture mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "diag/debug_server.h"
#include "diag/present_image_ring.h"
#include "core/trace/crash_trace.h"
#include "core/trace/gpu_timeline.h"
#include "support.h"

namespace {

// The check runs in a child process because it sets an environment variable and changes
// process-wide globals. Its steps return different codes, so the exit code names the one that
// failed and 0 means all held.
TEST(DebugServer, SetCpuRegistersAndInstallsTheProfiler) {
    const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_GCP_PERIOD", "1000"}}, [] {
        CPUState cpu{};
        cpu.gpr[31] = 0x80012345u;
        cpu.gpr[29] = 0x801FFF00u;
        // With no CPU registered, both getters answer 0 instead of reading through a null pointer.
        if (debug_guest_ra() != 0 || debug_guest_sp() != 0) return 1;
        // The return value is the sampling period taken from PSX_GCP_PERIOD. The server keeps the
        // address of the caller's CPUState, not a copy, so that object has to outlive its use
        // here.
        if (debug_server_set_cpu(&cpu) != 1000 || debug_cpu_ptr != &cpu) return 2;
        if (psx_cycle_sample_period != 1000) return 3;
        // Registers 31 and 29 are the MIPS return address and stack pointer, read back through the
        // stored pointer.
        return debug_guest_ra() == 0x80012345u && debug_guest_sp() == 0x801FFF00u ? 0 : 4;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Binding a CPU without the launcher's start-up, as the headless runner and the tests' machines
// do, still hands it to the debug server and switches the self-check on from the environment:
// both are armed as the program loads.
TEST(DebugServer, BindingACpuWithoutStartUpReachesTheDebuggerAndTheSelfCheck) {
    const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_RB_SELFCHECK", "1"}}, [] {
        CPUState cpu{};
        psx_cpu_state_reset_for_boot(&cpu);
        psx_cpu_state_bind(&cpu, 0, 0);
        return debug_cpu_ptr == &cpu ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The pointer check alone would not show that the self-check was armed; its line in the
    // child's captured output does.
    EXPECT_NE(r.output.find("quillmere: selfcheck"), std::string::npos) << r.output;
}

// Three children are used because the rings and key tables are process-wide: the exact counts
// below hold only if recording starts from empty.
TEST(CrashTrace, UnknownDispatchRingAndDistinctTargets) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        // The frame number is wider than 32 bits, and the record is expected to hold 7, its low
        // half.
        s_frame_count = 0x100000007ull;
        // The inclusive bound makes 65,537 records. The second argument is the table's key,
        // running from 4 to 0x40004 in steps of 4, so none is zero and none repeats.
        for (u32 i = 0; i <= 65536; ++i) psx_unknown_dispatch_record(0x80000000u | (i * 4), i * 4 + 4, i, 1, 2);
        if (crash_trace_unknown_seq_get() != 65537) return 1;
        CrashTraceUnknownRecord rec{};
        // Index 0 yields the last record written, seq 65,536, and not the first one, which had seq
        // 0 and ra 0.
        if (!crash_trace_unknown_get(&rec, 0) || rec.seq != 65536 || rec.ra != 65536 || rec.frame != 7) return 2;
        // A null destination is refused with 0.
        if (crash_trace_unknown_get(nullptr, 0)) return 3;
        // 65,537 distinct targets filled all 1,024 slots with the first 1,024 seen.
        u32 distinct = 0;
        const CrashTraceUniqueTarget *t = crash_trace_unknown_unique(&distinct);
        if (distinct != 1024) return 4;
        // Once the table is full, a new target neither evicts an old entry nor adds to another's
        // count, so the counts stay at 1.
        for (u32 i = 0; i < 1024; ++i)
            if (t[i].count != 1) return 5;
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;

    const qmtest::ChildResult twice = qmtest::run_in_child({}, [] {
        // These two addresses are the cached and uncached views of the same RAM. The table is
        // keyed by the physical address in the second argument, so they make one entry with a
        // count of 2.
        psx_unknown_dispatch_record(0x80010000u, 0x10000, 0, 0, 0);
        psx_unknown_dispatch_record(0xA0010000u, 0x10000, 0, 0, 0);
        // Colliding keys probe forward: 0x10000 and 0x11000 share the start slot.
        psx_unknown_dispatch_record(0x80011000u, 0x11000, 0, 0, 0);
        u32 distinct = 0;
        const CrashTraceUniqueTarget *t = crash_trace_unknown_unique(&distinct);
        // The start slot is the word address modulo 1,024. 0x10000 >> 2 is 0x4000 and 0x11000 >> 2
        // is 0x4400; both leave 0 in the low ten bits, so the second key moves on to slot 1.
        const u32 slot = (0x10000 >> 2) & 1023;
        return distinct == 2 && t[slot].phys == 0x10000 && t[slot].count == 2 && t[slot + 1].phys == 0x11000 ? 0 : 1;
    });
    EXPECT_EQ(twice.exit_code, 0) << twice.output;

    const qmtest::ChildResult calls = qmtest::run_in_child({}, [] {
        // The key is the table together with the function number. The first two calls differ only
        // in return address and share an entry, while the same function number under 0xB0 gets its
        // own. The ring still keeps all three calls.
        psx_bioscall_record(0xA0, 0x3F, 0x1000, 1, 2, 3, 4, 0x8001);
        psx_bioscall_record(0xA0, 0x3F, 0x1000, 1, 2, 3, 4, 0x8002);
        psx_bioscall_record(0xB0, 0x3F, 0x1000, 1, 2, 3, 4, 0x8003);
        u32 distinct = 0;
        crash_trace_bioscall_unique(&distinct);
        CrashTraceBiosCallRecord rec{};
        crash_trace_bioscall_get(&rec, 2);
        return distinct == 2 && crash_trace_bioscall_seq_get() == 3 && rec.table == 0xB0 && rec.ra == 0x8003 ? 0 : 1;
    });
    EXPECT_EQ(calls.exit_code, 0) << calls.output;
}

TEST(DebugServer, ReadWatchRecordsOnlyInsideTheRangeAndFrame) {
    // This test runs in the test process itself, so the shared recorder is pointed at a local
    // buffer and must be detached before the vector is destroyed. Four entries are enough because
    // only one read is accepted.
    std::vector<DebugRecEntry> buf(4);
    s_rec_buf = buf.data();
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_frame_count = 5;
    // Recording is tied to one frame: reads count only while s_rec_frame equals s_frame_count.
    s_rec_frame = 5;
    struct Case {
        u32 lo, hi, addr;
        bool recorded;
    };
    // The upper bound is exclusive: 0x1FF is recorded and 0x200 is not. Equal bounds therefore
    // make an empty range, which rejects even its own address.
    for (const Case &c : {Case{0x100, 0x100, 0x100, false}, Case{0x100, 0x200, 0x1FF, true},
                          Case{0x100, 0x200, 0x200, false}, Case{0x100, 0x200, 0xFF, false}}) {
        s_rwatch_lo = c.lo;
        s_rwatch_hi = c.hi;
        const u32 before = s_rec_count;
        debug_server_trace_ram_read_watch(c.addr, 0xCAFE);
        EXPECT_EQ(s_rec_count - before, c.recorded ? 1u : 0u) << c.lo << ".." << c.hi << " @" << c.addr;
    }
    // The single accepted read, at 0x1FF, went to entry 0; kind 4 marks an entry made by the read
    // watch.
    EXPECT_EQ(buf[0].kind, 4u);
    EXPECT_EQ(buf[0].value, 0xCAFEu);
    s_rwatch_lo = 0;
    s_rwatch_hi = 0x1000;
    s_rec_frame = 6;  // another frame: nothing
    debug_server_trace_ram_read_watch(0x10, 1);
    EXPECT_EQ(s_rec_count, 1u);
    s_rec_frame = 5;
    // A full buffer is imitated by setting the count alone. The recorder has to test the capacity
    // before it stores, since the vector behind the pointer has only four entries.
    s_rec_count = DEBUG_REC_CAPACITY;
    debug_server_trace_ram_read_watch(0x10, 1);
    EXPECT_EQ(s_rec_overflow, 1u);
    // Later tests in this process share these globals. The null buffer, frame -1 and the empty
    // range 0..0 leave the watch off.
    s_rec_buf = nullptr;
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_rec_frame = -1;
    s_rwatch_hi = 0;
    s_frame_count = 0;
}

TEST(DebugServer, DirtyBreakIsOneShot) {
    CPUState cpu{};
    cpu.gpr[31] = 0x8001;
    cpu.gpr[4] = 0xA0;
    // The break compares the full virtual address with its bounds, unlike the cycle watch, which
    // also goes by physical address. A hit disarms it, so the same target does not pause a second
    // time.
    s_dirty_break_active = 1;
    s_dirty_break_lo = 0x80010000u;
    s_dirty_break_hi = 0x80020000u;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x00010000u, &cpu), 0);  // no masking
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &cpu), 0);
    // Hit count and captured registers come from the one pause; the refused calls before and after
    // it leave them alone.
    EXPECT_EQ(s_dirty_break_hits, 1u);
    EXPECT_EQ(s_dirty_break_target, 0x80010010u);
    EXPECT_EQ(s_dirty_break_ra, 0x8001u);
    EXPECT_EQ(s_dirty_break_a0, 0xA0u);
}

// The cycle watch is driven by the same call as the dirty break. A null CPU is passed throughout,
// with the dirty break left unarmed.
TEST(DebugServer, CycleWatchRegionsAndAnchorHits) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        // Region from anchor to end: one hit of the cycles between, then disarmed at max 1.
        s_cyc_watch_armed = 1;
        s_cyc_watch_anchor = 0x80010000u;
        s_cyc_watch_anchor_phys = 0x10000;
        s_cyc_watch_end = 0x80010100u;
        s_cyc_watch_end_phys = 0x10100;
        s_cyc_watch_max_hits = 1;
        psx_cycle_count = 100;
        debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
        psx_cycle_count = 350;
        debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
        // The region ran from cycle 100 to 350, giving 250. That hit reaches the maximum of 1,
        // which clears the armed flag.
        if (s_cyc_watch_hits != 1 || s_cyc_watch_ring[0].cycles != 250 || s_cyc_watch_armed) return 1;
        // Anchor only: a repeat at the same cycle is ignored; two hits, then disarmed.
        s_cyc_watch_armed = 1;
        // An end address of 0 selects anchor-only mode. Resetting the hit count also restarts the
        // ring at entry 0.
        s_cyc_watch_end = 0;
        s_cyc_watch_hits = 0;
        s_cyc_watch_max_hits = 2;
        psx_cycle_count = 400;
        // 0xA0010000 differs from the anchor's virtual address but has the same physical one,
        // 0x10000, and so counts as the anchor.
        debug_server_dirty_break_maybe_pause(0xA0010000u, nullptr);
        debug_server_dirty_break_maybe_pause(0xA0010000u, nullptr);
        if (s_cyc_watch_hits != 1 || !s_cyc_watch_armed) return 2;
        psx_cycle_count = 500;
        debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
        // Without an end address a hit stores the cycle count itself: 500, not the 100 cycles
        // since the previous hit.
        if (s_cyc_watch_hits != 2 || s_cyc_watch_ring[1].cycles != 500 || s_cyc_watch_armed) return 3;
        // A region opened in guest time a state load then undid: reaching the end counts no
        // span (it would wrap); the next region counts as usual.
        s_cyc_watch_armed = 1;
        s_cyc_watch_end = 0x80010100u;
        s_cyc_watch_hits = 0;
        s_cyc_watch_max_hits = 4;
        for (const u64 at : {900u, 600u}) {
            psx_cycle_count = at;
            // The anchor opens the region at cycle 900 and the end is reached at 600; subtracting
            // those as unsigned 64-bit values would give a huge span.
            debug_server_dirty_break_maybe_pause(at == 900u ? 0x80010000u : 0x80010100u, nullptr);
        }
        if (s_cyc_watch_hits != 0) return 4;
        psx_cycle_count = 650;
        debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
        psx_cycle_count = 700;
        debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
        // The new region spans 650 to 700, so 50 cycles. It lands in entry 0 because the undone
        // region stored nothing.
        return s_cyc_watch_hits == 1 && s_cyc_watch_ring[0].cycles == 50 ? 0 : 5;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(DebugServer, InputOverrideCountsDownAndRoutesHold) {
    s_input_override = 0x1234;
    s_input_frames = 3;
    // Each call of the getter uses up one frame of the override, so the fourth call finds nothing
    // left and answers -1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override(), 0x1234);
    EXPECT_EQ(debug_server_get_input_override(), -1);

    s_input_override_p2 = 0x55;
    s_input_frames_p2 = 0;  // held until cleared
    for (int i = 0; i < 5; ++i) EXPECT_EQ(debug_server_get_input_override_port2(), 0x55);
    s_input_override_p2 = -1;

    s_frame_count = 10;
    // A step is a length in frames and a button value; length 0 holds the value indefinitely. The
    // remaining count is loaded by hand with the first step's length, 2, because the test sets the
    // route's state directly.
    s_input_route[0] = DebugInputStep{2, 0x1};
    s_input_route[1] = DebugInputStep{0, 0x2};
    s_input_route_count = 2;
    s_input_route_index = 0;
    s_input_route_remaining = 2;
    s_input_route_start_frame = 11;
    s_input_route_active = 1;
    EXPECT_EQ(debug_server_get_input_override(), -1);  // before the start frame
    s_frame_count = 11;
    // The frame counter stays at 11 here: once started, the route advances by calls, not by frame
    // number. Two calls use up the first step, and the rest stay on the held one.
    const int want[] = {0x1, 0x1, 0x2, 0x2, 0x2, 0x2};
    for (int w : want) EXPECT_EQ(debug_server_get_input_override(), w);
    EXPECT_TRUE(s_input_route_active);
    s_input_route_active = 0;
    s_frame_count = 0;

    int axes[4] = {};
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    s_axis_override = 1;
    // The four axes are packed one to a byte, lowest first: 0x44 is axis 0 and 0x11 is axis 3.
    s_axis_st = 0x11223344u;
    EXPECT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[0], 0x44);
    EXPECT_EQ(axes[3], 0x11);
    s_axis_override = 0;
    u32 buttons = 0;
    EXPECT_EQ(debug_server_get_host_pad(&buttons, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
}

TEST(DebugServer, CaptureMarkFreezesOnce) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        qmtest::TempDir dir(true);
        s_frame_count = 1200;
        debug_server_capture_mark();
        // The mark fills in the file name from the frame number even when no PNG results, so the
        // path alone does not mean that a file exists.
        if (std::string(s_capture_wide_path) != "capture_mark_1200_wide.png") return 1;
        // A 4:3 frame without native-wide extra width: the PNG is not written.
        if (s_capture_wide_ok || std::filesystem::exists("capture_mark_1200_wide.png")) return 2;
        if (!s_capture_frozen || !present_image_ring_frozen() || s_capture_mark_count != 1) return 3;
        // While frozen, the timeline drops new notes and its total stands still, which preserves
        // the events leading up to the mark.
        const u64 total = gpu_timeline_total();
        gpu_timeline_note(1, 0, 0);
        if (gpu_timeline_total() != total) return 4;
        s_frame_count = 1300;
        debug_server_capture_mark();
        // A second mark before the release is ignored, so the first one's frame, 1200, is kept.
        if (s_capture_mark_count != 1 || s_capture_mark_frame != 1200) return 5;
        debug_server_capture_release();
        gpu_timeline_note(1, 0, 0);
        // Releasing thaws both the timeline and the image ring: the same note that was dropped
        // before now counts.
        if (gpu_timeline_total() != total + 1 || present_image_ring_frozen()) return 6;
        unsigned w = 0;
        const char *err = write_wide_png("x.png", &w, nullptr);
        return err && std::string(err) == "native-wide not engaged (extra=0; need a wide game frame)" && w == 0 &&
                       !std::filesystem::exists("x.png")
                   ? 0
                   : 7;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(DebugServer, FingerprintResetAndFreezeSections) {
    // The seed is read from the live state, so nothing earlier in this process may have changed
    // the fingerprint.
    const u64 seeded = s_fp[0];
    EXPECT_EQ(seeded, 0x14650FB0739D0383ull);
    EXPECT_EQ(s_fp[2], 0u);
    s_fp[0] = 1;
    s_fp_head = 3;
    debug_server_note_savestate_loaded();  // without the flag: nothing
    EXPECT_EQ(s_fp[0], 1u);
    // The flag asks for a reset at the next state load only; that load clears it again.
    s_fp_reset_on_load = 1;
    debug_server_note_savestate_loaded();
    EXPECT_EQ(s_fp[0], seeded);
    EXPECT_EQ(s_fp[6], seeded);
    EXPECT_EQ(s_fp_head, 0u);
    EXPECT_EQ(s_fp_reset_on_load, 0);

    // The block log is shared with the rest of the process, so its record and sequence number are
    // saved here and put back at the end.
    const DirtyRamBlockLog kept = g_dirty_ram_block_log;
    const u64 kept_count = g_dirty_ram_block_log_seq;
    g_dirty_ram_block_log_seq = 0;
    qmtest::TempDir dir;
    const auto path = dir.path() / "sections.json";
    std::FILE *f = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    debug_server_freeze_dump_frame_history_json(f, 10);
    debug_server_freeze_dump_dirty_block_json(f, 1);
    debug_server_freeze_dump_wtrace_json(f, 10);
    debug_server_freeze_dump_fn_entry_json(nullptr, 10);
    std::fclose(f);
    // Three empty sections write "[]" each, which makes 6 bytes. The call with a null file adds
    // nothing.
    EXPECT_EQ(std::filesystem::file_size(path), 6u);

    // The block log's record while it is the latest one, and the limit of 0 that wants none.
    struct Case {
        u64 seq, count;
        u32 limit;
        const char *want;
    };
    // The count is one past the newest sequence number. With a count of 5, record 4 is the newest
    // and is listed, while record 3 is stale and gives an empty list.
    const Case cases[] = {
        {4, 5, 1,
         "[{\"seq\":4,\"target\":\"0x80010000\",\"ra\":\"0x8001001F\",\"a0\":\"0x80010004\",\"a1\":\"0x80010005\","
         "\"a2\":\"0x80010006\",\"a3\":\"0x80010007\",\"t0\":\"0x80010008\",\"t1\":\"0x80010009\","
         "\"sp\":\"0x8001001D\",\"frame\":12}]"},
        {4, 5, 0, "[]"},
        {3, 5, 1, "[]"},
    };
    for (const Case &c : cases) {
        // The register values end in their MIPS register numbers, such as 0x1F for ra and 0x1D for
        // sp, so two swapped fields would show in the text. The one ending in 0x0A has no place in
        // the JSON.
        g_dirty_ram_block_log = DirtyRamBlockLog{c.seq,       0x80010000u, 0x8001001Fu, 0x80010004u, 0x80010005u,
                                                 0x80010006u, 0x80010007u, 0x80010008u, 0x80010009u, 0x8001000Au,
                                                 0x8001001Du, 12};
        g_dirty_ram_block_log_seq = c.count;
        std::FILE *s = std::fopen(path.string().c_str(), "w");
        ASSERT_NE(s, nullptr);
        debug_server_freeze_dump_dirty_block_json(s, c.limit);
        // The file is closed before it is read back, so that buffered output has reached it.
        std::fclose(s);
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.want) << c.seq << " of " << c.count;
    }
    g_dirty_ram_block_log = kept;
    g_dirty_ram_block_log_seq = kept_count;
}

}  // namespace

namespace {

// Without a started server frames are not counted; with its history every frame leaves a
// history record, a fingerprint record and a display slot, and the freeze-dump section lists
// the newest frames oldest first.
TEST(FrameRecorder, RecordsOnceTheHistoryExists) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [] {
        CPUState cpu{};
        cpu.cop0[12] = 0x401;
        debug_server_set_cpu(&cpu);
        // Before the history is created, recording a frame returns 0 and leaves the history count
        // at 0.
        if (debug_server_record_frame() != 0 || s_history_count != 0) return 1;
        if (!debug_server_frame_history_create()) return 2;
        // Only snapshot slot 1 is switched on, so the records must show its address there and 0 in
        // slot 0.
        s_snapshot_addrs[1] = 0x1F800000u;  // scratchpad
        s_snapshot_active[1] = 1;
        for (int i = 0; i < 3; ++i) debug_server_record_frame();
        // The three frames are numbered 0 to 2 in the history and the display ring, but a
        // fingerprint carries the frame count after the increment, so its third entry says 3.
        if (s_frame_count != 3 || s_history_count != 3 || s_fp_total != 3 || s_fp_ring[2].frame != 3) return 3;
        if (s_frame_history[1].frame != 1 || s_frame_history[1].sr != 0x401 || s_frame_history[1].verify_pass != -1 ||
            s_frame_history[1].snap_addr[1] != 0x1F800000u || s_frame_history[1].snap_addr[0] != 0)
            return 4;
        if (s_disp_ring[2].frame != 2) return 5;
        debug_server_set_fmv_quiet(1);
        debug_server_record_frame();  // counted, not recorded
        debug_server_set_fmv_quiet(0);
        // A quiet frame still advances the history count to 4, but the fingerprint total stays at
        // 3.
        if (s_history_count != 4 || s_fp_total != 3) return 6;
        qmtest::TempDir dir;
        const auto path = dir.path() / "history.json";
        std::FILE *f = std::fopen(path.string().c_str(), "w");
        // The limit of 3 covers frame numbers 1 to 3, not the newest three records. Frame 3 has no
        // valid record and is skipped without frame 0 taking its place.
        debug_server_freeze_dump_frame_history_json(f, 3);
        std::fclose(f);
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Frame 3 was not recorded (FMV quiet): frames 1 and 2 only.
        if (text.rfind("[{\"frame\":1,\"verify\":-1,\"sr\":\"0x00000401\"", 0) != 0) return 7;
        if (text.find("{\"frame\":2,") == std::string::npos || text.find("\"frame\":3,") != std::string::npos) return 8;
        return text.back() == ']' && text.find("\"last_func\":\"(no tracking)\"") != std::string::npos ? 0 : 9;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
