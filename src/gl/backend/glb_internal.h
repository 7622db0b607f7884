// Steps shared by the GL backend's operations.
#pragma once
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gpu/sw_renderer.h"

// The order of untextured draws, fills and copies: the 24-bit upload policy, then the
// software rasteriser's operation when the 1x image must stay authoritative (its faithful
// switch on in HD native authority). False when GL has nothing more to do (no pipeline).
template <typename F>
bool glb_untextured_software(F op) {
    depth24_upload_policy();
    if (!glb_software_needed()) return true;
    const int faithful = sw_faithful_authority();
    if (s_hd_native_authority) sw_set_faithful_authority(1);
    op();
    sw_set_faithful_authority(faithful);
    return s_raster_ok;
}

// The render-pass guard for a write at (x mod 1024, y mod 512) of w x h that wraps past the VRAM
// edges as the console's does: asked for every piece where it lands, since a pass holding one
// piece need not hold the part that wraps to column 0 or row 0. The first refusal is the answer.
int glb_guard_wrapped_write(const char *label, int x, int y, int w, int h);
