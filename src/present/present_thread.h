// The present thread: takes the window swap off the thread that renders. While it runs,
// framebuffer 0 means the current swap slot (an offscreen colour texture with depth-stencil
// of the window's size); a swap fences the slot and queues it, and the present thread, on a
// second context sharing objects with the first, waits for the fence on the GPU, blits the
// slot into the window and swaps. Between 2 and 4 slots circulate.
//
// The generic part (pt_*) knows nothing of OpenGL; the OpenGL side is the three callbacks,
// the slot framebuffers, the bind redirect and the swap.
#pragma once
#include <GL/gl.h>

#include "util/types.h"

extern "C" {

struct PtStartDesc {
    s32 slots;     // 2 to 4; anything else is refused
    s32 reserved;  // 0
    // make_current != 0: make the present context current on the calling thread (non-zero on
    // success); 0: release it.
    int (*ctx)(void *arg, int make_current);
    // Shows one slot after its render fence (0 for none); answers a fence that signals when
    // the slot is no longer read.
    u64 (*present)(void *arg, int slot, u64 fence);
    // Destroys a fence nobody will wait for; optional.
    void (*dispose)(void *arg, u64 fence);
    void *arg;
    // Optional: the present thread's last call, as it ends.
    void (*thread_end)(void *arg);
};

struct PtStats {
    u64 submits;
    u64 presents;
    u64 waits;  // submits that had to wait for a free slot
    u64 wait_ns;
    u64 swap_ns_total;
    u64 swap_ns_max;
    s32 slots;
    s32 queued_high;  // the most slots ever queued at once
};

// 1 when the thread's context came up; 0 for a bad descriptor, a running thread, a failed
// thread creation or a context that cannot be made current.
int pt_start(const PtStartDesc *desc);
// Presents what is queued, then ends the thread.
void pt_stop(void);
int pt_running(void);
// The current slot, -1 when not running.
int pt_current(void);
// Queues the current slot with its render fence and makes the next free slot current (waiting
// while none is free); answers it, -1 when not running. The new slot's present-done fence
// goes to done_out (the caller then owns it) or to dispose; wait_out gets the ns waited.
int pt_submit(u64 render_fence, u64 *done_out, u64 *wait_out);
// Waits until nothing is queued or presenting.
void pt_drain(void);
// Copies the statistics; zeroes when never started; null does nothing.
void pt_get_stats(PtStats *out);

// The OpenGL side.
// 1 while the present thread runs.
extern u8 s_pt_on;
// The host's wish and slot count (2..4).
extern s32 s_pt_want, s_pt_slots;
// The slot texture's internal format (GL_RGBA8 or GL_RGB8).
extern GLenum s_pt_format;
// Advanced by every swap-interval change; the present thread re-applies the interval on its
// own context when it sees a new value.
extern s32 s_pt_interval_gen;
// Per slot (main context): rebuilt count.
extern u32 s_pts_gen[4];
extern s32 s_pts_w[4], s_pts_h[4];

void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_active(void);
// The "present_thread" member; the length written (as formatted printing counts it).
int gl_renderer_present_thread_json(char *buf, int size);
// Stands in for glBindFramebuffer: while the present thread runs, framebuffer 0 means its
// current swap slot; otherwise the bind goes straight to the driver.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
// The current slot's framebuffer, built or resized to the window on demand (and left bound);
// 0 when the present thread does not run.
GLuint pt_target_fbo(void);
// Starts the present thread on a shared context when wanted (render-thread start, context
// current on the calling thread); prints the outcome or the fallback.
void pt_begin(void);
// Stops the present thread and deletes its objects; swaps go back to the calling thread.
void pt_end(void);
int pt_cb_ctx(void *arg, int make_current);
u64 pt_cb_present(void *arg, int slot, u64 fence);
void pt_cb_dispose(void *arg, u64 fence);

// Swaps the window, or hands the current slot to the present thread; counts every swap.
int gl_swap_now(void);
extern u64 s_swaps_total;
}
