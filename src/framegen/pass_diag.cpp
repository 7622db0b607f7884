// Render-pass and stereo diagnostics (see pass_diag.h): nothing runs a pass in this build, so
// the records answer their start-up values; the published pair reads the presentation's state.
#include "framegen/pass_diag.h"

#include <cstring>

#include "framegen/fg_state.h"
#include "present/present_state.h"

extern "C" {

u64 gl_renderer_pass_journaled(void) { return 0; }
u64 gl_renderer_pass_backups_reused(void) { return 0; }
u32 gl_renderer_pass_image_textures(u64 *out_bytes) {
    if (out_bytes) *out_bytes = 0;
    return 0;
}

void gl_renderer_stereo_diag(PSXRenderStereoDiag *out) {
    if (!out) return;
    *out = PSXRenderStereoDiag{};
    out->valid = s_stereo_valid;
    out->mode = static_cast<u32>(s_stereo_mode);
    out->presents = s_stereo_presents;
}

int gl_renderer_stereo_capture_records(PSXStereoCaptureRecord *, int) { return 0; }
}
