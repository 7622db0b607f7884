// VRAM readbacks and coherence diagnostics (see gl_readback.h). Everything runs on the
// thread that owns the context; the labelled entries take it from the render thread first.
#include "gl/readback/gl_readback.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gl/batch/gl_batch.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/sw_renderer.h"
#include "gl/rthread/gl_rth.h"
#include "present/render_thread.h"

extern "C" {

// Answers questions about what the GL renderer holds: display pixels at the output scale, packed
// 16-bit VRAM, differences from the CPU image, and counters. Most entries first take the context
// from the render thread with gl_rth_acquire, then read. A pixel read must flush pending uploads
// first, or it would miss writes still in the queue. Display reads come straight from a
// high-resolution surface, while peeks and the diff go through the raw 1x texture, which they have
// repacked beforehand. Two entries can instead record their work for the render thread while it is
// in record mode.
s32 s_ws_ablate = 0;
u64 s_wide_triangle_recovery_count = 0;

int gl_read_display_argb(int x, int y, int width, int height, u32 *dst, int pitch, int capacity, u32 *out_w,
                         s32 *out_h) {
    // A bad rectangle is refused, not clipped, so a caller never gets a partly filled image. The
    // limits are the 1024 by 512 pixels of VRAM.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || !dst || !s_raster_ok || !s_ctx || x + width > 1024 ||
        y + height > 512)
        return 0;
    const int s = s_out_scale;
    const s64 w = static_cast<s64>(width) * s, h = static_cast<s64>(height) * s;
    // capacity counts pixels while pitch counts bytes. A 320 by 240 area at scale 2 becomes 640 by
    // 480, so it needs a capacity of 307200 and a pitch of at least 2560. The final int conversion
    // of w * h is also covered by this test.
    if (capacity < w * h || pitch % 4 != 0 || pitch < w * 4) return 0;
    coherence_flush_batches(GL_SITE_READ_DISPLAY);
    flush_cpu_upload();
    GLuint source = s_hr_fbo;
    if (s_hiw) {
        hiw_flush_queue();
        if (!s_hiw || s_hiw_n <= 0) return 0;
        source = 0;
        for (int i = 0; i < s_hiw_n && !source; ++i) {
            // With windowed surfaces the whole width must lie inside one window, whose x1 is
            // exclusive; an area spanning two windows finds no source and is refused. x is rebased
            // to the window's left edge, so x 330 in a window starting at 320 is read from column
            // 10.
            if (s_hiw_t[i].x0 <= x && x + width <= s_hiw_t[i].x1) {
                source = s_hiw_t[i].fbo;
                x -= s_hiw_t[i].x0;
            }
        }
    }
    if (!source) return 0;
    // The pixel-store and binding state is saved because this read can happen in the middle of
    // other GL work that relies on it.
    GLint read_fb = 0, pack_buffer = 0, row_length = 0, alignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // With a pack buffer bound, GL would treat dst as an offset into that buffer instead of a
    // client address.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    // GL counts the row length in pixels, hence the division of the byte pitch by 4.
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_read_pixels_finished(x * s, y * s, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fb));
    const int stride = pitch / 4;
    // The surface's alpha carries the mask bit, not opacity, so it is overwritten with 255.
    // Padding between w and the stride is left untouched.
    for (s64 r = 0; r < h; ++r) {
        u32 *row = dst + r * stride;
        for (s64 c = 0; c < w; ++c) row[c] |= 0xFF000000u;
    }
    if (out_w) *out_w = static_cast<u32>(w);
    if (out_h) *out_h = static_cast<s32>(h);
    return static_cast<int>(w * h);
}

int gl_renderer_read_display_hires(int x, int y, int width, int height, u32 *dst, int capacity, u32 *out_w,
                                   s32 *out_h) {
    gl_rth_acquire("read_display_hires");
    const s64 pitch = static_cast<s64>(width) * s_out_scale * 4;
    // The product is formed in 64 bits and checked before narrowing to int; a zero or negative
    // width also ends here.
    if (pitch <= 0 || pitch > 0x7FFFFFFF) return 0;
    return gl_read_display_argb(x, y, width, height, dst, static_cast<int>(pitch), capacity, out_w, out_h);
}

