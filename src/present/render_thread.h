// The OpenGL render thread's lifecycle: start when the renderer is eligible, the frame
// boundary that closes every guest frame (and moves the context back and forth), stop, the
// cost measurement and the status JSON. The ring itself is rt_ring.h; the executor and the
// recorded presents are its OpenGL-specific callbacks.
#pragma once
#include <atomic>

#include "util/types.h"
#include "present/rt_ring.h"

extern "C" {
// 1 while the render thread runs; read by every thread, changed only while it does not run.
extern std::atomic<u8> s_rth_on;

int gl_renderer_render_thread_start(int frames_ahead);
// Stops the render and present threads and hands the context back to the caller.
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
// Closes one guest frame (emulation thread, every guest frame end).
void gl_renderer_render_thread_frame_boundary(void);
// Takes the GL context back from the render thread for the caller (reason names the caller);
// nothing while the render thread is not running.
void gl_renderer_render_thread_sync(const char *reason);
// Sets the measurement switch; answers its previous value.
int gl_renderer_render_thread_measure(int on);
// Frames, cost ns, CPU ns, GPU ns, GPU frames, dropped frames.
void gl_renderer_render_thread_costs(u64 out[6]);
// The status members (an object without its braces); the bytes written, at most size - 1,
// cut at a member boundary.
int gl_renderer_render_thread_json(char *buf, int size);
// 1 when the renderer may run on the render thread now.
int gl_rth_eligible(void);

// The ring's callbacks.
void gl_rth_exec(void *arg, const RtCmdHeader *header, const u8 *payload);
void gl_rth_ctx(void *arg, int make_current);

// Executor state read by the emulation thread.
extern std::atomic<u64> s_rth_presents, s_rth_presents_stale;
extern std::atomic<s32> s_rthf_want;
extern std::atomic<u8> s_rthf_open;
extern u8 s_rthf_taint;
extern u64 s_rthf_swap_ns;
extern double s_fg_real_ema, s_fg_real_gpu_ema;

// Recorded presents: op 31 (VRAM) or 32 (native-wide) with the present call's arguments and
// a copy of the on-screen-display images; 1 when recorded. The payload holds the call's eight
// argument slots from byte RTH_PRESENT_ARGS and their count after them.
enum : u32 { RTH_PRESENT_ARGS = 44, RTH_PRESENT_ARGC = RTH_PRESENT_ARGS + 32 };
int rth_record_present(u16 op, int argc, const s32 *args);
// Render thread: replays a recorded present with the recorded images.
void rth_present_payload(u16 op, const u8 *payload);
// Installs a recorded present's images as the overlay of the next swaps, and removes it.
void rth_overlay_install(const u8 *payload);
void rth_overlay_clear(void);
// Pauses (1) and resumes (0) the open guest frame's cost measurement around work that is not
// the guest's (generated frames).
void rth_frame_timing_pause(int pause);

// The overlay snapshot of the present being replayed (valid only during the replay).
struct PresentOverlayPlanes {
    s32 valid;
    s32 needs_present;
    const u32 *image[4];  // on-screen display, volume, rewind overlay, save-state menu
    s32 width[4];
    s32 height[4];
    float rewind_slide;
};
extern PresentOverlayPlanes s_rth_ov;
}
