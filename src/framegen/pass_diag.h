// Render-pass diagnostics as the debug server reads them: the GL pass counters and the pass
// planner's admission figures (the stereo records are in passes/pass_stereo.h).
#pragma once
#include "util/types.h"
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

}
