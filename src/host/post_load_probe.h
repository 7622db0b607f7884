// The post-load probe: for the 300 host frames after a save-state load (with
// PSX_POST_LOAD_PROBE on) each frame ends with a step that differences the emulation counters,
// tracks vblanks without GPU commands (stalls) with two small address histograms, and prints
// its lines on stderr.
#pragma once
#include "util/types.h"

extern "C" {

// Counters that are differenced from one step to the next (device advances' largest chunk is
// taken as it stands).
struct PostLoadProbeCounters {
    u64 skip, swap, dirty, force;  // presents skipped, swapped and dirty-marked; forced presents
    u64 gp0;
    u64 vb_raise, vb_deliver, vb_ack;
    u64 dirty_blocks, dirty_insns, dirty_pumps, stores;
    u64 chk[6];  // interrupt-check paths: entries, fast SR, fast none, middle, evaluations, deliveries
    u64 cycles;
    u64 ci[6];  // native interrupt-check skips: unit, suppressed, none, SR, delivered, entries
    u64 adv_calls, adv_sum, adv_max;
    u64 svc_calls, idle_n, idle_cyc, hz_n, hz_cyc;
};
// The state shown as it stands at each step.
struct PostLoadProbeSnapshot {
    u32 fb_w, fb_h, fb_x, fb_y;
    int disabled, depth24, rect_dirty;
    int cd_pending, cd_cmd, cd_delay, cd_read, cd_read_delay, xa, wait, boost;
    u32 irq_pc, resume, live, ra, func, store, idle_pc;
    int unit, disp, exc, cool;
    u32 istat, imask, tcb, sr, cause;
    s32 gp9f8, gpA48;
};

// Arms the probe for 300 steps and takes the baselines.
void post_load_probe_arm(void);
// One step at the end of a host frame.
void post_load_probe_step(int turbo, int reached);
void post_load_probe_read(PostLoadProbeCounters *counters, PostLoadProbeSnapshot *snapshot);
void post_load_probe_stall_pc_dump(const char *label);
void post_load_probe_live_pc_dump(const char *label);
}
