// The command table, the request readers and the rows of the frame, RAM, recording and
// dispatch families, run in process through the line runner; the server's start from the
// environment in children.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/check/xprobe.h"
#include "core/dispatch/fntrace.h"
#include "config/game_options.h"
#include "core/trace/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_handlers.h"
#include "diag/debug_handlers_gpu.h"
#include "diag/debug_handlers_watch.h"
#include "diag/debug_server.h"
#include "diag/debug_server_start.h"
#include "diag/debug_watch_state.h"
#include "guest_harness/guest_harness.h"
#include "json_reader.h"
#include "platform/socket.h"
#include "support.h"

using qmtest::Json;

namespace {

// Runs one line as the poll would and returns the reply text.
std::string run(const std::string &line) {
    debug_reply_begin();
    debug_run_line(line.c_str());
    debug_reply_end();
    return debug_reply_text();
}

Json run_json(const std::string &line) {
    Json j;
    std::string error;
    const std::string text = run(line);
    EXPECT_TRUE(qmtest::json_parse(text, &j, &error)) << line << " -> " << text << ": " << error;
    return j;
}

// The command names clients send, in the table's order: an earlier row wins a lookup, so the
// order is part of the protocol as much as the names are.
const char *const kCommandNames[] = {
    /*   0 */ "phase_profile", "starv_ring", "data_shards", "vsync_query_hle", "warm_cd_route", "phase_hot",
    /*   6 */ "gcp_ring", "idle_skip", "lockstep", "lockstep_func", "ping", "xlate", "parity_dump", "parity_ctl",
    /*  14 */ "devtrace_dump", "devtrace_ctl", "latency", "vk_perf", "game_options", "stack_profile", "xprobe",
    /*  21 */ "xprobe_arm", "xprobe_watch", "ce_profile", "frame", "frame_fingerprint", "record_frame",
    /*  27 */ "record_frame_dump", "record_reads_dump", "get_registers", "read_ram", "dump_ram", "write_ram",
    /*  33 */ "gpu_state", "geom_correction", "pgxp", "pgxp_tri_ring", "pgxp_store_ring", "pgxp_shadow",
    /*  39 */ "host_profile", "pgxp_miss_ring", "ws_aspect_cone_site", "ws_margin", "ws_hud_mode", "ws_tag_stats",
    /*  45 */ "mod_counters", "host_launch_timings", "resident_status", "netplay_status", "resident_events",
    /*  50 */ "capture_mark", "present_image_ring_stats", "render_thread", "frame_gen", "present_image_ring_get",
    /*  55 */ "kernel_bless", "ws_aspect", "display_aspect", "window_size", "ws_nw", "debug_key", "scanline",
    /*  62 */ "ws_backdrop_ring", "ws_ui_groups", "ws_backdrop_margin", "ws_backdrop_stretch", "ws_dbg_stretch",
    /*  67 */ "ws_far_threshold", "ws_dome", "ws_dome_probe", "ws_census", "vessat_freshfix", "mem_words",
    /*  73 */ "vram_peek", "gl_coh_ring", "gl_present_ring", "present_ring", "gpu_timeline", "nclip_stats",
    /*  79 */ "frame_perf", "batch_sites", "post_aa", "fmv_chroma", "texture_lod", "accurate_blending",
    /*  85 */ "texture_filter", "bloom", "dithering", "gl_ws_ablate", "gl_interp", "render_pass_stats",
    /*  91 */ "openxr_stats", "openxr_views", "openxr_control", "openxr_input", "openxr_hands", "stereo_stats",
    /*  97 */ "stereo_dump", "render_pass_dump", "render_pass_refuse", "gl_wide_fast", "gl_texwin_batch",
    /* 102 */ "synth_recurse", "gl_fbo_peek", "gl_vram_diff", "irq_state", "vblank_rate", "cycles_to_next_event",
    /* 108 */ "timers_state", "cdrom_state", "cdrom_sector_dump", "cdrom_sector_history",
    /* 112 */ "cdrom_sector_history_clear", "cdrom_command_history", "cdrom_command_history_clear",
    /* 115 */ "cdrom_trace_dump", "cdrom_trace_clear", "dma_state", "dma_trace_dump", "dma_trace_clear",
    /* 120 */ "dma_cdrom_history", "sio_state", "mc_status", "spu_status", "spu_voices", "spu_ram", "spu_events",
    /* 127 */ "spu_events_reset", "audio_stats", "audio_wav", "audio_events", "card_buffer_dump", "sio_arm_audit",
    /* 133 */ "sio_burst_stats", "pace_state", "chain_trace", "sio_trace", "sio_trace_window", "sio_pc_trace",
    /* 139 */ "sio_pc_window", "sio_ctrl_reg_trace", "sio_ctrl_reg_window", "sio_ctrl_reg_clear", "restore_trace",
    /* 144 */ "restore_trace_window", "restore_trace_clear", "thread_trace", "thread_trace_clear", "thread_ctx_ring",
    /* 149 */ "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "sreg_trace_clear", "probe_trace",
    /* 154 */ "probe_clear", "dirty_ram_stats", "dirty_ram_unsupported", "dirty_block_log", "dirty_flow_log",
    /* 159 */ "dirty_insn_log", "dirty_insn_dump_file", "dirty_block_dump_file", "fntrace_arm", "fntrace_arm_clear",
    /* 164 */ "fntrace_armed", "fntrace_clear", "fntrace_dump", "unknown_dispatch_log", "bioscall_dump",
    /* 169 */ "guest_tty_dump", "bios_info", "hle_dump", "card_trace_dump", "card_txn_dump", "card_read_summary",
    /* 175 */ "card_read_summary_reset", "card_data_writes", "card_data_writes_reset", "sio_irq_dump",
    /* 179 */ "sio_irq_window", "evcb_snapshot", "evcb_walk_dump", "evcb_walk_stats", "imask_trace", "card_handoff",
    /* 185 */ "watch", "unwatch", "wtrace_arm", "wtrace_disarm", "wtrace_disarm_all", "wtrace_reset", "wtrace_ranges",
    /* 192 */ "wtrace_dump", "cdrom_timing_dump", "wtrace_stats", "wtrace_boot_dump", "wtrace_boot_summary",
    /* 197 */ "wtrace_boot_stats", "wtrace_boot_reset", "wtrace_all_dump", "wtrace_all_stats", "wtrace_all_reset",
    /* 202 */ "wtrace_trans_dump", "wtrace_trans_stats", "wtrace_trans_reset", "call_focus_dump", "call_focus_stats",
    /* 207 */ "call_focus_reset", "wtrace_range", "wtrace_add", "wtrace_del", "wtrace_clear", "freeze_check",
    /* 213 */ "d44_ring", "irqctx_ring", "irq_exc_stats", "dma_hold_stats", "dma_hold_ring", "sp_ring", "disp_ring",
    /* 220 */ "cyc_watch", "cyc_watch_dump", "cyc_watch_clear", "pc_probe_arm", "pc_probe_dump", "pc_probe_clear",
    /* 226 */ "mmio_dump", "mmio_clear", "capture_freeze", "rtrace_dump", "rtrace_clear", "rtrace_arm",
    /* 232 */ "rtrace_ranges", "rtrace_stats", "gp1_dump", "mdec_state", "mdec_trace", "fmv_state",
    /* 238 */ "mdec_trace_clear", "set_input", "press", "pad_status", "rewind_status", "clear_input",
    /* 244 */ "input_route_clear", "input_route_append", "input_route_start", "input_route_stop",
    /* 248 */ "input_route_status", "savestate", "savestate_status", "snapshot_status", "turbo", "turbo_state",
    /* 254 */ "pause", "continue", "step", "run_to_frame", "dirty_break_range", "dirty_break_clear",
    /* 260 */ "dirty_break_state", "history", "get_frame", "frame_range", "frame_timeseries", "first_failure",
    /* 266 */ "read_frame_ram", "set_snapshot", "get_snapshots", "screenshot", "screenshot_file", "screenshot_hires",
    /* 272 */ "present_shot", "present_shot_seq", "host_osd_shot", "display_ring_get", "display_ring_aux",
    /* 277 */ "display_ring_stats", "dump_buffer", "wide_full", "video_info", "hd_textures", "dynres", "dynres_force",
    /* 284 */ "dynres_check", "screenshot_wide_hires", "wide_shot", "gpu_opcodes", "gpu_ring_stats", "gpu_frame_dump",
    /* 290 */ "a0_history", "c0_history", "capture_quads", "get_quads", "gte_state", "gte_ring_dump",
    /* 296 */ "gte_intpl_dump", "gte_frame_stats", "gte_latch_dump", "quit", "dispatch_stats", "segment_misses",
    /* 302 */ "dispatch_check", "dispatch_tail", "card_mgr_trace", "card_mgr_clear", "fn_filter", "fn_disable",
    /* 308 */ "fn_clear", "fn_stats", "fn_entry_dump", "fn_entry_tail", "fn_exit_dump", "overlay_dump", "cd_read_log",
    /* 315 */ "disc_select", "cd_reinsert", "overlay_loader_status", "overlay_candidates", "overlay_static_entries",
    /* 320 */ "overlay_native_ring", "overlay_irq_suppress_on", "overlay_irq_suppress_off", "overlay_irq_ratelimit",
    /* 324 */ "overlay_native_event_granularity", "event_ring_dump", "event_ring_tail", "event_ring_clear",
    /* 328 */ "overlay_diff_on", "overlay_diff_off", "overlay_shadow_dump", "overlay_shadow_detail",
    /* 332 */ "overlay_fp_dump", "dirty_insn_gate", "insn_freeze", "insn_freeze_status", "insn_freeze_target",
    /* 337 */ "s3_smear_watch", "callret_watch", "insn_freeze_snapshot", "ra_load_watch", "overlay_native_on",
    /* 342 */ "overlay_native_off", "overlay_native_block", "overlay_cps_probe", "overlay_capture_dump",
    /* 346 */ "cdrom_instant_rate", "cd_overwrite", "cdrom_bursts", "cdrom_timing", "turbo_loads", "turbo_audio_sink",
    /* 352 */ "load_transitions", "autocompile_status", "autocompile_run", "overlay_rescan",
};

TEST(DebugReaders, KeysIdsAndNames) {
    char buf[64];
    struct Str {
        const char *line, *key, *want;  // want null: absent
    };
    const Str strs[] = {
        {R"({"addr":2147483648})", "addr", "0x80000000"},
        {R"({"addr":"100"})", "addr", "100"},
        {R"({"t":"a\"b"})", "t", "a\"b"},
        {R"({"t": "x y"})", "t", "x y"},
        {R"({"t":abc def})", "t", "abc"},
        {R"({"t":7})", "u", nullptr},
    };
    for (const Str &s : strs) {
        SCOPED_TRACE(s.line);
        std::strcpy(buf, "untouched");
        const char *got = json_get_str(s.line, s.key, buf, sizeof buf);
        if (!s.want) {
            EXPECT_EQ(got, nullptr);
            EXPECT_STREQ(buf, "untouched");
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(buf, s.want);
        }
    }
    u32 addr = 0;
    ASSERT_TRUE(json_get_hex(R"({"addr":"100"})", "addr", &addr));
    EXPECT_EQ(addr, 0x100u);
    ASSERT_TRUE(json_get_hex(R"({"addr":2147483648})", "addr", &addr));
    EXPECT_EQ(addr, 0x80000000u);
    struct Id {
        const char *line;
        int id;
    };
    const Id ids[] = {{R"({"id":"0x10","cmd":"frame"})", 16}, {R"({"id":-1})", -1}, {R"({"cmd":"frame"})", 0},
                      {R"({"id":010})", 8}, {R"({"id":"x"})", 0}};
    for (const Id &c : ids) EXPECT_EQ(debug_request_id(c.line), c.id) << c.line;
    char name[64];
    debug_request_name("frame \r", name);
    EXPECT_STREQ(name, "frame");
    // The first quoted "cmd" is another key's value: the name is read from the text after it,
    // never from the real key.
    debug_request_name(R"({"x":"cmd","cmd":"frame"})", name);
    EXPECT_STREQ(name, "cmd");
    debug_request_name(R"({"x":"cmd",,"cmd":"frame"})", name);
    EXPECT_STREQ(name, "");
}

