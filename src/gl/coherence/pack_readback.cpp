// The GL side back to the CPU image: packing the high-resolution surface into raw 15-bit
// words, reading them into the CPU image, and packing before a draw samples pending pixels.
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "framegen/fg_state.h"
#include "platform/env.h"
#include "present/render_thread.h"
#include "savestate/netplay.h"

namespace {

bool pbo_upload_on() {
    static const bool on = platform_env_flag_on("PSX_GL_PBO_UPLOAD") != 0;
    return on;
}

// In HD native authority the CPU image leads: the raw texture takes its pixels directly.
void upload_raw_from_cpu(const GlRect &r) {
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    // The CPU image is 1024 words per row, so row y starts at y * 1024.
    const u16 *first = s_vram + r.y0 * 1024 + r.x0;
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // Makes GL step a full VRAM row between lines of a narrower rectangle; it is put back to 0
    // afterwards because the setting is global to the context.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    if (pbo_upload_on() && !s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
    if (pbo_upload_on() && s_raw_pbo) {
        // The last row counts only its own w words: w = 16, h = 2 gives 2048 + 32 = 2080 bytes.
        // Counting full rows would read past the CPU image for a rectangle on the bottom line with
        // x0 above 0.
        const GLsizeiptr bytes = static_cast<GLsizeiptr>(h - 1) * 2048 + static_cast<GLsizeiptr>(w) * 2;
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
        p_glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, first, GL_STREAM_DRAW);
        // With an unpack buffer bound the last argument is an offset, so nullptr means its start.
        // The buffer is unbound next, or later uploads would have their pointers taken as offsets.
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

bool overlaps_pack_dirty(int x0, int y0, int x1, int y1) {
    const GlRect &d = s_pack_dirty;
    return x0 <= d.x1 && x1 >= d.x0 && y0 <= d.y1 && y1 >= d.y0;
}

}  // namespace

extern "C" {

void pack_flush(void) {
    // While s_fg_drawing is set the box stays valid, so a later call still packs it.
    if (!s_raster_ok || !s_pack_dirty.valid || s_fg_drawing) return;
    hiw_flush_queue();
    const GlRect r = s_pack_dirty;
    coh_note(COH_PACK, r.x0, r.y0, r.x1, r.y1);
    s_pack_dirty.valid = 0;
    if (s_hd_native_authority) {
        upload_raw_from_cpu(r);
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    // The viewport spans all of VRAM; the scissor confines the draw to the pending box.
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_pack_u.hr, 0);
    p_glUniform1i(s_pack_u.scale, s_hr_scale);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void ensure_cpu(void) {
    if (!s_raster_ok || !s_gpu_dirty) return;
    // The flags stay set here, so the readback is still owed to a later call elsewhere.
    if (s_rth_on && rt_on_render_thread()) return;
    if (coherence_cpu_leads() || psx_netplay_active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    // The order matters: batches first, as they may draw more; then queued CPU writes, which the
    // readback would otherwise overwrite with older pixels; packing last, because the read comes
    // from the raw texture.
    coherence_flush_batches(GL_SITE_ENSURE_CPU);
    flush_cpu_upload();
    pack_flush();
    // Without a valid box the extent is unknown, so all of VRAM is read.
    const GlRect r = s_cpu_dirty.valid ? s_cpu_dirty : GlRect{0, 0, 1023, 511, 1};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    gl_read_pixels_finished(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + r.y0 * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    coh_note(COH_READBACK, r.x0, r.y0, r.x1, r.y1);
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!s_pack_dirty.valid) return;
    bool hit = false;
    if (page_x >= 0) {
        // Page width in VRAM words: a depth 1 page at x 512 covers 512 to 639. A negative page_x
        // skips this test.
        const int w = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        hit = overlaps_pack_dirty(page_x, page_y, page_x + w - 1, page_y + 255);
    }
    // Only depths 0 and 1 look colours up in a table, a single row of 16 or 256 words.
    if (!hit && (depth == 0 || depth == 1)) {
        const int w = depth == 0 ? 16 : 256;
        hit = overlaps_pack_dirty(clut_x, clut_y, clut_x + w - 1, clut_y);
    }
    if (!hit) return;
    // Batched primitives must reach the surface before it is packed.
    coherence_flush_batches(GL_SITE_PACK_SAMPLING);
    pack_flush();
}
}