int gl_renderer_capture_display_hires(u32 *dst, int pitch, int x, int y, int width, int height) {
    gl_rth_acquire("capture_display_hires");
    if (height <= 0 || width <= 0 || !dst || pitch < static_cast<s64>(width) * s_out_scale * 4) return 0;
    depth24_upload_policy();
    // The GL path is tried only for a pitch of whole pixels and when the 24-bit upload policy,
    // refreshed just above, does not skip uploads.
    if (pitch > 0 && pitch % 4 == 0 && s_raster_ok && !s_depth24_skip_up) {
        // This entry has no capacity argument, so the largest int is passed and the caller must
        // provide height * scale rows of pitch bytes.
        const int n = gl_read_display_argb(x, y, width, height, dst, pitch, 0x7FFFFFFF, nullptr, nullptr);
        if (n > 0) return n;
    }
    // Fallback for a refused GL read: the CPU image is brought up to date first, because the
    // software renderer draws from it.
    ensure_cpu();
    return sw_render_display_hires(dst, pitch, x, y, width, height);
}

int gl_renderer_fbo_peek(int x, int y, int width, int height, u16 *dst) {
    gl_rth_acquire("fbo_peek");
    if (!s_raster_ok || !s_ctx || !dst || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > 1024 ||
        y + height > 512)
        return 0;
    flush_cpu_upload();
    // Adding the requested area to the dirty rectangle makes the pack cover it even if nothing had
    // marked it. Corners are inclusive, hence the - 1.
    rect_add(&s_pack_dirty, x, y, x + width - 1, y + height - 1);
    pack_flush();
    coh_note(COH_FBO_PEEK, x, y, x + width - 1, y + height - 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Rows of 16-bit words are tightly packed. Under an alignment of 4, a width of 3 would take 8
    // bytes per row instead of 6 and run past dst.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    gl_read_pixels_finished(x, y, width, height, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int width, int height, u16 *dst) {
    if (!rth_record_mode()) return gl_renderer_fbo_peek(x, y, width, height, dst);
    if (!s_raster_ok || !s_ctx || !dst || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > 1024 ||
        y + height > 512)
        return 0;
    // Recorded: the render thread fills dst when it reaches the record, so the caller keeps dst
    // alive until this frame's records ran. A refused record answers 0 (nothing is written).
    u8 *p = rt_cmd_begin(RT_OP_FBO_PEEK, 0, 24);
    if (!p) return 0;
    // The 24-byte payload is four 32-bit values in bytes 0 to 15, then the destination pointer
    // from byte 16. The code that replays the record must read the same layout.
    const s32 v[4] = {x, y, width, height};
    std::memcpy(p, v, sizeof v);
    std::memcpy(p + 16, &dst, sizeof dst);
    rt_cmd_commit();
    return 1;
}

int gl_renderer_vram_diff(u32 *count, s32 box[4], s32 positions[16], u16 values[16]) {
    gl_rth_acquire("vram_diff");
    if (!s_raster_ok || !s_ctx) return 0;
    std::vector<u16> gl_side;
    try {
        // The copy takes 1 MiB, so it lives on the heap; an allocation failure becomes a refusal
        // rather than an exception leaving a C interface.
        gl_side.resize(1024 * 512);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    flush_cpu_upload();
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_note(COH_VRAM_DIFF, 0, 0, 1023, 511);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    gl_read_pixels_finished(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gl_side.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    u32 n = 0;
    // An inverted box lets the first differing pixel set all four sides through min and max.
    s32 b[4] = {1024, 512, -1, -1};
    int samples = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 1024; ++x) {
            const u16 g = gl_side[static_cast<size_t>(y) * 1024 + x], c = s_vram[y * 1024 + x];
            if (g == c) continue;
            ++n;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
            // Spacing the samples 977 differences apart spreads them beyond the first damaged row;
            // the eighth is difference 6840. They are counted even when both arrays are null, so
            // the result does not depend on which outputs were asked for.
            if (n % 977 == 1 && samples < 8) {
                if (positions) {
                    positions[samples * 2] = x;
                    positions[samples * 2 + 1] = y;
                }
                if (values) {
                    values[samples * 2] = g;
                    values[samples * 2 + 1] = c;
                }
                ++samples;
            }
        }
    }
    if (count) *count = n;
    if (box) std::copy(b, b + 4, box);
    return 1 + samples;
}

void gl_renderer_diag(s32 *gpu_dirty, GlUploadDiag *uploads, GlPackDiag *pack) {
    gl_rth_acquire("diag");
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (uploads) {
        *uploads = GlUploadDiag{s_up_nrects, 0, 0, 0, 0};
        // The first rectangle replaces the zeros instead of being merged with them; otherwise a
        // lone rectangle starting at x 64 would report x0 as 0.
        for (int i = 0; i < s_up_nrects; ++i) {
            const GlRect &r = s_up_rects[i];
            uploads->x0 = i ? std::min(uploads->x0, r.x0) : r.x0;
            uploads->y0 = i ? std::min(uploads->y0, r.y0) : r.y0;
            uploads->x1 = i ? std::max(uploads->x1, r.x1) : r.x1;
            uploads->y1 = i ? std::max(uploads->y1, r.y1) : r.y1;
        }
    }
    if (pack) *pack = GlPackDiag{s_pack_dirty.valid, s_pack_dirty.x0, s_pack_dirty.y0, s_pack_dirty.x1, s_pack_dirty.y1};
}

u64 gl_renderer_perf_prim_split(double *textured_share) {
    gl_rth_acquire("perf_prim_split");
    if (textured_share)
        *textured_share = s_scene_prims ? static_cast<double>(s_scene_prims_tex) / static_cast<double>(s_scene_prims) : 0.0;
    return s_scene_prims;
}

u64 gl_renderer_coh_total(void) {
    gl_rth_acquire("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(u64 index, CohEntry *out) {
    gl_rth_acquire("coh_get");
    // Indices are running numbers, not ring slots. Testing index against the total first keeps the
    // unsigned subtraction from wrapping; entries older than the last COH_RING_SIZE have been
    // overwritten and are refused.
    if (!out || index >= s_coh_seq || s_coh_seq - index > COH_RING_SIZE) return 0;
    *out = s_coh_ring[index % COH_RING_SIZE];
    return 1;
}

void gl_renderer_present_probe_reset(void) {
    gl_rth_acquire("present_probe_reset");
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(u64 *skipped, u64 *swapped, u64 *dirty_marks, s32 *forced_left) {
    gl_rth_acquire("present_probe_take");
    // Each counter is cleared only if its value is handed out, so passing null keeps that count
    // for a later take.
    if (skipped) {
        *skipped = s_probe_skip;
        s_probe_skip = 0;
    }
    if (swapped) {
        *swapped = s_probe_swap;
        s_probe_swap = 0;
    }
    if (dirty_marks) {
        *dirty_marks = s_probe_dirty_marks;
        s_probe_dirty_marks = 0;
    }
    if (forced_left) *forced_left = s_force_present_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int width, int height) {
    gl_rth_acquire("present_rect_dirty");
    if (width <= 0 || height <= 0 || !s_raster_ok) return 0;
    return present_tiles_dirty(x, y, x + width - 1, y + height - 1);
}

void gl_renderer_note_wide_triangle_recovery(int recovered) {
    // In record mode the flag is queued as one word, and neither the raster state nor the current
    // wide surface is consulted at this point.
    if (rth_record_mode()) {
        const u32 flag = static_cast<u32>(recovered);
        rth_record_words(RT_OP_WIDE_RECOVERY, 0, &flag, 1);
        return;
    }
    if (recovered && s_raster_ok && wide_current_surface() != 0) ++s_wide_triangle_recovery_count;
}

u64 gl_renderer_wide_triangle_recovery_count(void) {
    gl_rth_acquire("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}

int gl_renderer_set_ws_ablate(unsigned mode) {
    gl_rth_acquire("set_ws_ablate");
    s_ws_ablate = mode > 3 ? 0 : static_cast<s32>(mode);
    return s_ws_ablate;
}

int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }
}