// Integer keys are 32-bit longs and addresses 32-bit words: a number beyond the range reads as
// its nearest end, never as the small number its low bits would make, and the readers say so.
TEST(DebugReaders, IntegersBeyondTheirRangeReadAsItsEnds) {
    struct Case {
        const char *line;
        long want;
        int past;  // json_int_past: the number lies outside the 32-bit range
    };
    const Case cases[] = {
        {R"({"n":2147483647})", 2147483647L, 0},   {R"({"n":2147483648})", 2147483647L, 1},
        {R"({"n":4294967297})", 2147483647L, 1},   {R"({"n":"0x100000005"})", 2147483647L, 1},
        {R"({"n":-2147483648})", -2147483648L, 0}, {R"({"n":-4294967297})", -2147483648L, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(json_get_int(c.line, "n", 7), c.want) << c.line;
        EXPECT_EQ(json_int_past(c.line, "n"), c.past) << c.line;
    }
    // An address is an unsigned word read as unsigned hexadecimal: a magnitude past 32 bits
    // reads as the last address, and a negative text is negated within the 32 bits.
    struct Word {
        const char *line;
        u32 want;
    };
    const Word words[] = {
        {R"({"addr":4294967296})", 0xFFFFFFFFu},  {R"({"addr":"1FFFFFFFF"})", 0xFFFFFFFFu},
        {R"({"addr":"0x100000000"})", 0xFFFFFFFFu}, {R"({"addr":"-4"})", 0xFFFFFFFCu},
        {R"({"addr":"-FFFFFFFF"})", 0x00000001u},  {R"({"addr":"-100000000"})", 0xFFFFFFFFu},
    };
    for (const Word &c : words) {
        u32 addr = 0;
        const int got = json_get_hex(c.line, "addr", &addr);
        ASSERT_NE(got, DEBUG_WORD_ABSENT) << c.line;
        EXPECT_EQ(addr, c.want) << c.line;
        // Held at 0xFFFFFFFF it is not the number asked, and the reading says so.
        EXPECT_EQ(got, c.want == 0xFFFFFFFFu ? DEBUG_WORD_PAST : DEBUG_WORD_OK) << c.line;
    }
    // A BIOS table number past 32 bits is no table the guest calls: its low bits (0xB0) must
    // not select the B0 calls.
    psx_bioscall_record(0xB0, 0x7E, 0xB0, 0, 0, 0, 0, 0);
    EXPECT_EQ(run_json(R"({"id":3,"cmd":"bioscall_dump","table":"0xB0","index":126})")["counts"].items.size(), 1u);
    EXPECT_EQ(run_json(R"({"id":3,"cmd":"bioscall_dump","table":"0x1000000B0","index":126})")["counts"].items.size(), 0u);

    EXPECT_EQ(run(R"({"id":4294967297,"cmd":"frame"})").rfind("{\"id\":2147483647,\"ok\":true,", 0), 0u);
}

// A number past its key's 32-bit range, which its reader holds at 0xFFFFFFFF or INT_MAX, is
// refused with the key's message by every key that applies it, and nothing changes: those ends
// mean something of their own ("arm every function", "hold for ever") or are not the number
// asked. Keys that only bound a listing keep the end, which lists what the number asked would.
TEST(DebugReaders, ANumberPastItsKeysRangeIsRefusedWhereItIsApplied) {
    fntrace_arm_clear();
    run(R"({"id":1,"cmd":"clear_input"})");
    run(R"({"id":1,"cmd":"input_route_clear"})");
    run(R"({"id":1,"cmd":"ws_aspect","num":16,"den":9})");
    const std::string ratio = run(R"({"id":1,"cmd":"ws_aspect","num":16,"den":9})");
    u8 *ram = memory_get_ram_ptr();
    ram[0x1234] = 0x5A;
    dirty_ram_xprobe_arm(7, 0, 3);
    struct Case {
        const char *line;
        const char *error;
    };
    const Case cases[] = {
        {R"({"id":2,"cmd":"fntrace_arm","target":"0x100000000"})", "missing target"},
        {R"({"id":2,"cmd":"fntrace_arm","target":4294967296})", "missing target"},
        {R"({"id":2,"cmd":"ws_aspect","num":4294967312,"den":1})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"id":2,"cmd":"ws_aspect","num":16,"den":-4294967296})", "need num>0 den>0 (4 3 = squash off)"},
        {R"({"id":2,"cmd":"write_ram","addr":"0x100001234","val":"0x11"})", "missing addr"},
        {R"({"id":2,"cmd":"write_ram","addr":"0x1234","val":"0x100000011"})", "missing val"},
        {R"({"id":2,"cmd":"press","buttons":65471,"frames":4294967297})", "frames lies outside the 32-bit range"},
        {R"({"id":2,"cmd":"press","buttons":4294967296})", "missing buttons"},
        {R"({"id":2,"cmd":"set_input","buttons":"0x10000FFBF"})", "missing buttons"},
        {R"({"id":2,"cmd":"input_route_append","frames":4294967296,"buttons":1})", "frames must be positive"},
        {R"({"id":2,"cmd":"watch","addr":"0x180001234"})", "missing addr"},
        {R"({"id":2,"cmd":"wtrace_arm","lo":"0x1000","hi":"0x100002000"})", "missing hi"},
        {R"({"id":2,"cmd":"pc_probe_arm","pcs":"0x80010000,0x180010000"})", "pcs: a PC lies outside the 32-bit range"},
        {R"({"id":2,"cmd":"cyc_watch","pc":"0x180010000"})", "cyc_watch requires pc"},
        {R"({"id":2,"cmd":"ws_margin","value":4294967296})", "missing value (>=0 to force, -1 to clear)"},
        {R"({"id":2,"cmd":"record_frame","frame":4294967296})", "frame lies outside the 32-bit range"},
        {R"({"id":2,"cmd":"insn_freeze","addr":"0x100001234"})", "addr lies outside the 32-bit range"},
        {R"({"id":2,"cmd":"vram_peek","x":4294967296})", "x lies outside the 32-bit range"},
        // Held at INT_MAX the probe would never trip, nor its warm-up end.
        {R"({"id":2,"cmd":"xprobe_arm","frame_trip":4294967301})", "frame_trip lies outside the 32-bit range"},
        {R"({"id":2,"cmd":"xprobe_arm","frame_trip":5,"warmup":4294967296})", "warmup lies outside the 32-bit range"},
    };
    const u32 wtrace_ranges = s_wtrace_range_count;
    for (const Case &c : cases) EXPECT_EQ(run(c.line), "{\"id\":2,\"ok\":false,\"error\":\"" + std::string(c.error) + "\"}\n") << c.line;
    // Nothing changed: no function armed (nor every one), the ratio, RAM, the pad and the
    // tables as they were.
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(run(R"({"id":1,"cmd":"ws_aspect","num":16,"den":9})"), ratio);
    EXPECT_EQ(ram[0x1234], 0x5A);
    EXPECT_EQ(s_input_override, -1);
    EXPECT_EQ(s_input_route_count, 0u);
    EXPECT_EQ(s_wtrace_range_count, wtrace_ranges);
    EXPECT_EQ(s_pc_probe_n, 0u);
    EXPECT_EQ(g_xprobe_frame_trip, 7);
    EXPECT_EQ(g_xprobe_warmup, 3);
    dirty_ram_xprobe_arm(0, 0, 0);
    for (const DebugWatchpoint &w : s_watchpoints) EXPECT_FALSE(w.active && w.addr == 0xFFFFFFFFu);
    // The number asked is taken where it fits.
    EXPECT_EQ(run(R"({"id":3,"cmd":"fntrace_arm","target":"0xFFFFFFFF"})"),
              "{\"id\":3,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":0}\n");
    fntrace_arm_clear();
    // A bound of a listing keeps its end: everything up to the last address.
    EXPECT_TRUE(run_json(R"({"id":4,"cmd":"fntrace_dump","target_hi":"0x100000000"})")["ok"].b);
}

// A number is read from its text whole or not at all: a value longer than its reader holds is
// refused with its key's message by the keys that apply it, never read from its first
// characters, which make another number (40 digits of 0x12345678 cut at 31 read as 0).
TEST(DebugReaders, ANumberTooLongForItsReaderIsRefusedNotReadCut) {
    const std::string padded = "0x" + std::string(32, '0') + "12345678";  // 42 characters
    const std::string fits = "0x" + std::string(21, '0') + "12345678";    // 31 characters
    u32 word = 0;
    EXPECT_EQ(json_get_hex(("{\"a\":\"" + padded + "\"}").c_str(), "a", &word), DEBUG_WORD_PAST);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    EXPECT_EQ(json_get_auto32(("{\"a\":\"" + padded + "\"}").c_str(), "a", &word), DEBUG_WORD_PAST);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    u64 wide = 0;
    EXPECT_EQ(json_get_auto(("{\"a\":\"" + padded + "\"}").c_str(), "a", &wide), 1);
    EXPECT_EQ(wide, ~u64{0});
    // What fits is read as before, and so is a bare decimal whose hexadecimal form fits.
    EXPECT_EQ(json_get_hex(("{\"a\":\"" + fits + "\"}").c_str(), "a", &word), DEBUG_WORD_OK);
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(json_get_auto32(("{\"a\":" + std::string(40, '0') + "18}").c_str(), "a", &word), DEBUG_WORD_OK);
    EXPECT_EQ(word, 18u);

    fntrace_arm_clear();
    u8 *ram = memory_get_ram_ptr();
    ram[0x1234] = 0x5A;
    const u32 wtrace_ranges = s_wtrace_range_count;
    struct Case {
        std::string line;
        const char *error;
    };
    const Case cases[] = {
        {R"({"id":2,"cmd":"fntrace_arm","target":")" + padded + "\"}", "missing target"},
        {R"({"id":2,"cmd":"write_ram","addr":")" + padded + R"(","val":"0x11"})", "missing addr"},
        {R"({"id":2,"cmd":"write_ram","addr":"0x1234","val":")" + padded + "\"}", "missing val"},
        {R"({"id":2,"cmd":"watch","addr":")" + padded + "\"}", "missing addr"},
        {R"({"id":2,"cmd":"wtrace_arm","lo":"0x1000","hi":")" + padded + "\"}", "missing hi"},
        {R"({"id":2,"cmd":"insn_freeze","addr":")" + padded + "\"}", "addr lies outside the 32-bit range"},
        {R"({"id":2,"cmd":"dispatch_check","addr":")" + padded + "\"}", "addr lies outside the 32-bit range"},
        // A list of levels cut short ends in another level than the one asked.
        {R"({"id":2,"cmd":"dynres_check","seq":")" + std::string(250, ' ') + "1,2,16\"}", "need seq"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c.line), "{\"id\":2,\"ok\":false,\"error\":\"" + std::string(c.error) + "\"}\n") << c.line;
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(ram[0x1234], 0x5A);
    EXPECT_EQ(s_wtrace_range_count, wtrace_ranges);
    for (const DebugWatchpoint &w : s_watchpoints) EXPECT_FALSE(w.active && w.addr == 0u);
}

