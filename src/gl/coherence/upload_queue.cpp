// CPU writes to the GL side: the queue of written rectangles and their upload into the raw
// texture and, drawn from it, (with the mask bit in alpha and stencil bit 0) the
// high-resolution surface and window tiles.
#include <algorithm>

#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "platform/clock.h"
#include "platform/env.h"

std::atomic<u64> s_rt_up_diag[6];

namespace {

// Indexes into s_rt_up_diag; the upload and blit slots add up nanoseconds, the others are counts.
enum { DIAG_FLUSHES, DIAG_RECTS, DIAG_PIXELS, DIAG_CONVERT, DIAG_UPLOAD, DIAG_BLIT };

bool perf_diag_on() {
    static const bool on = platform_env_flag_on("PSX_RUNTIME_PERF_DIAG") != 0;
    return on;
}

// Relaxed order is enough because the counters are independent totals and publish no other data.
void diag_add(int slot, u64 value) { s_rt_up_diag[slot].fetch_add(value, std::memory_order_relaxed); }

// Draws the quad [x0, x1 + 1) x [y0, y1 + 1) twice: texels with a clear mask bit write stencil
// bit 0 = 0, texels with a set mask bit write 1.
void draw_mask_passes(GLint stp_pass_location, int x0, int y0, int x1, int y1) {
    const float l = static_cast<float>(x0), t = static_cast<float>(y0);
    // The corners are inclusive, so one is added to reach the far edge of the last pixel.
    const float r = static_cast<float>(x1 + 1), b = static_cast<float>(y1 + 1);
    const float quad[12] = {l, t, r, t, l, b, r, t, r, b, l, b};
    // Fills whichever array buffer is bound, so bind_blit must have run first.
    p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glEnable(GL_STENCIL_TEST);
    // Confines stencil writes to bit 0. The test passes for every fragment, so what each pass
    // marks depends on which texels the program lets through for its stp_pass value.
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilFunc(GL_ALWAYS, 0, 1);
    p_glUniform1i(stp_pass_location, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glStencilFunc(GL_ALWAYS, 1, 1);
    p_glUniform1i(stp_pass_location, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// The upload programs read the raw VRAM words straight from the raw texture.
void bind_blit(GLuint program, const GlBlitUniforms &u, int div, int off_x) {
    p_glUseProgram(program);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glUniform1i(u.src, 0);
    p_glUniform1i(u.maskset, 0);
    p_glUniform1i(u.src_div, div);
    p_glUniform2i(u.src_off, off_x, 0);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

void restore_state() {
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

void blit_into_tiles(const GlRect *rects, int n) {
    if (!s_hiw || s_hiw_n <= 0) return;
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile &tile = s_hiw_t[t];
        bool bound = false;
        for (int i = 0; i < n; ++i) {
            const GlRect &r = rects[i];
            // The tile's x1 is exclusive while the rectangle's is inclusive. Tile 320 to 640
            // against x 600 to 700 gives lo = 600 and hi = 640, so columns 600 to 639 are drawn.
            const int lo = std::max(tile.x0, r.x0), hi = std::min(r.x1 + 1, tile.x1);
            if (lo >= hi) continue;
            // State is set up at the first overlapping rectangle, so a tile that no rectangle
            // touches costs no GL calls.
            if (!bound) {
                p_glBindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
                glViewport(0, 0, (tile.x1 - tile.x0) * S, 512 * S);
                glEnable(GL_SCISSOR_TEST);
                glDisable(GL_BLEND);
                bind_blit(s_upload_hi_prog, s_upload_hi_u, S, tile.x0);
                p_glUniform1f(s_upload_hi_u.shift, s_shift_hi);
                p_glUniform1f(s_upload_hi_u.xoff, static_cast<float>(-tile.x0));
                p_glUniform1f(s_upload_hi_u.xhalf, static_cast<float>(tile.x1 - tile.x0) * 0.5f);
                bound = true;
            }
            // The scissor is in the tile's own pixels: with S = 2, tile.x0 = 320, lo = 600 and hi
            // = 640 it starts at 560 and is 80 wide.
            glScissor((lo - tile.x0) * S, r.y0 * S, (hi - lo) * S, (r.y1 - r.y0 + 1) * S);
            draw_mask_passes(s_upload_hi_u.stp_pass, lo, r.y0, hi - 1, r.y1);
        }
        if (bound) {
            restore_state();
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
    }
}

}  // namespace

extern "C" {

// Queues positions only; the pixels are read from the CPU image at the flush. Overlapping entries
// therefore do no harm, and a merged entry need not be compared with the rest.
void up_add(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;
    // Callers pass the first corner inside VRAM; clamping it too keeps every queued
    // rectangle inside the CPU image whatever they pass.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    // Repeated because clamping can cross the corners of a rectangle that lies wholly outside.
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        GlRect &q = s_up_rects[i];
        if (x0 >= q.x0 && x1 <= q.x1 && y0 >= q.y0 && y1 <= q.y1) return;
        if (q.x0 >= x0 && q.x1 <= x1 && q.y0 >= y0 && q.y1 <= y1) {
            q = GlRect{x0, y0, x1, y1, 1};
            return;
        }
        // Same rows and touching or overlapping columns: x 0 to 15 and 16 to 31 join as 0 to 31,
        // while 17 to 31 would leave a gap and stays separate. Joining only along a full shared
        // side adds no unwritten pixels.
        if (y0 == q.y0 && y1 == q.y1 && x1 + 1 >= q.x0 && q.x1 >= x0 - 1) {
            q.x0 = std::min(q.x0, x0);
            q.x1 = std::max(q.x1, x1);
            return;
        }
        if (x0 == q.x0 && x1 == q.x1 && y1 + 1 >= q.y0 && q.y1 >= y0 - 1) {
            q.y0 = std::min(q.y0, y0);
            q.y1 = std::max(q.y1, y1);
            return;
        }
    }
    if (s_up_nrects == static_cast<s32>(UP_RECTS_MAX)) {
        // Before the raster side is ready flush_cpu_upload returns without emptying the queue, so
        // the full queue collapses into one box around everything. That may upload more than was
        // written but loses nothing.
        if (!s_raster_ok) {
            GlRect box{x0, y0, x1, y1, 1};
            for (const GlRect &q : s_up_rects) {
                box.x0 = std::min(box.x0, q.x0);
                box.y0 = std::min(box.y0, q.y0);
                box.x1 = std::max(box.x1, q.x1);
                box.y1 = std::max(box.y1, q.y1);
            }
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
        // Empties the queue, so the new rectangle has a free slot.
        flush_cpu_upload();
    }
    s_up_rects[s_up_nrects++] = GlRect{x0, y0, x1, y1, 1};
}

void up_add_transfer(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    // The second modulo brings negative positions into range: -16 becomes 1008.
    x = ((x % 1024) + 1024) % 1024;
    y = ((y % 512) + 512) % 512;
    width = std::min(width, 1024);
    height = std::min(height, 512);
    // After the limits above a transfer passes each edge at most once, which is why four pieces
    // suffice. With x = 1000 and width = 100, xe is 1099, giving columns 1000 to 1023 and then 0
    // to 75.
    const int xe = x + width - 1, ye = y + height - 1;
    up_add(x, y, std::min(xe, 1023), std::min(ye, 511));
    if (xe > 1023) up_add(0, y, xe - 1024, std::min(ye, 511));
    if (ye > 511) up_add(x, 0, std::min(xe, 1023), ye - 512);
    if (xe > 1023 && ye > 511) up_add(0, 0, xe - 1024, ye - 512);
}

void flush_cpu_upload(void) {
    // When the raster side is not ready the queue is kept for a later flush.
    if (s_up_nrects == 0 || !s_raster_ok) return;
    const bool diag = perf_diag_on();
    if (diag) {
        diag_add(DIAG_FLUSHES, 1);
        diag_add(DIAG_RECTS, static_cast<u64>(s_up_nrects));
    }
    // Primitives batched earlier must be drawn before the new pixels arrive, or they would cover
    // them or sample them too soon.
    coherence_flush_batches(GL_SITE_UPLOAD_FLUSH);
    hiw_flush_queue();

    GlRect rects[UP_RECTS_MAX];
    const int n = s_up_nrects;
    // Works from a copy with the queue already emptied, so anything queued from here on belongs to
    // the next flush.
    std::copy(s_up_rects, s_up_rects + n, rects);
    s_up_nrects = 0;

    p_glActiveTexture(GL_TEXTURE0);
    // All raw texture uploads come before any drawing, since the surface and the tiles are both
    // filled by sampling that texture.
    for (int i = 0; i < n; ++i) {
        const GlRect &r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_note(COH_UPLOAD, r.x0, r.y0, r.x1, r.y1);
        present_dirty_mark(r.x0, r.y0, r.x1, r.y1);
        ++s_probe_dirty_marks;
        // The clock is read only when diagnostics are on. It times the issuing of the calls, not
        // their completion on the GPU.
        const u64 t1 = diag ? platform_mono_ns() : 0;
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + r.y0 * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (diag) {
            diag_add(DIAG_PIXELS, static_cast<u64>(w) * h);
            diag_add(DIAG_UPLOAD, platform_mono_ns() - t1);
        }
    }

    const u64 t2 = diag ? platform_mono_ns() : 0;
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    bind_blit(s_upload_prog, s_upload_u, s, 0);
    for (int i = 0; i < n; ++i) {
        const GlRect &r = rects[i];
        // VRAM units times the scale: at s = 4, x 16 to 31 becomes a scissor starting at 64 and 64
        // wide.
        glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        draw_mask_passes(s_upload_u.stp_pass, r.x0, r.y0, r.x1, r.y1);
    }
    restore_state();
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The tiles take the same rectangles, so they stay in step with the main surface; their time
    // counts towards the blit total.
    blit_into_tiles(rects, n);
    if (diag) diag_add(DIAG_BLIT, platform_mono_ns() - t2);
}
}
