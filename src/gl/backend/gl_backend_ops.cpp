// GL_BACKEND: the OpenGL renderer behind the GPU core's renderer front. Every setter forwards
// to the software rasteriser, which keeps the 1x image; draws go to the GL batches, and also
// to the software rasteriser when the 1x image must stay authoritative (or GL cannot draw).
// Reads bring the 1x image up to date from GL first and answer from it.
#include <algorithm>

#include "content/gpu_hd_textures.h"
#include "framegen/fg_gl_objects.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_internal.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "gpu/sw_renderer.h"
#include "present/render_thread.h"

namespace {

// The enable flag and the mode travel as one number: 0 to 3 blend, -1 draws opaque. Off needs a
// value of its own because mode 0 is a real mode; with s_semi_on 0 and s_semi_mode 2 the result is
// -1.
int semi_of_state() { return s_semi_on ? s_semi_mode : -1; }

// Textured order: software before GL unless HD native authority, where it runs after GL with
// its faithful switch on.
template <typename Sw, typename Gl>
void textured_draw(Sw sw, Gl gl) {
    depth24_upload_policy();
    // Asked once, so both tests below act on the same answer even though the GL draw runs between
    // them; the software draw therefore happens exactly once or not at all.
    const bool needed = glb_software_needed() != 0;
    if (needed && !s_hd_native_authority) sw();
    if (s_raster_ok) gl();
    if (needed && s_hd_native_authority) {
        // The previous value is put back afterwards, because the switch is global to the software
        // rasteriser and would otherwise carry over into later operations.
        const int faithful = sw_faithful_authority();
        sw_set_faithful_authority(1);
        sw();
        sw_set_faithful_authority(faithful);
    }
}

// Passes an untextured primitive to the GL batches. The kinds used here equal GL_LINES (1, two
// vertices) and GL_TRIANGLES (4, three vertices).
void geometry(int kind, const int *xs, const int *ys, const u16 *cs, int count) {
    gpu_geometry(kind, xs, ys, cs, count, semi_of_state());
}

// Takes one byte of a packed colour to 0..1: a byte of 128 gives about 0.502 and 255 gives 1.0.
float byte_of(u32 c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; }

// Common end of both textured triangle draws. col holds red, green and blue for each vertex in
// turn, so vertex i starts at col[i * 3].
void textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float col[9],
                       int clut_x, int clut_y, int texpage, int raw) {
    gpu_textured_triangle(xs, ys, us, vs, col, static_cast<u32>(texpage), clut_x, clut_y, raw, semi_of_state(),
                          nullptr);
}

// Reads answer from the 1x image after one coherence step.
void before_read() {
    depth24_upload_policy();
    ensure_cpu();
}

// Does a transfer over the displayed band of a 24-bit display look like a movie frame?
bool movie_frame_transfer(int x, int y, int w, int h) {
    // The render thread is only asked about when s_rth_on is set. Outside the 24-bit skip nothing
    // is withheld, so the answer is no before any geometry is looked at.
    if (!s_depth24_skip_up || (s_rth_on && rt_on_render_thread()) || !gpu_display_is_depth24()) return false;
    // Empty transfers and blocks of up to 256 by 256 are not counted as frames. Both sides must be
    // small for that: a 320 x 16 slice goes on to the tests below.
    if (w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int dx = info.display_x & 1023, dy = info.display_y & 511;
    // The band is measured in 16-bit VRAM pixels while a displayed pixel takes three bytes: a
    // width of 320 gives (960 + 1) / 2 = 480 columns. The added 1 rounds odd widths up, and the
    // minimums keep the band from being empty.
    const int dw = std::max((info.width * 3 + 1) / 2, 8), dh = std::max(info.height, 1);
    const int tx = x & 1023, ty = y & 511;
    // Overlap test with exclusive far edges, so a transfer that only touches the band does not
    // count.
    if (tx >= dx + dw || tx + w <= dx || ty >= dy + dh || ty + h <= dy) return false;
    // Either about the full height at enough width, or enough area. For a 320 x 240 display that
    // is a height of 232 to 256 with w at least 240, or at least 38400 VRAM pixels, which a 480 x
    // 80 slice just reaches. The 64-bit products cannot overflow.
    return (h >= dh - 8 && h <= dh + 16 && w >= info.width * 3 / 4) ||
           static_cast<s64>(w) * h >= static_cast<s64>(info.width) * info.height / 2;
}

}  // namespace

