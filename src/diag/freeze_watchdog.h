// The freeze watchdog: a thread that samples the emulation's progress counters every 100 ms,
// publishes them as "psx_freeze_heartbeat.json", recognises stalls by comparing each sample
// with the one 19 samples older, and writes freeze dumps "psx_freeze_dump_<tag>_<epoch>_<n>.json".
// The classification and the dump policy are pure functions over sample tables; the thread
// only samples, asks them and writes.
#pragma once
#include <cstddef>

#include "core/trace/run_notes.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    WEDGE_NONE = 0,
    WEDGE_HARD_FREEZE = 1,
    WEDGE_REENTRY_STORM = 2,
    WEDGE_SLOW_FRAMES = 3,
    WEDGE_FATAL = 4,
    WEDGE_SPIN_FREEZE = 5,
};
const char *freeze_wedge_kind_name(u32 kind);

struct HeartbeatSample {
    u64 frame;       // s_frame_count, as the heartbeat shows it
    u64 frames_run;  // host frames completed (g_host_frames_run): what the classifier counts
    u64 cycle;
    u64 exc_re;
    u64 dirty_insns;
    u32 dispatches;  // the guest's own calls through the dispatcher (psx_guest_dispatches)
    u32 cur_fn;
    u32 store_pc;
    u32 i_stat;
    u16 sio_stat;
    u16 sio_ctrl;
    u8 in_exc;
    u8 mc_max;
    s64 wall;
    u64 tcp_ms;
    u16 t1_count;
    u64 t1_irq_fired;
};

enum : u32 { FREEZE_RING = 64, FREEZE_WINDOW = 19 };

// The sample ring and the classification window.
struct FreezeWindow {
    HeartbeatSample ring[FREEZE_RING];
    u32 head;              // slot the next sample goes to
    u32 count;             // samples since start or the last pause, up to 64
    u64 start_frames_run;  // host frames run at the first of those samples
};

// Whether a device the guest may wait on was busy within the last n hundredths of a second:
// the MDEC decoding (mdec_recently_active) or the drive reading (cdrom_recently_active).
typedef int (*FreezeMdecRecentFn)(u32 frames);

// Classifies the newer sample against the older one: 1 no new frame, 2 more than 20,000
// blocked re-entries per frame, 3 fewer than 10 frames, 5 the same function, store PC,
// interpreter count and guest calls with neither an MDEC decode nor a disc read, else 0.
// Frames are the host frames completed between the samples: a self-check replay sets the
// frame count back to its snapshot's, and the frames it replays are progress all the same.
// Native code (game text, overlay shards) stores without noting its PC and runs no
// interpreted instruction, so a guest that still calls functions outside its interrupt
// handlers is working; a loop that calls nothing is not.
u32 freeze_classify(const HeartbeatSample *older, const HeartbeatSample *newer, FreezeMdecRecentFn mdec_recent);
// Stores the sample in the ring and returns its kind: 0 while paused (the window restarts),
// before the window is full, or for a healthy sample. Until the first host frame since the
// window started (the guest's first vblank, whose picture may cost seconds of first-use
// graphics work on a slow machine) a guest is frozen only when its cycle count also stood
// still; from that frame on the classifier's rules hold.
u32 freeze_window_observe(FreezeWindow *w, const HeartbeatSample *sample, int paused, FreezeMdecRecentFn mdec_recent);

struct FreezeDumpPolicy {
    u32 dumps_written;
    u32 dumps_failed;
    u32 suppressed;
    u32 quiet_samples;
    u32 event_kind;
    u32 pending_kind;
    u32 failures_other;
    u32 failures_hard;
    u32 closed_other;
    u32 closed_hard;
    u32 in_event;
};
// 1 when a dump of this kind should be written now.
int freeze_dump_policy_observe(FreezeDumpPolicy *p, u32 kind, int fatal_set);
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok);

// "psx_freeze_dump_<tag>_<epoch>_<n>.json"; 1 when it fits.
int freeze_dump_format_path(char *buf, size_t size, const char *tag, s64 epoch, u32 n);

// The counters one watchdog pass reads.
struct FreezeValues {
    s64 wall;
    u64 frame, cycle;
    u32 cur_fn, store_pc;
    u64 checks;
    u32 dispatches, in_exc, cooldown;
    u64 entries, reentry_blocks;
    u32 sio_irq_pending;
    s32 sio_countdown;
    u16 sio_stat, sio_ctrl;
    u32 card_active, mc_max, tx_writes;
    u32 i_stat, i_mask;
};
void freeze_values_read(FreezeValues *v);
void freeze_sample_from(const FreezeValues *v, HeartbeatSample *s);

// Formats the heartbeat text into buf; returns its length (cut at the buffer's end).
size_t freeze_heartbeat_format(char *buf, size_t size, const FreezeValues *v, const FreezeWindow *w,
                               const FreezeDumpPolicy *p);
// Writes the CPU, scratchpad and RAM-peek members; returns the length.
size_t hb_format_cpu_scratchpad(char *buf, size_t size);

// One dump of the kind in s_last_wedge_kind with the given values. 1 on success; 0 on failure
// or while another dump is being written.
int freeze_dump_write(const FreezeValues *v);

// Starts the watchdog once, on the emulation thread (its stack is the one sampled).
void freeze_heartbeat_start(const char *tag);
// The stop, the pause and the present notes are core/trace/run_notes.h's. A present that takes
// long (the graphics driver compiling a shader for a new kind of picture) pauses the
// classification from its 500th millisecond to its 10th second; one that takes longer is a
// freeze like any other.
// Whether a present has lasted long enough, and not too long, to pause the classification at
// now_ms (the monotonic clock); since_ms is when it began, 0 for none.
int freeze_present_excused(u64 since_ms, u64 now_ms);
// The fatal dump: once per run, kind 4. in_signal leaves out what is not signal-safe.
void freeze_heartbeat_fatal_dump(const char *reason);
void freeze_heartbeat_fatal_dump_signal(const char *reason);
}
