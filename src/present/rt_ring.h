// The render-thread command ring: one producer (the emulation thread) writes each renderer
// call as a record into a byte ring; one render thread, holding the OpenGL context, hands the
// records in order to an executor callback. Frame-end markers keep the producer at most a set
// number of guest frames ahead; acquire and release move the context to the producer and
// back. The ring knows nothing of OpenGL: everything renderer-specific comes in through the
// start descriptor's callbacks.
#pragma once
#include "util/types.h"

extern "C" {

// The header of every record, a wire format between the two threads. Records start at ring
// offsets that are multiples of 16; size is 16 plus the payload rounded up to 16.
struct RtCmdHeader {
    u32 size;     // record size in bytes
    u16 op;       // RtOp 1..41, or 0 for padding and frame ends
    u16 flags;    // draw flags (bit 0 classified, bit 1 tagged, bits 2-3 backdrop class); 0x8000 frame end
    u32 payload;  // payload bytes exactly as requested
    u32 seq;      // running sequence number (0 for padding)
};
static_assert(sizeof(RtCmdHeader) == 16, "the record header is 16 bytes");

enum : u16 { RT_FLAG_FRAME_END = 0x8000 };

struct RtStartDesc {
    u64 ring_bytes;  // a power of two, at least 1 MiB
    s32 max_frames;  // closed frames the producer may be ahead; below 2 means 1
    // Runs one record on the render thread (payload follows the header).
    void (*exec)(void *arg, const RtCmdHeader *header, const u8 *payload);
    // make_current non-zero: make the context current on the calling thread; 0: release it.
    void (*ctx)(void *arg, int make_current);
    void *arg;
    // Optional: runs on the render thread when its deadline is due; answers the next wanted
    // tick time in ns (rt_now_ns clock), 0 for none.
    u64 (*tick)(void *arg, u64 now_ns);
    // Optional: the render thread's last call, as it ends.
    void (*thread_end)(void *arg);
    // Optional: told, on the starting thread, why the system could not make the render thread
    // (an errno value); rt_start then answers 0.
    void (*thread_refused)(int err);
};

struct RtAcquireEvent {
    u64 frame;           // frames produced at the time
    u64 wait_ns;         // from the call until the context was current
    const char *reason;  // static text; "?" when none was given
};

struct RtStats {
    u64 records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    u64 frames_ahead_waits, ring_full_waits, frames_ahead_wait_ns, ring_full_wait_ns, acquire_wait_ns;
    u64 render_busy_ns, render_idle_ns, high_water;
    s32 max_frames, running, held;
};

int rt_start(const RtStartDesc *desc);
void rt_stop(void);
// Opens one record; the payload pointer, or null (op 0, not running, a record already open,
// or a record above half the ring: an oversize refusal). Blocks while the ring is full.
u8 *rt_cmd_begin(u16 op, u16 flags, u32 payload_bytes);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_drain(void);
void rt_acquire(const char *reason);
void rt_release(void);
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);
s64 rt_frames_ahead(void);
u64 rt_now_ns(void);
// On the render thread: asks for a tick at time_ns (kept when an earlier one is set).
void rt_tick_at(u64 time_ns);
u64 rt_render_idle_ns(void);
u64 rt_backpressure_events(void);
void rt_get_stats(RtStats *out);
// Newest first, at most max (and at most 64); the count copied.
int rt_acquire_events(RtAcquireEvent *out, int max);
}
