// Handlers of the watch, write-trace, freeze-diagnosis and instruction-watch rows of the debug
// command table.
#pragma once
#include "util/types.h"

extern "C" {
// Reads the required "lo" and "hi" (hex); 0 after answering "missing lo" or "missing hi".
int debug_read_lo_hi(int id, const char *line, u32 *lo, u32 *hi);

// Byte watchpoints, write-trace ranges and rings, CD-ROM read timing.
void handle_watch(int id, const char *line);
// A handler that takes its bounds from debug_read_lo_hi must return on 0 without sending another
// error, because the missing bound has already been answered.
void handle_unwatch(int id, const char *line);
void handle_wtrace_arm(int id, const char *line);
void handle_wtrace_disarm(int id, const char *line);
void handle_wtrace_disarm_all(int id, const char *line);
void handle_wtrace_reset(int id, const char *line);
void handle_wtrace_ranges(int id, const char *line);
// For a key that merely limits a listing, holding the number at the range's end does no harm: a
// count of 3000000000 reads as 2147483647. A negative count is still read as negative, so it needs
// a lower bound before it serves as a loop limit or index.
void handle_wtrace_dump(int id, const char *line);
void handle_cdrom_timing_dump(int id, const char *line);
void handle_wtrace_stats(int id, const char *line);
// The line writers return nothing, so a listing that passes the reply's size limit gets no sign
// from them that lines were dropped. debug_reply_space does show it, by returning null.
void handle_wtrace_boot_dump(int id, const char *line);
void handle_wtrace_boot_summary(int id, const char *line);
void handle_wtrace_boot_stats(int id, const char *line);
void handle_wtrace_boot_clear(int id, const char *line);
void handle_wtrace_all_dump(int id, const char *line);
void handle_wtrace_all_stats(int id, const char *line);
void handle_wtrace_all_reset(int id, const char *line);
void handle_wtrace_trans_dump(int id, const char *line);
void handle_wtrace_trans_stats(int id, const char *line);
void handle_wtrace_trans_reset(int id, const char *line);
void handle_call_focus_dump(int id, const char *line);
void handle_call_focus_stats(int id, const char *line);
void handle_call_focus_reset(int id, const char *line);
void handle_wtrace_range(int id, const char *line);
}

extern "C" {
// Instruction watches.
void handle_dirty_insn_gate(int id, const char *line);
// Word readers such as json_get_hex report a number past 32 bits but do not answer the client. A
// handler that applies the value has to send the error itself, with debug_send_past_error when the
// key has no message of its own, and then leave its state as it was.
void handle_insn_freeze(int id, const char *line);
void handle_insn_freeze_status(int id, const char *line);
void handle_insn_freeze_target(int id, const char *line);
void handle_s3_smear_watch(int id, const char *line);
void handle_callret_watch(int id, const char *line);
void handle_insn_freeze_snapshot(int id, const char *line);
void handle_ra_load_watch(int id, const char *line);
}

extern "C" {
// Freeze diagnosis, trace rings of the core, cycle watch, PC probe and MMIO traces.
void handle_freeze_check(int id, const char *line);
// The separate extern "C" blocks give the same linkage and merely group the families. A
// declaration placed between two of them would get C++ linkage instead, and would conflict with a
// definition of the same function made as extern "C".
void handle_d44_ring(int id, const char *line);
void handle_irqctx_ring(int id, const char *line);
void handle_irq_exc_stats(int id, const char *line);
void handle_dma_hold_stats(int id, const char *line);
void handle_dma_hold_ring(int id, const char *line);
void handle_sp_ring(int id, const char *line);
void handle_disp_ring(int id, const char *line);
void handle_cyc_watch(int id, const char *line);
void handle_cyc_watch_dump(int id, const char *line);
void handle_cyc_watch_clear(int id, const char *line);
void handle_pc_probe_arm(int id, const char *line);
void handle_pc_probe_dump(int id, const char *line);
void handle_pc_probe_clear(int id, const char *line);
void handle_mmio_dump(int id, const char *line);
void handle_mmio_clear(int id, const char *line);
void handle_capture_freeze(int id, const char *line);
void handle_rtrace_dump(int id, const char *line);
void handle_rtrace_clear(int id, const char *line);
void handle_rtrace_arm(int id, const char *line);
void handle_rtrace_ranges(int id, const char *line);
void handle_rtrace_stats(int id, const char *line);
}

