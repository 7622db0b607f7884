"""The device, BIOS, trace and runtime rows of the debug command table against a running guest.

Every row answers with its defaults, every required key's error has its exact text, and every
reply (its lines joined) parses as JSON with its top-level keys in the documented order. The SIO
byte windows are read over a second guest that reads its pad.
"""
import csv
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["QM_SOURCE_DIR"], "tests", "support"))
import debug_client  # noqa: E402

HEAD = ["id", "ok"]
LIST = ["total", "oldest", "entries", "emitted"]
ZERO_TRACE = ["total", "available", "entries"]

# (command, request keys, top-level keys after id and ok)
ROWS = [
    ("phase_profile", {}, ["window_s", "samples", "interp_samples", "interp_share", "native_samples", "native_share",
                           "static_samples", "static_share", "gpu_samples", "gpu_share", "other_samples",
                           "other_share", "exc_samples", "exc_share", "samples_total", "interp_total"]),
    ("starv_ring", {}, ["total", "returned", "entries"]),
    ("data_shards", {}, ["enabled", "enters", "replays", "captures_armed", "captures_ok", "captures_poisoned",
                         "verify_fail", "shards", "bytes_replayed", "cyc_credited", "recording", "last_key",
                         "last_poison_key", "poison_mmio", "poison_dma", "poison_thread", "poison_budget",
                         "poison_stale"]),
    ("vsync_query_hle", {}, ["enabled", "horizon_enabled", "extra_horizon_enabled", "horizon_any", "calls", "handled",
                             "fallback_mode", "fallback_diagnostic", "fallback_layout", "horizon_sites", "horizon_hits",
                             "horizon_cycles", "extra_horizon_sites", "extra_horizon_hits", "extra_horizon_cycles"]),
    ("warm_cd_route", {}, ["configured", "enabled", "armed", "active", "routes", "active_route", "arm_lba",
                           "route_entries", "next_entry", "rate", "matches", "mismatches", "sectors", "consumer_waits",
                           "consumer_wait_cycles"]),
    ("phase_hot", {}, ["set", "phase_samples_total", "hash_drops", "top"]),
    ("gcp_ring", {}, ["period", "total", "capacity", "oldest_frame", "newest_frame", "oldest_cycle", "newest_cycle"]),
    ("gcp_ring", {"key": "fn", "top": 3}, ["period", "total", "capacity", "oldest_frame", "newest_frame",
                                           "oldest_cycle", "newest_cycle", "key", "rows", "weight", "drops", "top"]),
    ("idle_skip", {}, ["enabled", "skips", "cycles_skipped", "last_pc", "last_quantum"]),
    ("lockstep", {}, ["lockstep"]),
    ("lockstep_func", {}, ["lockstep_func"]),
    ("xlate", {}, ["xlate"]),
    ("parity_dump", {"count": 4}, ["total", "armed", "frozen", "count", "entries", "emitted"]),
    ("parity_ctl", {}, ["armed", "frozen", "total"]),
    ("devtrace_dump", {"count": 4}, ["total", "armed", "count", "events", "emitted"]),
    ("devtrace_ctl", {}, ["armed", "total"]),
    ("latency", {}, ["summary"]),
    ("latency", {"raw": 1}, ["summary", "frames"]),
    ("vk_perf", {}, ["vk_perf"]),
    ("game_options", {}, ["go"]),
    ("stack_profile", {}, ["sp"]),
    ("xprobe", {}, ["xprobe"]),
    ("xprobe_arm", {}, ["frame_trip", "stk_kb", "warmup"]),
    ("xprobe_watch", {}, ["count", "watching", "note"]),
    ("ce_profile", {}, ["ce"]),
    ("irq_state", {}, ["i_stat", "i_mask", "pending", "cop0_sr", "IEc", "IM2", "BEV", "dpcr", "dicr"]),
    ("vblank_rate", {}, ["cycle_paced_raise", "delivered", "pollhack_raise", "doff_min", "doff_max", "doff_cnt",
                         "video_standard", "vblank_cycles", "hblank_cycles", "lines_per_frame",
                         "video_standard_changes"]),
    ("cycles_to_next_event", {}, ["i_stat", "i_mask", "cycles_to_next_event", "timers", "cdrom", "dma", "sio"]),
    ("timers_state", {}, ["timers"]),
    ("cdrom_state", {}, ["seq", "has_disc", "index", "stat", "request", "irq_enable", "irq_flag", "mode",
                         "param_count", "response_read", "response_count", "sector_available", "sector_read_pos",
                         "sector_size", "reading", "read_msf", "read_cmd", "read_delay", "read_hold_cycles",
                         "read_hold_events", "int1_pended", "int1_lost", "int1_pending_now", "accel_consumer_waits",
                         "accel_consumer_wait_cycles", "ring_starved", "ring_dropped", "filter_file",
                         "filter_channel", "muted", "seek_msf", "pending", "last_sector", "i_stat"]),
    ("cdrom_sector_dump", {}, ["current", "last", "offset", "len", "hex"]),
    ("cdrom_sector_history", {}, LIST),
    ("cdrom_sector_history_clear", {}, []),
    ("cdrom_command_history", {}, LIST),
    ("cdrom_command_history_clear", {}, []),
    ("cdrom_trace_dump", {}, LIST),
    ("cdrom_trace_clear", {}, []),
    ("dma_state", {}, ["dpcr", "dicr", "channels", "gpu_ot", "gpu_ot_chcr", "gpu_ot_cancels"]),
    ("dma_trace_dump", {}, LIST),
    ("dma_trace_clear", {}, []),
    ("dma_cdrom_history", {}, LIST),
    ("sio_state", {}, ["sio_stat", "sio_ctrl", "sio_rx", "pad_buttons", "mc_probes", "mc_acks", "mc_cmds", "mc_reads",
                       "mc_read_done", "mc_last_caller", "mc_aborts", "mc_abort_state", "mc_abort_ctrl",
                       "mc_max_state", "tx_writes", "tx_gated", "last_ctrl_on_tx"]),
    ("mc_status", {}, ["slot0", "slot1"]),
    ("spu_status", {}, ["ctrl", "active_mask", "main_l", "main_r", "cd_l", "cd_r", "key_on_count", "render_frames",
                        "nonzero_frames", "last_peak", "peak", "cd_frames", "cd_push_frames", "cd_overflow_frames",
                        "cd_underflow_frames", "pmon", "non", "eon", "endx", "irq_flag", "irq_addr", "reverb_on",
                        "reverb_mbase", "reverb_cur", "capture_pos", "noise_lfsr", "sweep_l_mask", "sweep_r_mask",
                        "sweep_main"]),
    ("spu_voices", {}, ["ctrl", "main_l", "main_r", "kon", "koff", "pmon", "non", "eon", "endx", "active_mask",
                        "voices"]),
    ("spu_ram", {}, ["addr", "len", "hex"]),
    ("spu_events", {}, ["total", "count", "events"]),
    ("spu_events_reset", {}, []),
    ("audio_stats", {}, ["taps", "pump_calls", "pump_skips", "underruns", "queue_hiwater", "queue_lowater", "mutes",
                         "unmutes", "events_total", "out", "spu_out"]),
    ("audio_events", {}, ["total", "count", "events"]),
    ("sio_arm_audit", {}, ["countdown_after_last_card", "by_device"]),
    ("sio_burst_stats", {}, ["calls", "iters_total", "iter_max", "break_idle", "break_mode_clear", "break_capped",
                             "fires_in_burst", "last_iters", "last_break_reason"]),
    ("pace_state", {}, ["sio_model", "sio_quantum_cycles", "timing_active", "shift_active", "shift_remaining",
                        "tx_buffered", "ack_active", "ack_remaining", "bus_owner", "bus_byte_index",
                        "tx_writes_buffered", "tx_writes_dropped_busy", "tx_writes_dropped_cross_device",
                        "tx_buffer_promoted", "tx_buffer_promoted_during_card", "pad_byte_processed_in_card_data",
                        "cross_device_pad_during_card"]),
    ("chain_trace", {}, ZERO_TRACE),
    ("sio_trace", {}, ["total", "count", "entries"]),
    ("sio_trace_window", {"seq": 0}, ["total", "oldest", "seq", "entries", "emitted"]),
    ("sio_pc_trace", {}, ZERO_TRACE),
    ("sio_pc_window", {"byte_seq": 7}, ["total", "available", "byte_seq", "entries", "emitted"]),
    ("sio_ctrl_reg_trace", {}, ZERO_TRACE),
    ("sio_ctrl_reg_window", {"byte_seq": 7}, ["total", "available", "byte_seq", "entries", "emitted"]),
    ("sio_ctrl_reg_clear", {}, []),
    ("restore_trace", {}, ZERO_TRACE),
    ("restore_trace_window", {"byte_seq": 1}, ["total", "available", "byte_seq", "entries", "emitted"]),
    ("restore_trace_clear", {}, []),
    ("thread_trace", {}, ["total", "available", "entries", "emitted", "oldest_seq"]),
    ("thread_trace_clear", {}, []),
    ("thread_ctx_ring", {}, ["total", "available", "entries"]),
    ("sreg_trace_dump", {}, ["total", "available", "oldest_seq", "entries", "emitted"]),
    ("sreg_trace_find", {}, ["found", "total", "entries"]),
    ("sreg_trace_stats", {}, ["total", "available", "capacity"]),
    ("sreg_trace_clear", {}, []),
    ("probe_trace", {}, ZERO_TRACE),
    ("probe_clear", {}, []),
    ("dirty_ram_stats", {}, ["blocks_run", "insns_run", "aborts", "guard_yields", "native_handoffs", "dirty_bitmap",
                             "per_pc", "per_pc_matching", "per_pc_skipped", "per_pc_emitted", "dirty_bitmap_words",
                             "text_native_blocked", "text_diverged_pages", "text_exact_mismatches",
                             "text_exact_last_range", "text_exact_last_len", "text_exact_last_mismatch",
                             "text_exact_last_live", "text_exact_last_ref", "text_modified_bitmap_words",
                             "text_diverged_bitmap_words"]),
    ("dirty_ram_unsupported", {}, ["aborts", "midblock", "entry", "entry_ra", "entry_sp", "entry_insns", "last_pc",
                                   "last_insn", "reason"]),
    ("dirty_block_log", {}, ["total", "available", "target_lo", "target_hi", "entries", "emitted"]),
    ("dirty_flow_log", {}, ["total", "available", "target_lo", "target_hi", "entries", "emitted"]),
    ("dirty_insn_log", {}, ["total", "available", "pc_lo", "pc_hi", "changed_only", "entries", "emitted"]),
    ("fntrace_arm_clear", {}, []),
    ("fntrace_armed", {}, ["count", "targets"]),
    ("fntrace_clear", {}, []),
    ("fntrace_dump", {}, ["total", "available", "seq_lo", "seq_hi", "target_lo", "target_hi", "armed", "entries",
                          "emitted"]),
    ("unknown_dispatch_log", {}, ["total", "unique", "summary"]),
    ("unknown_dispatch_log", {"tail": 5}, ["total", "unique", "tail", "entries"]),
    ("bioscall_dump", {}, ["total", "unique", "counts"]),
    ("bioscall_dump", {"tail": 5}, ["total", "tail", "entries"]),
    ("guest_tty_dump", {}, ["total", "tail", "hex"]),
    ("bios_info", {}, ["image_id", "sha256", "crc32", "size", "bundled", "kbless_ram_lo", "kbless_ram_hi",
                       "kbless_rom_off", "shell_entry_phys", "deliver_event_ret", "image_wordsum", "loaded_wordsum",
                       "match"]),
    ("hle_dump", {}, ["backend", "boot_skip", "boot_turbo_active", "total"]),
    ("hle_dump", {"tail": 4}, ["total", "start", "entries", "truncated"]),
    ("card_trace_dump", {}, ["total", "count", "filtered", "entries"]),
    ("card_txn_dump", {}, ["total_closed", "open", "slot_filter", "count", "entries", "emitted"]),
    ("card_read_summary", {}, ["count", "cap", "entries"]),
    ("card_read_summary_reset", {}, []),
    ("card_data_writes", {}, ["total_seq", "avail", "count", "entries"]),
    ("card_data_writes_reset", {}, []),
    ("sio_irq_dump", {}, ["total", "shown", "src_filter", "entries", "emitted"]),
    ("sio_irq_window", {"byte_seq": 3}, ["total", "available", "byte_seq", "src_filter", "entries", "emitted"]),
    ("evcb_snapshot", {}, ["snapshot"]),
    ("evcb_walk_dump", {}, ["total", "entry_count", "exit_count", "shown", "snapshots"]),
    ("evcb_walk_stats", {}, ["total", "entry_count", "exit_count", "unwound_count", "pending_active", "ring_cap",
                             "max_entries"]),
    ("imask_trace", {}, ["bit7_sets", "bit7_clears", "total", "count", "entries"]),
    ("card_handoff", {}, ["armed", "total", "count", "entries"]),
]

