// Frame generation's capture on the render thread. While frame generation is on, the
// executor copies every drawing record of the guest frame into a four-entry frame log, notes
// which display buffer the drawing goes to and keeps one record per triangle for the camera
// fit; at each recorded present it tracks the guest's flips, decides whether and how many
// in-between frames follow this real frame, fits the camera between the two newest logs,
// performs the real present while frame generation keeps it, and keeps reprojection's copy of
// the real frame. Render-thread state only, except where noted.
#pragma once
#include <atomic>

#include "util/types.h"
#include "framegen/fg_camfit.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_pacing.h"
#include "framegen/fg_prims.h"

extern "C" {

struct FgLogEntry {
    u8 *bytes;  // records: u16 op, u16 flags, u32 payload bytes, payload padded to 4
    u64 used, cap;  // bytes; never above FG_LOG_BYTES_MAX
    u32 *index;  // byte offset of each record
    u32 count, index_cap;
    FgPrimList prims;
    s32 *map;  // per record: index of its primitive in prims, -1 none
    u32 map_cap;
    FgDrawState state;  // renderer state when the entry began
    s32 valid;
    s32 wide;  // closed by a native-wide present
    s32 x, y, w, h;
    s32 wide_w, wide_margin, scale;
    s32 arg[2];  // present arguments
};

// The most bytes one entry's log holds. A real frame's log stays far below it (the order of
// 100 KiB); a scene that never shows another buffer never closes its entry, and without a bound
// its log would grow for as long as the scene lasts. A record that does not fit is dropped (and
// the entry is not used as a source: it misses what it dropped).
enum : u64 { FG_LOG_BYTES_MAX = u64{32} << 20 };

struct FgBufRect {
    s32 x, y, w, h;
};

// One triangle kept for the camera fit: 108 bytes.
struct FgRawTri {
    s32 index;   // record index in the current entry
    u32 hash;    // appearance
    u32 src[3];  // projection source identifier (zero when none matched)
    float sx[3], sy[3];
    float vert[3][4];  // source vertex records (view x, y, z, projection distance)
    s32 area[4];       // draw area x1, y1, x2, y2
};

extern FgLogEntry s_fg_l[4];
extern s32 s_fg_cur, s_fg_older, s_fg_newer;
extern FgBufRect s_fg_buf[4];
extern s32 s_fg_nbuf, s_fg_cur_buf;
extern FgRawTri *s_fg_raw;
extern s32 s_fg_nraw, s_fg_rawcap;
extern s32 s_fg_pc_valid, s_fg_pc[6];
extern u8 s_fg_src_valid;
extern s32 s_fg_src[21];
extern u64 s_fg_src_seen;
extern u8 s_fg_partial;

extern u8 s_fg_have_last;
extern s32 s_fg_last_dx, s_fg_last_dy, s_fg_vblanks, s_fg_flip_vb;
extern u64 s_fg_dups, s_fg_flushed;

// Pacing and planning inputs (set by frame generation and start-up).
extern s32 s_fg_reproject, s_fg_force;
extern double s_fg_guest_hz, s_fg_refresh_hz;
extern double s_fg_swap_ema;
extern std::atomic<s32> s_fg_late;
// The guest frame boundaries' pacer (emulation thread): a boundary more than two guest frames
// after the expected time sets s_fg_late, which the next present turns into a "guest late" trip.
extern FgPacer s_fg_pace;
extern std::atomic<const char *> s_fg_hold_reason;
extern u64 s_fg_hold_until, s_fg_last_gen_ns;
// Until this time (frame generation's clock) the guest is, or just was, re-simulated: its
// frames come unpaced (the self-check's recording and replays, a netplay rollback), so the
// render queue they fill and the boundaries they end say nothing about how generation keeps
// up. Written by the emulation thread (raised only), read by the render thread.
extern u64 s_fg_resim_until;

// Planning outputs.
extern u8 s_fg_pending;
extern s32 s_fg_n, s_fg_k, s_fg_pa, s_fg_pb;
extern u64 s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due;
extern s32 s_fg_last_n, s_fg_last_slots;
extern double s_fg_fit_s;
extern const char *s_fg_noplan_why, *s_fg_reject_why, *s_fg_hold_why;
extern u64 s_fg_skipped_plan, s_fg_np_brk, s_fg_np_stale, s_fg_np_held, s_fg_np_room, s_fg_rejected,
    s_fg_ignored_late, s_fg_ignored_bp;
extern s32 s_fg_trip_behind;

// Generation costs (timer queries written by frame generation's tick).
extern s32 s_fg_qok;
extern u32 s_fg_q[4];
extern u64 s_fg_q_cpu[4];
extern u32 s_fg_qh, s_fg_qt;
extern FgCostModel s_fg_cost;
extern FgBreaker s_fg_brk;
extern FgCeiling s_fg_ceil;
extern double s_fg_cost_ema_pub, s_fg_gen_gpu_ms, s_fg_gen_cpu_ms;
extern u64 s_fg_gen_cost_ns, s_fg_gen_measured;
extern std::atomic<s32> s_fg_gen_cost_seq;

extern FgCamFit s_fg_fit;
extern s32 s_fg_src_older;
extern double s_fg_last_match_ms;

// Reprojection's last-scene images (two slots; s_rp_ls_new the newest).
extern u32 s_rp_ls_fbo[2], s_rp_ls_tex[2];
extern s32 s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_S[2], s_rp_ls_li[2], s_rp_ls_new;

// Render-thread start: every entry invalid, flip and partial flags clear, no current buffer,
// the current entry restarted.
void fg_capture_reset(void);
// Capture of one record (a measured frame is open and frame generation is on).
void fg_capture_record(u16 op, u16 flags, const u8 *payload, u32 bytes);
// The present step for ops 31 and 32 with frame generation on. stale is the executor's
// stale-present verdict; real_present performs a present. 1 when the step dealt with the
// present (shown or dropped), 0 when it goes the plain way.
int fg_capture_present(u16 op, const u8 *payload, u32 bytes, int stale, void (*real_present)(u16, const u8 *));
// One swap's duration (render thread): the swap average in seconds.
void fg_note_swap(double seconds);
// The late window at now: a generated frame was shown less than 0.5 s ago, and the guest is
// not being re-simulated. Late guest frames, a backed-up queue and falling behind trip
// generation inside it and are ignored outside it.
bool fg_late_window(u64 now);

// Frame generation's own calls, as the capture uses them.
void fg_rotate(void);
void fg_trip(const char *reason);
// The vertex states of the last fit's second list (three per primitive); null when none.
FgVertexPlace *fg_fit_states(u32 *count);
// Back-pressure events last seen by the planner or the tick.
extern u64 s_fg_bp_seen;
// The present payload held with the real frame (for the generated frames' overlay).
extern const u8 *s_fg_real_payload;
extern u32 s_fg_real_payload_bytes;
}
