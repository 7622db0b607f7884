// Who leads VRAM: the public entries that switch the CPU-led modes, restage the GL side from
// the CPU image, and bring either side up to date on request.
#include "content/gpu_hd_textures.h"
#include "framegen/fg_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "gpu/display_readout.h"
#include "present/render_thread.h"

namespace {

void clear_gpu_dirty() {
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
}

// The restage without taking the context: the GL side takes the whole CPU image.
void restage() {
    gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return;
    s_up_nrects = 0;
    s_d24_skip_fb.valid = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (!(s_rth_on && rt_on_render_thread()) && gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    if (s_cpu_auth_dual || s_hd_native_authority) clear_gpu_dirty();
}

}  // namespace

extern "C" {

void gl_renderer_sync_cpu(void) {
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

void gl_renderer_flush_cpu_uploads(void) {
    gl_rth_acquire("flush_cpu_uploads");
    if (!s_raster_ok) return;
    coherence_flush_batches(GL_SITE_FLUSH_UPLOADS);
    flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate(void) {
    gl_rth_acquire("restage_vram_after_savestate");
    restage();
}

int gl_renderer_set_cpu_auth_dual(int on) {
    gl_rth_acquire("set_cpu_auth_dual");
    s_cpu_auth_dual = on ? 1 : 0;
    if (s_cpu_auth_dual) clear_gpu_dirty();
    return s_cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int on) {
    gl_rth_acquire("set_hd_texture_mode");
    const s32 want = on ? 1 : 0;
    s_hd_authority_pending = 0;
    // Switching on in the middle of a CPU-to-VRAM upload would split it between two
    // authorities; the upload's close applies the request.
    if (!s_hd_native_authority && s_raster_ok && s_rth_a0_open && want) {
        s_hd_authority_pending = 1;
        return;
    }
    if (want == s_hd_native_authority) return;
    if (s_raster_ok) {
        coherence_flush_batches(GL_SITE_HD_AUTHORITY);
        flush_cpu_upload();
        hiw_flush_queue();
        if (want)
            ensure_cpu();
        else
            restage();
    }
    // The CPU image leads from here on, and it knows no texture banks: textured draws sample
    // VRAM again, as the software rasteriser beside them does.
    if (want) s_selected_bank_tex = 0;
    s_hd_native_authority = want;
    s_fg_broken = 1;
    clear_gpu_dirty();
}
}