TEST(DebugTable, EveryNameReachesItsRowAndAliasesShareHandlers) {
    constexpr int kRows = static_cast<int>(std::size(kCommandNames));
    ASSERT_EQ(kRows, 356);
    ASSERT_EQ(DEBUG_COMMAND_COUNT, kRows);
    for (int i = 0; i < kRows; ++i) {
        ASSERT_NE(s_commands[i].name, nullptr) << "row " << i;
        EXPECT_STREQ(s_commands[i].name, kCommandNames[i]) << "row " << i;
        EXPECT_EQ(debug_command_find(kCommandNames[i]), i) << kCommandNames[i];
    }
    EXPECT_EQ(s_commands[kRows].name, nullptr);

    // Rows that run another row's handler; every other row has a handler of its own. The SIO
    // control-register, restore, thread, register and probe traces answer as the rows they
    // name (one window, one bare ok and one listing).
    const std::vector<std::vector<const char *>> shared = {
        {"read_ram", "dump_ram"},
        {"wtrace_arm", "wtrace_add"},
        {"wtrace_disarm", "wtrace_del"},
        {"wtrace_reset", "wtrace_clear"},
        {"sio_pc_window", "sio_ctrl_reg_window"},
        {"sio_ctrl_reg_trace", "probe_trace"},
        {"sio_ctrl_reg_clear", "restore_trace_clear", "thread_trace_clear", "sreg_trace_clear", "probe_clear"},
    };
    const auto handler = [](const char *n) {
        const int row = debug_command_find(n);
        return row < 0 ? nullptr : s_commands[row].handler;
    };
    std::map<DebugCommandHandler, int> group_of;
    for (size_t g = 0; g < shared.size(); ++g)
        for (const char *n : shared[g]) {
            EXPECT_EQ(handler(n), handler(shared[g][0])) << n;
            group_of[handler(n)] = static_cast<int>(g);
        }
    std::map<DebugCommandHandler, std::string> owner;
    for (int i = 0; i < kRows; ++i) {
        const DebugCommandHandler h = s_commands[i].handler;
        ASSERT_NE(h, nullptr) << kCommandNames[i];
        const auto [it, fresh] = owner.emplace(h, kCommandNames[i]);
        if (!fresh) {
            EXPECT_TRUE(group_of.count(h)) << kCommandNames[i] << " runs the handler of " << it->second;
        }
    }
    EXPECT_EQ(handler("read_ram"), &handle_read_ram);
    EXPECT_EQ(handler("wtrace_boot_reset"), &handle_wtrace_boot_clear);
    EXPECT_EQ(handler("screenshot"), &handle_present_screenshot);
    EXPECT_EQ(handler("ping"), &handle_ping);
    EXPECT_EQ(handler("quit"), &handle_quit);

    // Unknown names: a 64-character name is cut and cannot match; a quoted "cmd" value first
    // leaves an empty name.
    const std::string long_name(64, 'f');
    EXPECT_EQ(run(R"({"id":4,"cmd":")" + long_name + R"("})"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(R"({"id":5,"x":"cmd","cmd":"frame"})"), "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(""), "");
    s_frame_count = 42;
    EXPECT_EQ(run("frame"), "{\"id\":0,\"ok\":true,\"frame\":42}\n");
    EXPECT_EQ(run(R"({"id":"0x10","cmd":"frame"})"), "{\"id\":16,\"ok\":true,\"frame\":42}\n");
}

// Every reply string is written one way: quote, backslash and control characters escaped,
// UTF-8 as it stands, and a byte that is no part of a UTF-8 character as \u00XX of the byte, so
// the reply stays JSON whatever a name holds. A text cut to its buffer is cut between
// characters, never inside one.
TEST(DebugTable, ReplyStringsStayJson) {
    struct Case {
        const char *text, *want;
    };
    const Case cases[] = {
        {"a\"b\\c\nd", "a\\\"b\\\\c\\u000Ad"},
        {"\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},  // "é日本"
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                    // U+1F600
        {"f\xFF", "f\\u00FF"},
        {"\xE6\x97", "\\u00E6\\u0097"},              // a character cut short
        {"\xC0\xAF", "\\u00C0\\u00AF"},              // an overlong "/"
        {"\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},  // past U+10FFFF
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_STREQ(debug_json_escape(c.text, out, sizeof out), c.want) << c.text;
        Json j;
        std::string error;
        EXPECT_TRUE(qmtest::json_parse(std::string("\"") + out + "\"", &j, &error)) << c.text << ": " << error;
    }
    char out[64];
    EXPECT_STREQ(debug_json_escape("abcdef", out, 4), "abc");
    EXPECT_STREQ(debug_json_escape("a\xE6\x97\xA5", out, 4), "a");
}

// A quoted value is read as the JSON string it is: every escape undone, a surrogate pair joined
// into one character (as UTF-8), bytes from 0x80 as they stand. A value that is no JSON string
// (or holds a NUL no name can) is refused, never read as some other text.
TEST(DebugReaders, QuotedValuesAreJsonStrings) {
    struct Case {
        const char *line, *want;  // want null: refused
    };
    const Case cases[] = {
        {R"({"p":"q\"t\\x\/y"})", "q\"t\\x/y"},
        {R"({"p":"\b\f\n\r\t"})", "\b\f\n\r\t"},
        {R"({"p":"\u00e9\u65E5\u672c.png"})", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.png"},
        {R"({"p":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {"{\"p\":\"\xC3\xA9\xFF\"}", "\xC3\xA9\xFF"},
        {R"({"p":"\x"})", nullptr},
        {R"({"p":"\u12"})", nullptr},
        {R"({"p":"\u12g4"})", nullptr},
        {R"({"p":"\ud800"})", nullptr},
        {R"({"p":"\ud800\u0041"})", nullptr},
        {R"({"p":"\udc00x"})", nullptr},
        {R"({"p":"a\u0000b"})", nullptr},
        {"{\"p\":\"a\tb\"}", nullptr},
        {R"({"p":"abc)", nullptr},
        {R"({"p":"abc\)", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string got = "untouched";
        const char *why = nullptr;
        const DebugText r = debug_request_text(c.line, "p", got, &why);
        char buf[64];
        ASSERT_NE(json_get_str(c.line, "p", buf, sizeof buf), nullptr);
        if (c.want) {
            EXPECT_EQ(r, DebugText::ok);
            EXPECT_EQ(got, c.want);
            EXPECT_STREQ(buf, c.want);
        } else {
            EXPECT_EQ(r, DebugText::invalid);
            EXPECT_NE(why, nullptr);
            EXPECT_EQ(got, "");
            EXPECT_STREQ(buf, "");
        }
    }
}

TEST(DebugFamilies, RamRecordingAndDispatchRows) {
    // No CPU registered in this process yet: the register row says so.
    const qmtest::ChildResult before = qmtest::run_in_child({}, [] {
        const std::string r = run(R"({"id":3,"cmd":"get_registers"})");
        return r == "{\"id\":3,\"ok\":false,\"error\":\"no cpu\"}\n" ? 0 : 1;
    });
    EXPECT_EQ(before.exit_code, 0) << before.output;

    guest_harness::Machine m;
    m.boot();
    debug_server_set_cpu(&m.cpu);
    // The machine lives on this test's stack: the server lets it go when the test ends, so
    // the cases after it in the same process see no CPU rather than a dead one.
    struct Unbind {
        ~Unbind() { debug_server_set_cpu(nullptr); }
    } unbind;
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 16; ++i) ram[0x100 + i] = static_cast<u8>(0xA0 + i);

    Json r = run_json(R"({"id":1,"cmd":"read_ram","addr":"0x80000100","len":0})");
    EXPECT_EQ(r["len"].text, "1");
    EXPECT_EQ(r["hex"].text, "a0");
    r = run_json(R"({"id":1,"cmd":"read_ram","addr":"0","len":99999999})");
    EXPECT_EQ(r["len"].u64(), g_psx_ram_size);
    EXPECT_EQ(r["hex"].text.size(), 2u * g_psx_ram_size);
    for (const char *addr : {R"("80000100")", "2147483904"}) {
        r = run_json(std::string(R"({"id":2,"cmd":"dump_ram","len":2,"addr":)") + addr + "}");
        EXPECT_EQ(r["addr"].text, "0x80000100") << addr;
        EXPECT_EQ(r["hex"].text, "a0a1");
    }
    EXPECT_EQ(run(R"({"id":3,"cmd":"write_ram","addr":"80000104","val":"1FF"})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(ram[0x104], 0xFF);
    EXPECT_EQ(run(R"({"id":3,"cmd":"write_ram"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing addr\"}\n");
    EXPECT_EQ(run(R"({"id":3,"cmd":"write_ram","addr":"0"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing val\"}\n");
    EXPECT_EQ(run(R"({"id":3,"cmd":"read_ram"})"), "{\"id\":3,\"ok\":false,\"error\":\"missing addr\"}\n");

    r = run_json(R"({"id":8,"cmd":"get_registers"})");
    EXPECT_EQ(r["gpr"].items.size(), 32u);
    EXPECT_EQ(r.keys().back(), "pc");

    s_frame_count = 77;
    EXPECT_EQ(run(R"({"id":4,"cmd":"record_frame","frame":-5})"),
              "{\"id\":4,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":77}\n");
    EXPECT_EQ(run(R"({"id":4,"cmd":"record_frame"})"), "{\"id\":4,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":77}\n");
    EXPECT_EQ(run(R"({"id":4,"cmd":"record_frame","frame":90})"),
              "{\"id\":4,\"ok\":true,\"armed_frame\":90,\"cur_frame\":77}\n");
    s_rec_frame = -1;

    EXPECT_EQ(run(R"({"id":5,"cmd":"frame_fingerprint","reset_on_load":0})"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n");
    EXPECT_EQ(run(R"({"id":5,"cmd":"frame_fingerprint","reset_on_load":1})"), "{\"id\":5,\"ok\":true,\"armed\":1}\n");
    s_fp_reset_on_load = 0;

    psx_segment_miss_reset();
    for (u32 k = 0; k < 3; ++k) psx_segment_miss_record(0x80010000u + 4 * k, 0x10000u + 4 * k, 0, 0, k);
    r = run_json(R"({"id":6,"cmd":"segment_misses","tail":10})");
    EXPECT_EQ(r["tail"].text, "3");
    ASSERT_EQ(r["entries"].items.size(), 3u);
    EXPECT_EQ(r["entries"][0]["pc"].text, "0x80010000");
    r = run_json(R"({"id":6,"cmd":"segment_misses"})");
    EXPECT_EQ(r["summary"].items.size(), 3u);
    psx_segment_miss_reset();

    EXPECT_EQ(run(R"({"id":7,"cmd":"dispatch_check","addr":"0"})"),
              "{\"id\":7,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n");
    EXPECT_EQ(run(R"({"id":7,"cmd":"dispatch_check","addr":"0x80010000"})"),
              "{\"id\":7,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n");
    // A number past 32 bits is no address to look up: neither 0 (its low bits) nor the last one.
    EXPECT_EQ(run(R"({"id":7,"cmd":"dispatch_check","addr":"0x100000000"})"),
              "{\"id\":7,\"ok\":false,\"error\":\"addr lies outside the 32-bit range\"}\n");
    r = run_json(R"({"id":9,"cmd":"fn_filter","hi":"0x80020000"})");
    EXPECT_EQ(r["lo"].text, "0x00000000");
    EXPECT_EQ(r["hi"].text, "0x80020000");
    EXPECT_EQ(run_json(R"({"id":9,"cmd":"fn_stats"})")["active"].text, "1");
    EXPECT_EQ(run(R"({"id":9,"cmd":"fn_disable"})"), "{\"id\":9,\"ok\":true,\"active\":0}\n\n");
    debug_server_set_cpu(nullptr);
}

// The game options report is sent whole: 32 options with 31-character names, the most a game
// can arm, make a report past 3 KiB that still parses, with every option in it.
TEST(DebugFamilies, GameOptionsReportIsWholeForTheMostOptions) {
    guest_harness::Machine m;
    m.boot();
    qmtest::TempDir dir;
    const std::string path = (dir.path() / "game.options").string();
    std::vector<std::string> names;
    std::vector<const char *> name_ptrs;
    std::vector<u32> addrs;
    std::vector<u8> sizes;
    for (int i = 0; i < 32; ++i) {
        names.push_back(std::string(29, 'a' + i % 26) + std::to_string(10 + i));  // 31 characters
        addrs.push_back(0x80010000u + 2 * static_cast<u32>(i));
        sizes.push_back(2);
    }
    for (const std::string &n : names) name_ptrs.push_back(n.c_str());
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, 32);
    const std::string text = run(R"({"id":4,"cmd":"game_options"})");
    EXPECT_GT(text.size(), 3072u);
    Json r;
    std::string error;
    ASSERT_TRUE(qmtest::json_parse(text, &r, &error)) << error;
    const Json &go = r["go"];
    EXPECT_EQ(go["count"].text, "32");
    ASSERT_EQ(go["fields"].items.size(), 32u);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(go["fields"][i]["name"].text, names[i]);
    EXPECT_EQ(go["fields"][31]["addr"].text, "0x8001003E");
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// A read watch set at the server's start records the armed frame's word reads of the range,
// and the recording commands list them.
TEST(DebugFamilies, RecordFrameListsTheWatchedReads) {
    const qmtest::ChildResult r =
        qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}, {"PSX_READ_WATCH", "0x100,0x200"}}, [] {
            guest_harness::Machine m;
            m.boot();
            if (!debug_server_start_from_env()) return 1;
            memory_get_ram_ptr()[0x104] = 0x5A;
            s_frame_count = 9;
            run(R"({"id":1,"cmd":"record_frame","frame":9})");
            psx_read_word(0x80000104u);
            psx_read_word(0x80000200u);  // past the range
            psx_read_word(0xA0000100u);
            ++s_frame_count;
            psx_read_word(0x80000108u);  // another frame
            const std::string text = run(R"({"id":2,"cmd":"record_frame_dump"})");
            std::printf("%s", text.c_str());
            Json dump;
            if (!qmtest::json_parse(text, &dump) || dump["total"].text != "2" || dump["entries"].items.size() != 2) return 2;
            const Json &first = dump["entries"][0];
            if (first["kind"].text != "ramr" || first["addr"].text != "0x00000104" || first["val"].text != "0x0000005A")
                return 3;
            return dump["entries"][1]["addr"].text == "0x00000100" ? 0 : 4;
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The watch's bounds are 32-bit words: a hi past 32 bits is the last address, so the range is
// armed from lo up, not dropped as a hi of 0 below its lo.
TEST(DebugFamilies, AReadWatchEndingPast32BitsRunsToTheLastAddress) {
    const qmtest::ChildResult r =
        qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}, {"PSX_READ_WATCH", "0x100,0x100000000"}}, [] {
            guest_harness::Machine m;
            m.boot();
            if (!debug_server_start_from_env()) return 1;
            s_frame_count = 3;
            run(R"({"id":1,"cmd":"record_frame","frame":3})");
            psx_read_word(0x80000104u);
            psx_read_word(0x801FFFF0u);
            const std::string text = run(R"({"id":2,"cmd":"record_frame_dump"})");
            std::printf("%s", text.c_str());
            Json dump;
            if (!qmtest::json_parse(text, &dump)) return 2;
            return dump["total"].text == "2" && dump["entries"][1]["addr"].text == "0x001FFFF0" ? 0 : 3;
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The read listing takes the MMIO reads (kind 3) out of a recording of every kind: "i" is the
// entry's place in the buffer, "offset" skips that many reads, "total" counts all kinds.
TEST(DebugFamilies, RecordReadsDumpListsOnlyTheMmioReads) {
    std::vector<DebugRecEntry> buf = {
        {4, 0x100, 0x11, 0, 0, 1},         {3, 0x1F801070, 0x22, 0x80010000, 0, 2},
        {0, 0x104, 0x33, 0x80010004, 0, 3}, {3, 0x1F801074, 0x44, 0x80010008, 0, 4},
        {2, 0x1F801810, 0x55, 0x8001000C, 0, 5}, {3, 0x1F801814, 0x66, 0x80010010, 0, 6},
    };
    s_rec_buf = buf.data();
    s_rec_count = static_cast<u32>(buf.size());
    s_rec_frame = 12;
    const std::string r1 = R"({"i":1,"addr":"0x1F801070","val":"0x00000022","pc":"0x80010000"})";
    const std::string r3 = R"({"i":3,"addr":"0x1F801074","val":"0x00000044","pc":"0x80010008"})";
    const std::string r5 = R"({"i":5,"addr":"0x1F801814","val":"0x00000066","pc":"0x80010010"})";
    struct Case {
        const char *keys;
        int offset;
        std::string entries;
    };
    const Case cases[] = {
        {"", 0, r1 + "," + r3 + "," + r5},
        {R"(,"offset":1)", 1, r3 + "," + r5},
        {R"(,"offset":-4)", 0, r1 + "," + r3 + "," + r5},
        {R"(,"offset":3)", 3, ""},
        {R"(,"count":2)", 0, r1 + "," + r3},
        {R"(,"count":0)", 0, r1},
        {R"(,"offset":2,"count":9000)", 2, r5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(std::string(R"({"id":6,"cmd":"record_reads_dump")") + c.keys + "}"),
                  "{\"id\":6,\"ok\":true,\"frame\":12,\"total\":6,\"offset\":" + std::to_string(c.offset) +
                      ",\"entries\":[" + c.entries + "]}\n\n")
            << c.keys;
    }
    s_rec_buf = nullptr;
    s_rec_count = 0;
    s_rec_frame = -1;
}

// The server's switches read their numbers as the requests do: a type is a 32-bit long and an
// address a 32-bit word. A number past 32 bits is neither the small number its low bits make
// (-4294967295 is not pad type 1, 0x180010000 not 0x80010000) nor its range's end where that
// end would be applied (pad type INT_MIN, a watch at 0xFFFFFFFF): the switch is refused.
TEST(DebugServerStart, EnvironmentRefusals) {
    struct Case {
        std::map<std::string, std::string> env;
        const char *said;
        int pad_type;  // the pad type override afterwards
    };
    const Case cases[] = {
        {{{"PSX_WTRACE_BOOT_RANGES", "100-200,300-2FF"}},
         "quillmere: PSX_WTRACE_BOOT_RANGES refused (range 2: hi must exceed lo (physical)); no extra write-ring "
         "ranges armed\n",
         -1},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "1x"}},
         "quillmere: invalid PSX_DEBUG_INITIAL_PAD_TYPE='1x' (expected 0, 1, or 2)\n", -1},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "4294967297"}},
         "quillmere: invalid PSX_DEBUG_INITIAL_PAD_TYPE='4294967297' (expected 0, 1, or 2)\n", -1},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "2"}}, "quillmere: debug cold-boot pad type=2\n", 2},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "-1"}}, "quillmere: debug cold-boot pad type=-1\n", -1},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "-4294967295"}},
         "quillmere: invalid PSX_DEBUG_INITIAL_PAD_TYPE='-4294967295' (expected 0, 1, or 2)\n", -1},
        {{{"PSX_CYC_WATCH", "0x80010000-0x80010100"}},
         "quillmere: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=16\n", -1},
        {{{"PSX_CYC_WATCH", "0x80010000-0x80010100"}, {"PSX_CYC_WATCH_N", "4294967298"}},
         "quillmere: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024\n", -1},
        // An address past 32 bits is no address to watch (0xFFFFFFFF is not the one asked).
        {{{"PSX_CYC_WATCH", "0x180010000-0x80010100"}},
         "quillmere: PSX_CYC_WATCH='0x180010000-0x80010100' refused: an address lies outside the 32-bit range\n", -1},
        {{{"PSX_CYC_WATCH", "0x80010000-0x100000100"}},
         "quillmere: PSX_CYC_WATCH='0x80010000-0x100000100' refused: an address lies outside the 32-bit range\n", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env.begin()->second);
        std::map<std::string, std::string> env = c.env;
        env["PSX_DEBUG_SERVER"] = "any";
        const qmtest::ChildResult r = qmtest::run_in_child(env, [] {
            debug_server_start_from_env();
            std::fflush(stdout);
            return s_pad_type_override;
        });
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(r.exit_code, c.pad_type & 0xFF) << r.output;
    }
    // The function filter: a bound past 32 bits is the last address, so a lo of 0x100000100 is
    // not below a hi of 0x200 and the filter stays off.
    for (const auto &[text, state] :
         {std::pair<const char *, const char *>{"0x100 ; 0x200",
                                                R"("filter_lo":"0x00000100","filter_hi":"0x00000200","active":1)"},
          {"0x100000100,0x200", R"("filter_lo":"0x00000000","filter_hi":"0xFFFFFFFF","active":0)"},
          {"0x100,0x100000000", R"("filter_lo":"0x00000100","filter_hi":"0xFFFFFFFF","active":1)"}}) {
        const std::string want = state;
        const qmtest::ChildResult filter =
            qmtest::run_in_child({{"PSX_DEBUG_SERVER", "any"}, {"PSX_FN_FILTER", text}}, [&want] {
                debug_server_start_from_env();
                const std::string reply = run(R"({"cmd":"fn_stats"})");
                std::printf("%s", reply.c_str());
                return reply.find(want) != std::string::npos ? 0 : 1;
            });
        EXPECT_EQ(filter.exit_code, 0) << text << ": " << filter.output;
    }

    // A port another socket listens on: the server says so and goes no further (a later
    // switch such as the boot write ranges is not even read).
    int taken_port = 0;
    const int taken = platform_tcp_listen_loopback(0, &taken_port, nullptr, nullptr);
    ASSERT_GE(taken, 0);
    const std::string port = std::to_string(taken_port);
    const qmtest::ChildResult busy =
        qmtest::run_in_child({{"PSX_DEBUG_SERVER", port}, {"PSX_WTRACE_BOOT_RANGES", "x"}}, [] {
            const int started = debug_server_start_from_env();
            std::fflush(stdout);
            return started;
        });
    close(taken);
    EXPECT_EQ(busy.exit_code, 0) << busy.output;
    EXPECT_NE(busy.output.find("quillmere: debug server bind(" + port + ") FAILED\n"), std::string::npos) << busy.output;
    EXPECT_EQ(busy.output.find("PSX_WTRACE_BOOT_RANGES"), std::string::npos) << busy.output;

    char error[96];
    u32 lo[8], hi[8];
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1000 - 2000, 80003000-80004000", lo, hi, 8, error, sizeof error), 2);
    EXPECT_EQ(hi[1], 0x4000u);
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1-2,x", lo, hi, 8, error, sizeof error), -1);
    EXPECT_STREQ(error, "range 2: expected hex lo-hi");
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1-2,1-2,1-2", lo, hi, 2, error, sizeof error), -1);
    EXPECT_STREQ(error, "more than 2 ranges");
    // A bound past 32 bits is refused, not cut to its low bits (1-2 here).
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("100000001-100000002", lo, hi, 8, error, sizeof error), -1);
    EXPECT_STREQ(error, "range 1: expected hex lo-hi");
}

}  // namespace
