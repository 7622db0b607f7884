// Stereo pair records, their availability, publication, presentation mode and diagnostics,
// and the availability of local views (see pass_stereo.h). The pair PNG dumps are in
// pass_stereo_dump.cpp.
#include "framegen/passes/pass_stereo.h"

#include <cstring>

#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo_dump.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/gpu.h"
#include "present/present_state.h"
#include "present/render_thread.h"

extern "C" {
StereoPair s_stereo_pair[2] = {};
s32 s_stereo_current = 0;
u8 s_stereo_valid = 0;
s32 s_stereo_mode = 0;
u64 s_local_commits = 0;
}

namespace {

StereoPair &staging_pair() { return s_stereo_pair[(s_stereo_current & 1) ^ 1]; }

// Refusal forced by gl_renderer_pass_force_refuse or PSX_RENDER_PASS_REFUSE (read once, by the
// render passes' own availability answer).
bool refuse_forced() {
    if (s_pass_force_refuse < 0) (void)gl_renderer_pass_unavailable();
    return s_pass_force_refuse > 0;
}

}  // namespace

extern "C" {

int gl_renderer_stereo_unavailable(void) {
    gl_rth_acquire("stereo_unavailable");
    if (!s_ctx || !s_raster_ok || !s_hr_fbo) return 1;
    if (display_depth && !rt_on_render_thread()) return 1;
    if (glw::g_wide_w > 0 || refuse_forced() || s_hd_native_authority || s_cpu_auth_dual || s_hiw) return 2;
    return 0;
}

int gl_renderer_local_view_unavailable(void) {
    gl_rth_acquire("local_view_unavailable");
    if (!s_ctx || !s_raster_ok || !s_hr_fbo || display_depth) return 1;
    if (refuse_forced() || !s_cpu_auth_dual || s_hiw) return 2;
    return 0;
}

void pass_stereo_forget_objects(void) {
    for (StereoPair &p : s_stereo_pair) {
        for (int e = 0; e < 2; ++e) {
            p.texture[e] = p.framebuffer[e] = 0;
            p.width[e] = p.height[e] = 0;
        }
        p.staged = 0;
    }
    s_stereo_valid = 0;
}

void pass_stereo_store_rect(s32 x, s32 y, s32 w, s32 h) {
    StereoPair &p = staging_pair();
    p.rect_x = x;
    p.rect_y = y;
    p.rect_w = w;
    p.rect_h = h;
}

int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const s32 eye_views[2][3]) {
    gl_rth_acquire("stereo_publish");
    StereoPair &p = staging_pair();
    if ((p.staged & 3u) != 3u || p.width[0] != p.width[1] || p.height[0] != p.height[1] || p.width[0] < 1 ||
        p.height[0] < 1)
        return 0;
    p.pair_id = pair_id;
    p.guest_cycle = guest_cycle;
    if (eye_views)
        std::memcpy(p.eye_view, eye_views, sizeof p.eye_view);
    else
        std::memset(p.eye_view, 0, sizeof p.eye_view);
    s_stereo_current = (s_stereo_current & 1) ^ 1;
    s_stereo_valid = 1;
    // The record that becomes the staging pair holds the previously published eyes: they are
    // not eyes of a new attempt, so they must not be published a second time.
    staging_pair().staged = 0;
    stereo_dump_pair(p);
    return 1;
}

void gl_renderer_stereo_stage_reset(void) {
    gl_rth_acquire("stereo_stage_reset");
    staging_pair().staged = 0;
}

void gl_renderer_stereo_reset(void) {
    gl_rth_acquire("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    s_stereo_mode = 0;
    s_stereo_presents = 0;
    stereo_dump_reset();
}

int gl_renderer_stereo_set_presentation(int mode) {
    gl_rth_acquire("stereo_set_presentation");
    if (mode != 0 && mode != 1) return 0;
    s_stereo_mode = mode;
    return 1;
}

void gl_renderer_stereo_diag(PSXRenderStereoDiag *out) {
    if (!out) return;
    *out = PSXRenderStereoDiag{};
    const StereoPair &p = s_stereo_pair[s_stereo_current & 1];
    out->valid = s_stereo_valid;
    out->mode = static_cast<u32>(s_stereo_mode);
    out->presents = s_stereo_presents;
    out->staged_mask = staging_pair().staged;
    if (s_stereo_valid) {
        out->pair_id = p.pair_id;
        out->guest_cycle = p.guest_cycle;
        out->width = p.width[0];
        out->height = p.height[0];
    }
}

}  // extern "C"
