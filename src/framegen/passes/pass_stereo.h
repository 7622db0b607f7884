// Stereo pairs and local views on the GL side of render passes.
//
// A stereo pass draws one guest frame twice, once per eye, and captures each eye's picture
// into its own texture in the staging pair; once both eyes are staged at the same size the
// pair is published (the two records swap) and presentation may show it side by side. Pair
// dumps write the two eyes and the side-by-side picture as PNG files.
//
// A local view draws the local player's own view and may keep its hi-res colour on screen
// (the raw and CPU VRAM images are put back in any case).
#pragma once
#include "util/types.h"

extern "C" {

// One eye pair. The published pair is s_stereo_pair[s_stereo_current & 1], the other is the
// staging pair.
struct StereoPair {
    u32 texture[2];      // RGBA8 colour of the left and right eye
    u32 framebuffer[2];  // their framebuffer objects
    s32 width[2];        // allocated size of each eye target, pixels
    s32 height[2];
    s32 rect_x, rect_y, rect_w, rect_h;  // pass rectangle of the eyes, 1x pixels
    u32 staged;                          // bit 0 left eye captured, bit 1 right eye captured
    u64 pair_id;                         // stereo attempt number
    u64 guest_cycle;                     // guest cycle at which both eyes were drawn
    s32 eye_view[2][3];                  // GTE view offset (x, y, z) of each eye
};
extern StereoPair s_stereo_pair[2];
extern s32 s_stereo_current;
extern u8 s_stereo_valid;  // a pair has been published
extern s32 s_stereo_mode;  // presentation mode: 0 off, 1 show the published pair
extern u64 s_local_commits;  // local views kept

// 0 when a stereo pass may run; 1 without a context, ready pipeline or hi-res surface, or with
// a 24-bit display off the render thread; 2 with the native-wide surface, forced refusal, the
// HD native-authority or dual CPU-authority mode, or the high-resolution window.
int gl_renderer_stereo_unavailable(void);
// 0 when a local view may run; 1 without a context, ready pipeline or hi-res surface, or with
// a 24-bit display; 2 with forced refusal, without the dual CPU-authority mode, or with the
// high-resolution window.
int gl_renderer_local_view_unavailable(void);

// Opens the GL side of one stereo eye over the rectangle (1 opened, 0 refused).
int gl_renderer_stereo_begin(u16 x, u16 y, u16 w, u16 h, int reuse);
// Captures eye 0 or 1 into the staging pair when commit is set, then restores the surfaces:
// 1 when the eye was captured or nothing was to be committed, 0 when a commit failed.
int gl_renderer_stereo_end(int eye, int commit);
// Opens a local view over the rectangle (1 opened, 0 refused).
int gl_renderer_local_view_begin(u16 x, u16 y, u16 w, u16 h);
// Ends the open local view, keeping its hi-res colour when commit is set: 1, or 0 when no
// local view is open.
int gl_renderer_local_view_end(int commit);

// Publishes the staging pair when both eyes are staged at equal sizes (1), else 0. eye_views
// may be null (zero offsets). While dumps are armed the pair is also written as PNG files.
int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const s32 eye_views[2][3]);
// Clears the staging pair's staged bits.
void gl_renderer_stereo_stage_reset(void);
// No published pair, no staged eyes, mode 0, dumps off, no capture records, presents 0.
void gl_renderer_stereo_reset(void);
// 1 for mode 0 or 1 (stored), 0 otherwise.
int gl_renderer_stereo_set_presentation(int mode);

// The published pair.
struct PSXRenderStereoDiag {
    u64 pair_id, guest_cycle, presents;
    u32 valid, staged_mask, mode;  // staged_mask of the staging pair
    s32 width, height;
};
void gl_renderer_stereo_diag(PSXRenderStereoDiag *out);

struct PSXStereoCaptureRecord {
    u64 pair_id, guest_cycle;
    u32 width, height;
    s32 view_offset[2][3];
};
// Copies at most max of the dumped pairs' records; answers how many.
int gl_renderer_stereo_capture_records(PSXStereoCaptureRecord *out, int max);
// Arms PNG dumps of the next min(count, 100) published pairs into the folder dir and empties
// the capture records; a null or empty dir or a count below 1 turns dumps off. Answers the
// dumps armed.
int gl_renderer_stereo_dump_arm(const char *dir, int count);

// The GL context is gone, and the eye targets with it: both records forget their objects, sizes
// and staged eyes, and no pair is published.
void pass_stereo_forget_objects(void);

// Called when a stereo eye's GL pass opens: stores its rectangle in the staging pair.
void pass_stereo_store_rect(s32 x, s32 y, s32 w, s32 h);
}
