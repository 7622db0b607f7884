// Render-pass and stereo diagnostics as the debug server reads them: the GL pass counters, the
// pass planner's admission figures and the stereo statistics. The GL side of render passes is
// not built: no pass runs, so the counters stay 0.
#pragma once
#include "core/util/types.h"
#include "framegen/passes/pass_stereo.h"

extern "C" {

struct PSXRenderPassGlDiag {
    u64 promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents;
    u64 cost_us;       // cost estimate of one pass
    u64 frame_images;  // images of the current generation slot
    u64 late_presents, cost_rewarms;
};
void gl_renderer_pass_diag(PSXRenderPassGlDiag *out);
// Journaled VRAM writes and reused backups so far (GL side, framegen/passes/pass_gl.cpp).
u64 gl_renderer_pass_journaled(void);
u64 gl_renderer_pass_backups_reused(void);
// Generation textures made; their bytes to out_bytes when given.
u32 gl_renderer_pass_image_textures(u64 *out_bytes);

struct PSXRenderPassPlanDiag {
    u64 plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    u32 wanted, planned;
};
void gl_renderer_pass_plan_diag(PSXRenderPassPlanDiag *out);

// 0 when a local-view pass may run now, else why not (as transaction_status).
u32 psx_mod_render_local_view_status(void);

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
void render_stereo_get_stats(PSXRenderStereoStats *out);

// The published stereo pair and the capture records: framegen/passes/pass_stereo.h.
}
