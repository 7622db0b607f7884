// Render-pass and stereo diagnostics as the debug server reads them: the GL pass counters, the
// pass planner's admission figures, the published stereo pair and the
// stereo capture records. The GL side of render passes is not built: no pass, stereo pair or
// local view runs, so the counters stay 0 and no capture is recorded.
#pragma once
#include "core/util/types.h"

extern "C" {

struct PSXRenderPassGlDiag {
    u64 promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents;
    u64 cost_us;       // cost estimate of one pass
    u64 frame_images;  // images of the current generation slot
    u64 late_presents, cost_rewarms;
};
void gl_renderer_pass_diag(PSXRenderPassGlDiag *out);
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

// The published stereo pair.
struct PSXRenderStereoDiag {
    u64 pair_id, guest_cycle, presents;
    u32 valid, staged_mask, mode;
    s32 width, height;
};
void gl_renderer_stereo_diag(PSXRenderStereoDiag *out);

struct PSXStereoCaptureRecord {
    u64 pair_id, guest_cycle;
    u32 width, height;
    s32 view_offset[2][3];
};
// Copies at most max records; answers how many.
int gl_renderer_stereo_capture_records(PSXStereoCaptureRecord *out, int max);
}