extern "C" {
// Overlay loader and autocompile.
void handle_overlay_dump(int id, const char *line);
// This header brings in just the integer types, so a file that defines these handlers must also
// include debug_commands.h for the request readers and reply writers. The handler type lives there
// too, so a wrong signature declared here shows up only where the function is put into a table
// row.
void handle_overlay_loader_status(int id, const char *line);
void handle_overlay_candidates(int id, const char *line);
void handle_overlay_static_entries(int id, const char *line);
void handle_overlay_native_ring(int id, const char *line);
void handle_overlay_irq_suppress_on(int id, const char *line);
void handle_overlay_irq_suppress_off(int id, const char *line);
void handle_overlay_irq_ratelimit(int id, const char *line);
void handle_overlay_native_event_granularity(int id, const char *line);
void handle_overlay_diff_on(int id, const char *line);
void handle_overlay_diff_off(int id, const char *line);
void handle_overlay_shadow_dump(int id, const char *line);
void handle_overlay_shadow_detail(int id, const char *line);
void handle_overlay_fp_dump(int id, const char *line);
void handle_overlay_native_on(int id, const char *line);
void handle_overlay_native_off(int id, const char *line);
void handle_overlay_native_block(int id, const char *line);
void handle_overlay_cps_probe(int id, const char *line);
// A row that leaves out its oom member gets DEBUG_OOM_NONE, which answers nothing if memory runs
// out. A command with a large reply whose client waits for an answer needs one of the other values
// in its row.
void handle_overlay_capture_dump(int id, const char *line);
void handle_autocompile_status(int id, const char *line);
void handle_autocompile_run(int id, const char *line);
void handle_overlay_rescan(int id, const char *line);
}

extern "C" {
// Input injection: stored and reported; no pad reads the overrides in this build.
void handle_set_input(int id, const char *line);
void handle_press(int id, const char *line);
void handle_pad_status(int id, const char *line);
void handle_rewind_status(int id, const char *line);
void handle_clear_input(int id, const char *line);
void handle_input_route_clear(int id, const char *line);
// A handler receives nothing but the id and the line, so whatever must last from one command to
// the next has to be stored outside it. Copy text out of line rather than keeping the pointer, as
// the interface does not promise that it outlives the call.
void handle_input_route_append(int id, const char *line);
void handle_input_route_start(int id, const char *line);
void handle_input_route_stop(int id, const char *line);
void handle_input_route_status(int id, const char *line);
}

extern "C" {
// Save states, run control (removed rows), the dirty break and the frame history.
void handle_savestate(int id, const char *line);
// Work that finishes after its command has ended cannot add to that command's reply, because the
// writers append nothing outside a command. The outcome of such deferred work has to be stored and
// reported by a later request.
void handle_savestate_status(int id, const char *line);
void handle_snapshot_status(int id, const char *line);
void handle_turbo(int id, const char *line);
void handle_turbo_state(int id, const char *line);
void handle_pause(int id, const char *line);
void handle_continue(int id, const char *line);
void handle_step(int id, const char *line);
void handle_run_to_frame(int id, const char *line);
void handle_dirty_break_range(int id, const char *line);
void handle_dirty_break_clear(int id, const char *line);
void handle_dirty_break_state(int id, const char *line);
void handle_history(int id, const char *line);
void handle_get_frame(int id, const char *line);
// Frame numbers above 2147483647 do not fit json_get_int, which would hold them at that value;
// json_get_auto32 reads up to 4294967295. Keys are found by their quoted name, so "end" does not
// match inside "end_frame", and their order in the line does not matter.
void handle_frame_range(int id, const char *line);
void handle_frame_timeseries(int id, const char *line);
void handle_first_failure(int id, const char *line);
// An end computed from an address and a length in 32-bit words can wrap: 0xFFFFFFF0 plus 0x20
// gives 0x10, which would pass a plain upper-bound test. Compare the length with the room left
// after the address instead.
void handle_read_frame_ram(int id, const char *line);
void handle_set_snapshot(int id, const char *line);
void handle_get_snapshots(int id, const char *line);
}

extern "C" {
// CD-ROM DMA log, instant-load budget and the event ring.
void handle_cd_read_log(int id, const char *line);
void handle_cdrom_instant_rate(int id, const char *line);
void handle_event_ring_dump(int id, const char *line);
void handle_event_ring_tail(int id, const char *line);
// The reply is empty when a handler starts, so it has nothing to clear first. An action with no
// data to return still needs send_ok, or its client gets no confirmation.
void handle_event_ring_clear(int id, const char *line);
}