extern "C" {

// The GPU core's reset comes through here: the drawing state returns to its start values as
// the software rasteriser's does, so both tables draw the next commands alike.
void glb_init(u16 *vram) {
    // Queued primitives go out first, while the old mask bits, drawing area and VRAM pointer still
    // stand.
    coherence_flush_batches(GL_SITE_INIT);
    s_vram = vram;
    s_semi_on = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mx = s_tw_my = s_tw_ox = s_tw_oy = 0;
    // 128 is the console's neutral modulation: it leaves texel colours as they are.
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    s_area_x1 = s_area_y1 = 0;
    // The bounds are inclusive, so 1023 and 511 open the whole 1024 x 512 VRAM.
    s_area_x2 = 1023;
    s_area_y2 = 511;
    glb_clear_triangle_inputs();
    sw_renderer_init(vram);
}

int glb_set_texture_filter(int filter) {
    // A filter outside 0..3 falls back to 0. The software rasteriser only learns whether filtering
    // is on: 3 reaches it as 1, and 7 as 0. The return value is the rasteriser's answer;
    // glb_texture_filter gives the stored filter.
    s_tex_filter = filter >= 0 && filter < 4 ? filter : 0;
    return sw_set_texture_filter(s_tex_filter != 0 ? 1 : 0);
}
int glb_texture_filter(void) { return s_tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
    s_semi_on = enabled ? 1 : 0;
    // Only the low two bits count, so the stored mode stays within 0..3: a mode of 5 becomes 1.
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode & 3);
}

void glb_set_mask_bits(int set_mask, int check_mask) {
    // Reduced to 0 or 1 before the comparison, so that a caller passing 2 after 1 does not cause a
    // needless flush.
    const int check = check_mask ? 1 : 0;
    if (check != s_mask_check) {
        // Primitives queued under the old test must be drawn before the test changes. A change of
        // set_mask alone does not flush here.
        coherence_flush_batches(GL_SITE_MASK_BITS);
        if (check && s_raster_ok) {
            // Waiting uploads go in before the rebuild, so the stencil also reflects the mask bits
            // they bring. This is done only when the test is switched on, the moment from which
            // draws depend on the stencil.
            flush_cpu_upload();
            rebuild_mask_stencils();
        }
    }
    s_mask_set = set_mask ? 1 : 0;
    s_mask_check = check;
    sw_set_mask_bits(set_mask, check_mask);
}

void glb_set_texture_window(u32 word) {
    // Four fields of five bits, unpacked in the layout that glb_texture_window_word packs: 0x8421
    // gives 1 in each of them.
    s_tw_mx = static_cast<u8>(word & 31);
    s_tw_my = static_cast<u8>((word >> 5) & 31);
    s_tw_ox = static_cast<u8>((word >> 10) & 31);
    s_tw_oy = static_cast<u8>((word >> 15) & 31);
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw ? 1 : 0;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_pc_valid = valid ? 1 : 0;
    if (valid) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            // The coordinates arrive as 16.16 fixed point, so 98304 becomes 1.5. With valid at 0
            // the old positions stay in place and only the flag says not to use them.
            s_pc_x[i] = static_cast<float>(xs[i]) / 65536.0f;
            s_pc_y[i] = static_cast<float>(ys[i]) / 65536.0f;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // All three weights must be positive, or the triangle counts as having none; a NaN fails the
    // comparison too. The software rasteriser gets the caller's own flag and values.
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f ? 1 : 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    // The same rule as for the perspective weights: one depth of zero or less discards all three.
    // These depths are kept for GL and are not passed to the software rasteriser.
    s_pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f ? 1 : 0;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}

void glb_set_dither(int on) { s_dither_bit = on ? 1 : 0; }

