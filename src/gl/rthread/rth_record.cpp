// The record decision and the public-entry rule of the OpenGL renderer while the render thread
// runs, and the emulation-side mirrors the recorders answer from.
//
// Images: the GPU core writes CPU uploads into its own (public) image as they arrive, and the
// render side replays them into its private copy; what the GL side draws stays on the GL side,
// which leads and is read back into whichever image is in use when something reads. Only HD
// native authority draws into the private image too (its software double-draw, where the CPU
// image leads), so only then does taking the context copy the private image over the public
// one. The frame boundary that hands the context back copies the public image into the
// private one.
#include <cstring>

#include "content/gpu_hd_textures.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "gpu/display_readout.h"
#include "gpu/sw_renderer.h"
#include "present/render_thread.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_tags.h"

static_assert(glw::kSlots == 4, "the recorder mirrors four wide-surface slots");

extern "C" {

s32 s_rthm_scale = 1, s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
s32 s_rthm_base[4] = {-1, -1, -1, -1};
s32 s_rthm_area[4] = {0, 0, 1023, 511};
s32 s_rthe_bg_full = -1, s_rthe_vp_w = -1, s_rthe_flat_bd = -1;
u16 *s_rth_vram_pub = nullptr;
u16 *s_rth_vram_priv = nullptr;

void rth_bind_image(u16 *image) {
    s_vram = image;
    sw_renderer_rebind_vram(image);
    gpu_hd_textures_bind_vram(image);
}

void rth_mirrors_take(void) {
    s_rthm_scale = s_out_scale;
    s_rthm_wide_w = wide_width();
    s_rthm_wide_off = wide_offset();
    s_rthm_cur = wide_current_surface() != 0 ? 1 : 0;
    // The bases of the surfaces that exist, slot for slot (the render side allocates the first
    // free slot as the recorder's base_note does).
    for (int i = 0; i < 4; ++i) s_rthm_base[i] = glw::s_wide_fbo[i] ? glw::s_wide_base[i] : -1;
    s_rthm_area[0] = s_area_x1;
    s_rthm_area[1] = s_area_y1;
    s_rthm_area[2] = s_area_x2;
    s_rthm_area[3] = s_area_y2;
}

void gl_rth_acquire(const char *label) {
    if (!s_rth_on || rt_on_render_thread() || rt_held()) return;
    rt_acquire(label);
    if (s_hd_native_authority && s_rth_vram_pub && s_rth_vram_priv)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, 1024 * 512 * sizeof(u16));
    rth_bind_image(s_rth_vram_pub);
}

u16 rth_draw_flags(void) {
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (ws_nw_phase_backdrop) return static_cast<u16>(1 + 4 * (psx_ws_prim_in_backdrop() & 3));
    return psx_ws_prim_is_tagged() ? 3 : 1;
}

int rth_record_words(u16 op, u16 flags, const u32 *words, int count) {
    const u32 n = static_cast<u32>(count) * 4;
    u8 *p = rt_cmd_begin(op, flags, n);
    if (!p) return 0;
    if (n) std::memcpy(p, words, n);
    rt_cmd_commit();
    return 1;
}

int rth_recording(void) {
    return s_rth_on && !rt_on_render_thread() && !rt_held() && !gpu_display_is_depth24() ? 1 : 0;
}

int rth_record_mode(void) {
    if (!s_rth_on || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (s_rthm_wide_w <= 0) return 1;
    const s32 flat = gpu_ws_nw_flat_backdrop_enabled(), vp = gpu_ws_netplay_local_viewport_width(),
              bg = gpu_ws_background_requires_full_composite();
    if (flat != s_rthe_flat_bd || vp != s_rthe_vp_w || bg != s_rthe_bg_full) {
        // The values count as sent only once the render side has them: a refused record takes
        // the context, as every refused recorder does, and the caller runs directly (the GL
        // code then asks the widescreen layer itself); the next recorded call sends them again.
        const u32 w[3] = {static_cast<u32>(flat), static_cast<u32>(vp), static_cast<u32>(bg)};
        if (!rth_record_words(RT_OP_WS_SWITCHES, 0, w, 3)) {
            gl_rth_acquire("record_refused");
            return 0;
        }
        s_rthe_flat_bd = flat;
        s_rthe_vp_w = vp;
        s_rthe_bg_full = bg;
    }
    return 1;
}
}
