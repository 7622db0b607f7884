// The capture mark and the wide PNG it writes. Kept apart from the rest of the diagnostics unit
// because it reaches into the renderer, the widescreen layer and the render thread.
#include <cstdio>
#include <memory>
#include <new>

#include "content/debug_png.h"
#include "core/trace/gpu_timeline.h"
#include "diag/debug_server.h"
#include "diag/present_image_ring.h"
#include "gl/coherence/vram_coherence.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "present/render_thread.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_config.h"

extern "C" {

// Returns null on success and otherwise a message naming the step that failed. The two sizes are
// written only on success, and either pointer may be null.
const char *write_wide_png(const char *path, unsigned *width, unsigned *height) {
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";
    const int extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width <= 0 || d.height <= 0) return "display disabled";
    const int scale = gr_scale() > 1 ? gr_scale() : 1;
    // A netplay local viewport shows only this player's part of the wide picture.
    int src_x = d.display_x, base_w = d.width + extra;
    if (const int viewport_w = gpu_ws_netplay_local_viewport_width(); viewport_w > 0) {
        src_x = gpu_ws_netplay_local_viewport_base_x();
        base_w = viewport_w;
    }
    // Sizes are in scaled pixels: a width of 320 with 106 extra columns and a height of 240 at
    // scale 2 gives 852 by 480. The checks above keep both factors positive, so the casts to
    // unsigned cannot wrap a negative size.
    const unsigned w = static_cast<unsigned>(scale * base_w), h = static_cast<unsigned>(scale * d.height);
    std::unique_ptr<u32[]> px(new (std::nothrow) u32[static_cast<size_t>(w) * h]);
    if (!px) return "alloc failed";
    // The pitch is in bytes, four per pixel, while the source position and height stay unscaled.
    if (gr_render_wide_display(px.get(), static_cast<int>(w * 4), src_x, d.display_y, d.height) < 1)
        return "no wide surface for displayed buffer";
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[static_cast<size_t>(w) * h * 3]);
    if (!rgb) return "alloc failed";
    debug_argb_to_rgb(px.get(), static_cast<size_t>(w) * h, rgb.get());
    if (const char *err = debug_png_publish(path, rgb.get(), w, h)) return err;
    if (width) *width = w;
    if (height) *height = h;
    return nullptr;
}

// The first mark wins: until a release, later marks return here and leave the frame, count and
// picture alone.
void debug_server_capture_mark(void) {
    if (s_capture_frozen) return;
    s_capture_mark_frame = s_frame_count;
    ++s_capture_mark_count;
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(s_capture_mark_frame));
    // A failed picture only clears this flag; the freeze below still goes ahead.
    s_capture_wide_ok = write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
    s_capture_frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    // Synced before the next two freezes, so that work already handed to the render thread can
    // still reach those rings.
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

// Lets the next mark through; the last mark's frame number, path and result stay readable.
void debug_server_capture_release(void) {
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

}  // extern "C"
