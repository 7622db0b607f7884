// What mod code (and built-in plugins) use to draw extra pictures of the game with render
// passes: in-between frames of a plan, stereo pairs and local views, each run with a guest
// callback inside a transaction; the GTE view and a guest code span inside a pass; the
// presentation switches; the statistics and status answers the debug server reads.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"
#include "framegen/passes/render_pass_tx.h"

extern "C" {

// The argument of psx_mod_render_pass_frame.
struct PSXRenderPassFrame {
    u32 struct_size;  // at least 20
    u32 period;       // guest frames per real frame, 1..8
    u32 lead;         // plan start shift in source frames, 0..8
    u16 x, y, w, h;   // the pass rectangle (w and h not 0)
};

// The GTE render pose a pass may set (rotation 4.12 row by row, translation = view offset).
struct PSXRenderPose {
    u32 struct_size;  // at least 76
    s32 rotation[9];  // each -4096..4096
    s32 translation[3];  // each -65536..65536
    u32 mode;  // 0 pose only, 1 pose with the projection below
    u32 projection_distance;  // 0..65535; 0 keeps the GTE's own
    s32 scale_x, scale_y;  // both above 0 in mode 1 (16.16)
    s32 offset_x, offset_y;  // 16.16
};
static_assert(sizeof(PSXRenderPose) == 76);

struct PSXRenderStereoStats {
    u64 attempts, pairs, refused, failed, shed;
    u64 last_pair_id, last_guest_cycle;
    u64 eye_cycles[2], eye_hashes[2];
    s32 eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    s32 last_eye;  // -1 before the first
    char last_failure[96];
    u64 last_failed_attempt, retained_pair_id;
    s32 last_failed_eye;
    char last_failed_reason[96];
};

// callback(cpu, user, eye): eye 0 left, 1 right; nonzero when it drew what it wanted.
typedef int (*PSXRenderStereoCallback)(CPUState *cpu, void *user, int eye);

// One in-between frame of the open plan at request->alpha_q16: 1 when it committed.
int psx_mod_render_pass(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderPassCallback callback,
                        void *user);
// The local player's own view (alpha ignored): 1 when it committed.
int psx_mod_render_local_view(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderPassCallback callback,
                              void *user);
// A stereo pair; request->alpha_q16 carries the pair's frame budget (1..8 guest frames).
int psx_mod_render_stereo(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderStereoCallback callback,
                          void *user);
// 0 when a pass of that kind may run now, else the transaction's status code (stereo: 6 while a
// pair is being drawn).
u32 psx_mod_render_pass_status(void);
u32 psx_mod_render_local_view_status(void);
u32 psx_mod_render_stereo_status(void);
// Plans the in-between frames of a real frame: their alphas (ascending) into out; the count.
int psx_mod_render_pass_plan(u32 period, u32 lead, u32 *out_alphas, u32 capacity);
// Plans and runs a whole real frame; the number of passes committed.
int psx_mod_render_pass_frame(CPUState *cpu, const PSXRenderPassFrame *frame, PSXRenderPassCallback callback,
                              void *user);
// Inside a pass: runs the guest from start until control reaches stop (1,000,000 instructions
// at most); 1 when it got there.
int psx_mod_run_guest_span(CPUState *cpu, u32 start, u32 stop);
// Inside a pass: the GTE view offset, or the whole render pose; 1 when taken.
int psx_mod_render_view_offset(s32 x, s32 y, s32 z);
int psx_mod_render_view(const PSXRenderPose *pose);
// Shows the pass-generated frames as flips (1) or not (0); other values 0.
int psx_mod_set_render_pass_flip(int value);
// The stereo presentation (0 or 1); other values 0.
int psx_mod_set_stereo_presentation(int value);
// Presents pass-generated frames at the rate the option names (a decimal number, else the
// display refresh), following guest flips.
int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip);
void render_stereo_get_stats(PSXRenderStereoStats *out);

// The rate an option text selects: its value when the whole text is an unsigned decimal
// number (one too large for 32 bits as 0xFFFFFFFF, which the rate setter refuses), else 0
// (the display refresh); "display", an empty or missing text give 0.
u32 render_pass_rate_from_text(const char *text);

// Shared by the pass entries' units: the pair record, the busy mark and the run of shed
// attempts.
struct RenderStereoState {
    PSXRenderStereoStats stats;
    int busy;
    u32 consecutive_shed;
};
RenderStereoState *render_stereo_state(void);
}
