// 24-bit display (movie playback): while it shows, large CPU writes over the displayed band
// are not uploaded; the band is remembered and uploaded when the display leaves 24-bit.
#include <algorithm>

#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "present/presentation.h"
#include "present/render_thread.h"

extern "C" {

void depth24_mark_scanout_band(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int x0 = info.display_x & 1023, y0 = info.display_y & 511;
    const int w = std::max(8, (info.width * 3 + 1) / 2);
    const int h = std::max(1, info.height);
    const int x1 = std::min(x0 + w - 1, 1023), y1 = std::min(y0 + h - 1, 511);
    if (x1 < x0 || y1 < y0) return;
    rect_add(&s_d24_skip_fb, x0, y0, x1, y1);
}

void depth24_upload_policy(void) {
    if (!s_raster_ok) return;
    const bool d24 = !(s_rth_on && rt_on_render_thread()) && gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        ensure_cpu();
        // Writes queued before the switch still reach the GL side; only the writes made
        // during the movie are withheld.
        flush_cpu_upload();
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 1;
        return;
    }
    if (d24 || !s_depth24_skip_up) return;
    s_depth24_skip_up = 0;
    if (s_d24_skip_fb.valid) {
        coherence_flush_batches(GL_SITE_DEPTH24_LEAVE);
        hiw_flush_queue();
        // The CPU image holds the last movie frame over the band: the GL side takes it, so
        // a later readback cannot overwrite the CPU image with anything older.
        const GlRect band = s_d24_skip_fb;
        s_d24_skip_fb.valid = 0;
        up_add(band.x0, band.y0, band.x1, band.y1);
    }
    flush_cpu_upload();
    gpu_depth24_upload_span_reset();
    gl_renderer_invalidate_present();
}
}
