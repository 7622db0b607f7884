// Render-pass and stereo diagnostics (see pass_diag.h): nothing runs a pass in this build, so
// the records answer their start-up values; the published pair reads the presentation's state.
#include "framegen/pass_diag.h"

#include <cstring>

#include "framegen/fg_state.h"
#include "framegen/passes/render_pass_tx.h"
#include "present/present_state.h"

extern "C" {

void gl_renderer_pass_diag(PSXRenderPassGlDiag *out) {
    if (out) *out = PSXRenderPassGlDiag{};
}

void gl_renderer_pass_plan_diag(PSXRenderPassPlanDiag *out) {
    if (out) *out = PSXRenderPassPlanDiag{};
}

u32 psx_mod_render_local_view_status(void) { return static_cast<u32>(transaction_status(2)); }

void render_stereo_get_stats(PSXRenderStereoStats *out) {
    if (!out) return;
    *out = PSXRenderStereoStats{};
    out->last_eye = -1;
    out->last_failed_eye = -1;
}
}