// This table slot and the copy below return nothing, so a refusal by an open render pass is
// dropped here. A caller that must know about it uses the _ex form.
void glb_fill_rect(int x, int y, int w, int h, u16 colour) { glb_fill_rect_ex(x, y, w, h, colour); }
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { glb_copy_rect_ex(sx, sy, dx, dy, w, h); }

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    // Returning here loses no triangle: without a GL pipeline glb_software_needed is 1, so the
    // software rasteriser has already drawn it.
    if (!glb_untextured_software([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {colour, colour, colour};
    geometry(4, xs, ys, cs, 3);
    // Cleared only after the draw has had its chance to use them, so the next triangle cannot
    // inherit this one's positions, weights or depths.
    glb_clear_triangle_inputs();
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (!glb_untextured_software([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c0, c1, c2};
    // Raised just around this call, so the batching code sees the triangle as shaded; left set, it
    // would mark the following flat primitives too.
    s_prim_shaded = 1;
    geometry(4, xs, ys, cs, 3);
    s_prim_shaded = 0;
    glb_clear_triangle_inputs();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int texpage) {
    textured_draw([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                                                  texpage); },
                  [&] {
                      const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
                      const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
                      float col[9];
                      // The current modulation is one colour for the whole triangle, so it is
                      // repeated for every vertex.
                      for (int i = 0; i < 3; ++i) {
                          col[i * 3] = static_cast<float>(s_mod_r) / 255.0f;
                          col[i * 3 + 1] = static_cast<float>(s_mod_g) / 255.0f;
                          col[i * 3 + 2] = static_cast<float>(s_mod_b) / 255.0f;
                      }
                      textured_triangle(xs, ys, us, vs, col, clut_x, clut_y, texpage, s_mod_raw);
                  });
    // Stands outside the GL step so that the inputs are also dropped when only the software
    // rasteriser drew, and after both renderers because software may run last.
    glb_clear_triangle_inputs();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, int clut_x, int clut_y,
                                       int texpage, int raw) {
    textured_draw([&] { sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2,
                                                         c2, clut_x, clut_y, texpage, raw); },
                  [&] {
                      const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
                      const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
                      const u32 cs[3] = {c0, c1, c2};
                      float col[9];
                      for (int i = 0; i < 3; ++i) {
                          // Red is in the low byte: 0xFF8000 gives red 0, green about 0.502 and
                          // blue 1.0.
                          col[i * 3] = byte_of(cs[i], 0);
                          col[i * 3 + 1] = byte_of(cs[i], 8);
                          col[i * 3 + 2] = byte_of(cs[i], 16);
                      }
                      // The raw flag comes from the command itself here, not from s_mod_raw.
                      textured_triangle(xs, ys, us, vs, col, clut_x, clut_y, texpage, raw);
                  });
    glb_clear_triangle_inputs();
}

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    // Empty and negative sizes leave before either renderer runs, so the corners below are in
    // order.
    if (w < 1 || h < 1) return;
    if (!glb_untextured_software([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
    const u16 cs[3] = {colour, colour, colour};
    // Two triangles share the diagonal from (x + w, y) to (x, y + h). The far edges are exclusive:
    // a 10 x 10 rectangle at 0, 0 has its corners at 0 and 10.
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // A full-screen background fill is also stretched over the whole native-wide surface.
    const bool wide = glb_flat_rect_wide(x, w) != 0;
    // glb_flat_rect_wide has just flushed both batches, so the flag applies to this rectangle
    // alone.
    if (wide) glw::s_wide_suppress = 1;
    geometry(4, xa, ya, cs, 3);
    geometry(4, xb, yb, cs, 3);
    if (!wide) return;
    batch_site_note(1, GL_SITE_FLAT_RECT);
    // The batch goes out while s_wide_suppress is still 1. If the flag fell first, or the
    // rectangle stayed queued, the rectangle and the stretched fill could both reach the wide
    // surface.
    flush_flat_batch_impl();
    glw::s_wide_suppress = 0;
    glb_flat_rect_wide_fill(y, h, colour);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    textured_draw([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); },
                  [&] {
                      s_prim_rect = 1;
                      // One texel per pixel: the end coordinates are the start plus the size, so u
                      // = 16 with w = 32 ends at 48, exclusive.
                      gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, static_cast<u32>(texpage),
                                        semi_of_state());
                      s_prim_rect = 0;
                  });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                   int clut_y, int texpage) {
    textured_draw([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); },
                  [&] {
                      s_prim_rect = 1;
                      // The caller gives both texture ends, so texels can be stretched: a width of
                      // 32 over u 0 to 16 shows each texel twice.
                      gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, static_cast<u32>(texpage),
                                        semi_of_state());
                      s_prim_rect = 0;
                  });
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    if (!glb_untextured_software([&] { sw_draw_line(x0, y0, x1, y1, colour); })) return;
    // Lines leave the per-triangle inputs alone; only the triangle draws clear them.
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const u16 cs[2] = {colour, colour};
    geometry(1, xs, ys, cs, 2);
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (!glb_untextured_software([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const u16 cs[2] = {c0, c1};
    s_prim_shaded = 1;
    geometry(1, xs, ys, cs, 2);
    s_prim_shaded = 0;
}

int glb_render_display(u32 *out, int stride, int x, int y, int w, int h) {
    before_read();
    return sw_render_display(out, stride, x, y, w, h);
}

int glb_render_display_hires(u32 *out, int stride, int x, int y, int w, int h) {
    // Under this backend the software rasteriser is held at 1x by glb_set_scale, so this read also
    // answers from the 1x image.
    before_read();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

void glb_vram_write(int x, int y, u16 pixel) {
    // Asked before anything changes: a refused pixel reaches neither the software image nor the
    // upload list, so the two cannot drift apart.
    if (pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
    sw_vram_write(x, y, pixel);
    // The rectangle is given by inclusive corners, so a single pixel names the same corner twice.
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

u16 glb_vram_read(int x, int y) {
    // The coherence step runs again for every pixel read. For a block, glb_vram_transfer_out runs
    // it once.
    before_read();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    // A refusal drops the whole transfer, before the 1x image is touched.
    if (glb_guard_wrapped_write("upload", x, y, w, h)) return;
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (movie_frame_transfer(x, y, w, h)) {
        // A whole-VRAM transfer carries the band too: it is uploaded and nothing stays withheld.
        if (w >= 1024 && h >= 512) {
            up_add_transfer(x, y, w, h);
            s_d24_skip_fb.valid = 0;
        } else {
            // The frame is now in the 1x image only; its band is marked instead of being queued
            // for upload to GL.
            depth24_mark_scanout_band();
        }
    } else {
        up_add_transfer(x, y, w, h);
    }
    // Noted whether or not the upload was withheld. The start is folded into VRAM but the
    // inclusive end is not: x = 1000 with w = 100 is noted as 1000 to 1099.
    coh_note(COH_TRANSFER_IN, x & 1023, y & 511, (x & 1023) + w - 1, (y & 511) + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    before_read();
    sw_vram_transfer_out(x, y, w, h, out);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // A depth clear is requested only when the area really changes, while the flush below happens
    // on every call.
    if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)
        pgxp_depth_request_clear(PGXP_CLEAR_AREA);
    // Must come before the new bounds are stored, so that queued primitives are still clipped to
    // the area they were drawn under.
    coherence_flush_batches(GL_SITE_DRAW_AREA);
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
    // Queued primitives are drawn before the offset moves. The offset is kept for GL; it is not
    // passed to the software rasteriser.
    coherence_flush_batches(GL_SITE_DRAW_OFFSET);
    s_off_x = x;
    s_off_y = y;
}

// Any kind but the four named ones invalidates the rectangle: a note the recorder never writes
// (a damaged record) costs the pack a reload of that area, never a stale replacement. No default
// case, so that a kind added to GrHdNote and missed here is reported by the compiler.
void hd_note_exec(int kind, int a, int b, int c, int d, int e, int f) {
    switch (static_cast<GrHdNote>(kind)) {
    case GR_HD_NOTE_UPLOAD_DONE: gpu_hd_textures_track_upload(a, b, c, d); return;
    case GR_HD_NOTE_UPLOAD_BEGIN: gpu_hd_textures_begin_upload(a, b, c, d); return;
    // The last two values of the record go first in the call, ahead of the rectangle in a to d.
    case GR_HD_NOTE_COPY_BEGIN: gpu_hd_textures_begin_copy(e, f, a, b, c, d); return;
    case GR_HD_NOTE_COPY_END: gpu_hd_textures_end_copy(); return;
    case GR_HD_NOTE_INVALIDATE: break;
    }
    gpu_hd_textures_invalidate(a, b, c, d);
}

// Filled by position, so the order must match the members of GpuRendererBackend. The compiler does
// not catch every swap: glb_fill_rect and glb_draw_flat_rect, for instance, have the same
// signature.
const GpuRendererBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    nullptr,
};
}
