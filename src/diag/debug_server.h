// Debug command server hooks and the shared diagnostics values: the registered guest CPU, the
// host frame counter, the trace hooks the bus, the dispatcher, the interrupt code and the SIO
// call, the read watch, cycle watch and dirty break, the debug input overrides, the frame
// recorder, the capture mark and the freeze-dump section writers. The server itself is never
// started by the start-up sequence, so most hooks are empty and the rings they would feed stay
// empty; the debug commands read the state declared here.
#pragma once
#include <cstdio>

#include "core/cpu/cpu_state.h"
#include "core/debug_hooks.h"
#include "gpu/gpu_display.h"

extern "C" {
// Arms the machine's debugging hooks (core/debug_hooks.h) with this server's entry points; the
// server's start does, and is idempotent.
void debug_server_arm_hooks(void);

// Registers the guest CPU and installs the guest cycle profiler; returns its period.
u32 debug_server_set_cpu(CPUState *cpu);
// General registers 31 and 29 of the registered CPU; 0 without one.
u32 debug_guest_ra(void);
u32 debug_guest_sp(void);

// I/O access trace hooks (physical address, value cut to the width, width in bytes); empty
// while the server is not started.
void debug_server_trace_mmio_read(u32 phys, u32 value, u32 width);
void debug_server_trace_mmio_write(u32 phys, u32 value, u32 width);
// Every table row the dispatcher runs; empty while the server is not started.
void debug_server_trace_dispatch(u32 addr);
// A probe point for BIOS modules; empty.
void debug_server_log_probe(void);
// Serves a pending debug request; returns at once while the server is not started.
void debug_server_poll(void);
// The fatal halt's serving round: a command whose handler raised the halt (it never returns) is
// answered with the halt's error reply first, so that its client gets an answer and every later
// request is served; then one round of debug_server_poll.
void debug_server_postmortem_poll(void);
// Whether the server listens, its port and its last socket error (0s while not started).
void debug_server_get_status(int *listening, int *port, int *last_error);
// Milliseconds replies spent blocked in sends, and clients dropped for a stalled send.
u64 debug_server_get_tcp_stall_ms(void);
u32 debug_server_get_tcp_drops(void);
// Holds the emulation thread while a client has paused it; returns at once while the server
// is not started.
void debug_server_wait_if_paused(void);
// Every SIO register write (address, value, width); empty while the server is not started.
void debug_server_log_sio_write(u32 addr, u32 value, u32 width);
// Guest thread scheduler steps (event code, context, three values) and state-restore escapes
// (kind, pc, escape code); empty while the server is not started.
void debug_server_log_thread_event(int code, CPUState *cpu, u32 a, u32 b, u32 c);
void debug_server_log_restore_event(int kind, u32 pc, int code);
// Further empty hooks kept for callers that need no conditional code.
void debug_server_cyc_observe(u32 addr);
void debug_server_log_call_entry_cpu(CPUState *cpu, u32 addr);
void debug_server_trace_write_check(u32 addr, u32 value, u32 width);
// Notes a static function entry for the phase sampler (g_psx_last_fn_entry).
void debug_server_log_call_entry_fn(u32 addr);

// ---- RAM read watch: entries of kind 4 ("ramr") for reads of [lo, hi) in the recorded frame ----
struct DebugRecEntry {
    u32 kind;  // 4: RAM read
    u32 addr;
    u32 value;
    u32 pc;
    u32 ra;
    u64 cycle;
};
enum : u32 { DEBUG_REC_CAPACITY = 400000 };
extern u32 s_rwatch_lo, s_rwatch_hi;
extern s64 s_rec_frame;  // frame being recorded; negative: none
extern u32 s_rec_count;
extern u32 s_rec_overflow;
// The recording buffer: DEBUG_REC_CAPACITY entries, null until the server's start sets a read
// watch (nothing else can be recorded).
extern DebugRecEntry *s_rec_buf;
// Creates the recording buffer; 0 when it cannot be had.
int debug_server_rec_buf_create(void);
void debug_server_trace_ram_read_watch(u32 phys, u32 value);

// ---- Cycle watch and dirty break ----
// The cycle watch keeps up to DEBUG_CYC_WATCH_RING hits; arming without a count asks for the default.
enum : u32 { DEBUG_CYC_WATCH_RING = 1024, DEBUG_CYC_WATCH_DEFAULT_HITS = 16 };
struct DebugCycWatchHit {
    u32 hit;
    u32 phys;
    u64 cycles;
};
extern s32 s_cyc_watch_armed;
extern u32 s_cyc_watch_anchor, s_cyc_watch_anchor_phys;
extern u32 s_cyc_watch_end, s_cyc_watch_end_phys;  // end 0: no region, hits at the anchor
extern s32 s_cyc_watch_in_region;
extern u64 s_cyc_watch_region_start;
extern u32 s_cyc_watch_max_hits;  // 1 to 1,024
extern u32 s_cyc_watch_hits;
extern u32 s_cyc_watch_last_phys;
extern u64 s_cyc_watch_last_cycle;
extern DebugCycWatchHit s_cyc_watch_ring[DEBUG_CYC_WATCH_RING];
// Disarms the cycle watch and sets it up afresh (anchor and end raw and physical, max_hits, no
// region, no hits, last address and cycle all ones, the hit ring cleared); arm then arms it.
void debug_server_cyc_watch_reset(u32 anchor, u32 end, u32 max_hits, int arm);

extern s32 s_dirty_break_active;
extern u32 s_dirty_break_lo, s_dirty_break_hi;
extern u64 s_dirty_break_hits;
extern u32 s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;
// Called with a guest address being dispatched: runs the cycle watch; 1 when the dirty break
// fired (one shot). Nothing pauses.
int debug_server_dirty_break_maybe_pause(u32 addr, CPUState *cpu);
// Installs the server's dispatch watch in the dispatcher while the PC probe, the cycle watch or
// the dirty break is armed, and takes it out when none is, so that an unwatched run pays only
// the dispatcher's test of a null hook. Whatever arms or disarms one of the three calls it.
void debug_server_dispatch_watch_refresh(void);

// ---- Frame fingerprint ----
enum { DEBUG_FP_WORDS = 9 };  // wr, pc, wc, ws, mmio, mc, sp, sc, qc
extern u64 s_fp[DEBUG_FP_WORDS];
extern s32 s_fp_reset_on_load;
extern u32 s_fp_head;
extern u64 s_fp_total;
void debug_server_note_savestate_loaded(void);

// ---- Debug input overrides (set by the input commands; no pad reads them in this build) ----
struct DebugInputStep {
    u32 frames;  // 0 holds the step until the route is cleared
    u16 buttons;
};
enum : u32 { DEBUG_INPUT_ROUTE_MAX = 4096 };
extern s32 s_input_override, s_input_frames;
extern s32 s_input_override_p2, s_input_frames_p2;
extern DebugInputStep s_input_route[DEBUG_INPUT_ROUTE_MAX];
extern u32 s_input_route_count, s_input_route_index, s_input_route_remaining;
extern u64 s_input_route_start_frame;
extern s32 s_input_route_active;
extern s32 s_axis_override;
extern u32 s_axis_st;
extern s32 s_pad_type_override;
extern s32 s_host_layer;
extern u32 s_host_buttons, s_host_axes;
extern u8 s_host_lt, s_host_rt;
extern s32 s_trigger_override, s_trigger_lt, s_trigger_rt;
extern s32 s_turbo_enabled;
int debug_server_get_input_override(void);
int debug_server_get_input_override_port2(void);
int debug_server_get_axis_override(int *axes);
int debug_server_get_host_pad(u32 *buttons, u32 *axes, u8 *lt, u8 *rt);
int debug_server_get_pad_type_override(void);
int debug_server_get_trigger_override(int *lt, int *rt);
int debug_server_turbo_enabled(void);

// ---- FMV quiet ----
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
int debug_server_check_watchpoints(void);

// ---- Frame capture ----
extern u64 s_history_count;
extern s32 s_capture_frozen;
extern u64 s_capture_mark_frame, s_capture_mark_count;
extern char s_capture_wide_path[512];
extern s32 s_capture_wide_ok;
enum : u32 { DEBUG_FRAME_HISTORY = 36000, DEBUG_DISP_RING = 64, DEBUG_FP_RING = 32768, DEBUG_SNAPSHOTS = 4 };
struct DebugFrameRecord {
    u32 frame;
    s32 verify_pass;  // -1: not verified
    s32 diff_count;
    u32 gpr[32];
    u32 hi, lo;
    u32 sr, cause, epc;
    u32 i_stat, i_mask;
    u16 disp_x, disp_y, disp_w, disp_h;
    u8 disp_off;
    u16 pad, sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total;
    char last_func[32];
    u32 snap_addr[DEBUG_SNAPSHOTS];
    u8 snap[DEBUG_SNAPSHOTS][128];
};
struct DebugFpRecord {
    u32 frame;
    u64 words[DEBUG_FP_WORDS];
    u64 cycle;
};
struct DebugDispSlot {
    u32 frame;
    u8 valid;
    GpuDisplayInfo info;
    u16 *pixels;  // the slot's 1 MiB copy of VRAM
};
extern CPUState *s_cpu;
// The server's rings: the frame history (created when the server starts), the display copies
// ("PSX_DISPLAY_RING" not starting with "0"; 64 MiB on first use) and the fingerprints.
extern DebugFrameRecord *s_frame_history;
extern DebugDispSlot s_disp_ring[DEBUG_DISP_RING];
extern DebugFpRecord s_fp_ring[DEBUG_FP_RING];
extern u32 s_snapshot_addrs[DEBUG_SNAPSHOTS];
extern u32 s_snapshot_active[DEBUG_SNAPSHOTS];
// Creates the frame history ring (the server's start does); 0 when it cannot be had.
int debug_server_frame_history_create(void);
// Records the presented host frame; returns the new frame count.
u64 debug_server_record_frame(void);
void debug_server_capture_mark(void);
// The capture_mark command's release: lifts the freezes the mark put on.
void debug_server_capture_release(void);
// Writes the displayed frame through the wide compositor as a PNG: null on success (the size
// through the optional pointers) or a constant error text.
const char *write_wide_png(const char *path, unsigned *width, unsigned *height);

// ---- Freeze-dump sections: JSON arrays written to the stream (nothing with a null stream) ----
void debug_server_freeze_dump_wtrace_all_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_wtrace_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_sio_pc_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_thread_trace_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_restore_trace_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_fn_entry_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_frame_history_json(std::FILE *f, u32 limit);
void debug_server_freeze_dump_dirty_block_json(std::FILE *f, u32 limit);
}