# (command, request keys, the exact reply after the id)
ERRORS = [
    ("sio_trace_window", {}, '"ok":false,"error":"missing seq"}'),
    ("sio_pc_window", {}, '"ok":false,"error":"missing byte_seq"}'),
    ("sio_ctrl_reg_window", {}, '"ok":false,"error":"missing byte_seq"}'),
    ("restore_trace_window", {}, '"ok":false,"error":"missing byte_seq"}'),
    ("sio_irq_window", {}, '"ok":false,"error":"missing byte_seq"}'),
    ("fntrace_arm", {}, '"ok":false,"error":"missing target"}'),
    ("card_buffer_dump", {"slot": 2, "offset": 999999}, '"ok":false,"error":"bad slot"}'),
    ("card_buffer_dump", {"offset": 131073}, '"ok":false,"error":"bad offset"}'),
    ("card_buffer_dump", {"len": 0}, '"ok":false,"error":"bad len"}'),
    ("audio_wav", {}, '"ok":false,"err":"missing path"}'),
    ("audio_wav", {"path": "x.wav"}, '"ok":false,"err":"dump failed (bad tap/path or empty ring)"}'),
]


def raw(port, line):
    return debug_client.request_raw(port, line).decode()


def serve(guest, cwd):
    """psx-headless-run running the guest program with the debug server on: the process and its
    port (None when it never listened)."""
    build = os.environ["QM_BUILD_DIR"]
    env = dict(os.environ, PSX_DEBUG_SERVER="any")
    proc = subprocess.Popen(
        [os.path.join(build, "psx-headless-run"), os.path.join(build, "guest", guest), "--frames", "100000000"],
        cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        m = re.search(r"LISTENING on 127\.0\.0\.1:(\d+)", line)
        if m:
            return proc, int(m.group(1))
    return proc, None


class ServedGuest(unittest.TestCase):
    """A test class over one guest program served for all its tests."""

    GUEST = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.proc, cls.port = serve(cls.GUEST, cls.work.name)
        cls.started = time.monotonic()

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.kill()
            cls.proc.wait()
        cls.proc.stdout.close()
        cls.work.cleanup()

    def req(self, cmd, **keys):
        return debug_client.request(self.port, cmd, id=5, **keys)


class DeviceRowsTest(ServedGuest):
    GUEST = "spin.exe"

    def test_every_row_parses_with_its_keys_in_order(self):
        self.assertIsNotNone(self.port)
        for cmd, keys, want in ROWS:
            with self.subTest(cmd=cmd, keys=keys):
                reply = self.req(cmd, **keys)
                got = list(reply.keys())
                self.assertEqual(got[:2], HEAD)
                self.assertTrue(reply["ok"], reply)
                self.assertEqual(got[2:], want)

    def test_required_keys_and_bad_values_give_their_texts(self):
        for cmd, keys, want in ERRORS:
            with self.subTest(cmd=cmd, keys=keys):
                body = ",".join(['"%s":%s' % (k, '"%s"' % v if isinstance(v, str) else v) for k, v in keys.items()])
                line = '{"id":9,"cmd":"%s"%s}' % (cmd, "," + body if body else "")
                self.assertEqual(raw(self.port, line).strip(), '{"id":9,' + want)

    def test_sio_and_spu_edges(self):
        self.assertEqual(self.req("spu_ram", addr=524280, len=16)["len"], 8)
        self.assertEqual(self.req("spu_ram", addr=524288)["len"], 0)
        self.assertEqual(self.req("spu_ram", addr=524288)["hex"], "")
        self.assertLessEqual(len(self.req("spu_events", count=0)["events"]), 1)
        imask = self.req("imask_trace", count=0)
        # A count below 1 still lists one entry of a non-empty trace; this guest leaves it empty.
        self.assertEqual(len(imask["entries"]), 0 if imask["total"] == 0 else 1)
        self.assertEqual(self.req("card_handoff", count=0)["entries"], [])
        self.assertEqual(self.req("card_handoff", count=0)["count"], 0)
        self.assertEqual(self.req("cycles_to_next_event")["cdrom"], 4294967295)
        b0 = self.req("bioscall_dump", table="0xB0", index=3)
        b176 = self.req("bioscall_dump", table=176, index=3)
        self.assertEqual(b0["counts"], b176["counts"])

    def test_runtime_rows(self):
        # The sampler wakes every millisecond; on a busy machine it wakes less often, so wait
        # for the samples rather than for a fixed time (bounded well inside the test's limit).
        wait = 3.5 - (time.monotonic() - self.started)
        if wait > 0:
            time.sleep(wait)
        deadline = time.monotonic() + 60
        prof = self.req("phase_profile")
        while prof["samples"] < 2000 and time.monotonic() < deadline:
            time.sleep(0.25)
            prof = self.req("phase_profile")
        self.assertGreaterEqual(prof["samples"], 2000)
        total = sum(prof[k] for k in ("interp_share", "native_share", "static_share", "gpu_share", "other_share"))
        self.assertAlmostEqual(total, 1.0, delta=0.001)
        self.assertEqual(self.req("phase_profile", window=100)["window_s"], 62)
        self.assertEqual(self.req("phase_profile", window=0)["window_s"], 1)
        self.assertEqual(self.req("phase_hot", set="s")["set"], "static")
        self.assertEqual(self.req("phase_hot", set="x")["set"], "native")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "gcp.csv")
            reply = self.req("gcp_ring", path=path, frame_lo=-5)
            with open(path, newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["seq", "cycle", "frame", "weight", "phase", "flags", "block", "fn", "ra",
                                       "native", "disp"])
            self.assertEqual(len(rows) - 1, reply["rows"])
            self.assertGreater(reply["rows"], 0)
            missing = self.req("gcp_ring", path=os.path.join(d, "no", "such", "gcp.csv"))
            self.assertEqual(missing, {"id": 5, "ok": False, "error": "cannot open path"})
        self.assertNotIn("frames", self.req("latency", raw=0))
        # The Vulkan renderer's report as it gives it: the empty list of a build without it.
        self.assertEqual(raw(self.port, '{"id":4,"cmd":"vk_perf","count":5}').strip(),
                         '{"id":4,"ok":true,"vk_perf":[]}')
        watch = self.req("xprobe_watch")
        self.assertEqual((watch["count"], watch["watching"]), (0, []))
        self.assertEqual(self.req("starv_ring")["total"], 0)
        # Enabling data shards arms no recording by itself: the bus keeps running unrecorded.
        on = self.req("data_shards", enable=1)
        self.assertEqual((on["enabled"], on["recording"]), (1, 0))
        self.assertEqual(self.req("data_shards", enable=0)["enabled"], 0)

    def test_traces_and_files(self):
        self.assertEqual(self.req("fntrace_arm", target="FFFFFFFF")["armed"], 0)
        self.assertEqual(raw(self.port, '{"id":4,"cmd":"fntrace_arm","target":"0"}').strip(), '{"id":4,"ok":true}')
        self.assertEqual(self.req("fntrace_arm", target="80010000")["armed"], 1)
        self.assertEqual(self.req("fntrace_armed")["targets"], ["0x80010000"])
        self.req("fntrace_arm", target="FFFFFFFF")
        # The guest dispatches a few functions per frame, so a sanitizer build takes seconds to
        # record a dozen: wait for them rather than for a fixed time (bounded inside the limit).
        deadline = time.monotonic() + 60
        while self.req("fntrace_dump", count=1)["total"] < 12 and time.monotonic() < deadline:
            time.sleep(0.1)
        dump = self.req("fntrace_dump", seq_lo=4, seq_hi=10)
        self.assertGreaterEqual(dump["total"], 12)
        self.assertEqual([e["seq"] for e in dump["entries"]], list(range(4, 10)))
        self.req("fntrace_arm", target="0")
        reply = self.req("dirty_insn_dump_file")
        self.assertEqual(reply["file"], "dirty_insn_log.json")
        self.assertTrue(os.path.exists(os.path.join(self.work.name, "dirty_insn_log.json")))
        os.makedirs(os.path.join(self.work.name, "adir"), exist_ok=True)
        self.assertEqual(raw(self.port, '{"id":6,"cmd":"dirty_block_dump_file","path":"adir"}'),
                         '{"id":6,"ok":false,"error":"open failed"}\n\n')
        with tempfile.TemporaryDirectory() as d:
            # The request reader takes a quoted value up to the next quote, so a quote in a path
            # can only arrive in a bare value.
            quoted = os.path.join(d, 'a"b.json')
            line = '{"id":8,"cmd":"dirty_block_dump_file","path":%s}' % quoted
            reply = debug_client.json.loads("".join(raw(self.port, line).split("\n")))
            self.assertEqual(reply["file"], quoted)


class SioTraceWindowTest(ServedGuest):
    """The SIO byte windows over a guest that reads its pad every frame."""

    GUEST = "savestate_machine.exe"

    def test_windows_list_the_bytes_the_trace_lists(self):
        self.assertIsNotNone(self.port)
        # Five bytes a frame: wait for a few hundred rather than for a fixed time.
        deadline = time.monotonic() + 60
        while self.req("sio_trace", count=1)["total"] < 200 and time.monotonic() < deadline:
            time.sleep(0.1)
        # A negative "before" is 0: the byte asked for alone.
        window = self.req("sio_trace_window", seq=100, before=-5, after=0)
        self.assertEqual([e["seq"] for e in window["entries"]], [100])
        self.assertEqual(window["emitted"], 1)
        # The newest bytes, read by both commands: the same records.
        newest = self.req("sio_trace", count=64)["entries"]
        self.assertEqual(len(newest), 64)
        first = newest[0]["seq"]
        self.assertEqual([e["seq"] for e in newest], list(range(first, first + 64)))
        window = self.req("sio_trace_window", seq=first, before=0, after=63)
        self.assertEqual(window["entries"], newest)


if __name__ == "__main__":
    unittest.main()
