// The renderer front: one indirect call per operation into the table in force, plus the
// bookkeeping the HD texture layer needs. Observation comes before a draw (the dumper sees
// VRAM as the primitive samples it), invalidation after it, an upload's begin note before
// its pixels arrive and its track note after they are in VRAM, and copy tracking brackets
// the copy.
#include "gpu/renderer.h"

#include <algorithm>
#include <cstdio>

#include "gpu/gpu_content_hooks.h"
#include "gpu/gpu_test_seams.h"
#include "gpu/sw_uv_limits.h"

namespace {

// The OpenGL and Vulkan renderers' table getters, given by their libraries.
GpuRendererBackendGetter s_gl_backend = nullptr;
GpuRendererBackendGetter s_vk_backend = nullptr;

// Must never be null: the wrappers test single slots but not this pointer. It starts at the
// software table, and both functions that change it assign a getter's answer only after checking
// it is not null.
const GpuRendererBackend *g_b = &SW_BACKEND;
// The kind that is really in force, not the one asked for. It changes together with g_b in
// gr_set_backend, and the Vulkan sync and the OpenGL tests below rely on the two matching.
int g_effective = GPU_RENDERER_SOFTWARE;
// This and the next two variables are copies of the latest drawing state. The backend table has
// setters for that state but no getters, so the observers read it from here.
u32 g_hd_texture_window = 0;
// Applies to one triangle only: the setter writes it before the draw, and each triangle function
// clears it after drawing.
int g_hd_perspective = 0;
int g_hd_semi = 0;

bool hd_active() { return g_gpu_content.hd_active() != 0; }

// Sends the note to one receiver, never both: the backend's own slot if it has one, otherwise the
// content layer. The caller tests hd_active() first; the two trailing zeros fill slot arguments
// this event does not use.
void note_invalidate(int x, int y, int w, int h) {
    if (g_b->hd_texture_note) g_b->hd_texture_note(GR_HD_NOTE_INVALIDATE, x, y, w, h, 0, 0);
    else g_gpu_content.hd_invalidate(x, y, w, h);
}

// Inclusive corners, clipped to the drawing area the backend holds.
void hd_invalidate_draw(int x1, int y1, int x2, int y2) {
    if (!hd_active()) return;
    // Inclusive bounds of the whole 1024 x 512 VRAM. They stay in use when the backend has no
    // get_draw_area slot, so nothing inside VRAM is clipped away.
    int ax1 = 0, ay1 = 0, ax2 = 1023, ay2 = 511;
    if (g_b->get_draw_area) g_b->get_draw_area(&ax1, &ay1, &ax2, &ay2);
    const int left = std::max(x1, ax1), right = std::min(x2, ax2);
    const int top = std::max(y1, ay1), bottom = std::min(y2, ay2);
    // An empty intersection shows up as crossed edges: x from 400 to 450 against a drawing area
    // ending at 319 gives left 400 and right 319, and no note is sent. The + 1 turns inclusive
    // corners into sizes.
    if (right >= left && bottom >= top && hd_active())
        note_invalidate(left, top, right - left + 1, bottom - top + 1);
}

// A backend that keeps VRAM elsewhere is brought up to date by a read before the HD layer
// looks at the 1x image.
void sync_before_hd_read() {
    // The pixel read is thrown away; the call is made for its side effect on the VRAM image.
    // Software and OpenGL skip it.
    if (g_effective == GPU_RENDERER_VULKAN && g_b->vram_read) g_b->vram_read(0, 0);
}

// With OpenGL in force no draw is observed from here, even while dumping is enabled.
bool hd_observing() { return g_effective != GPU_RENDERER_OPENGL && g_gpu_content.hd_dump_enabled() != 0; }

// Turns the corners into the range of texels the triangle can sample and reports it with the page,
// palette and current state. It has to run before the draw, and before the caller clears
// g_hd_perspective, which the limit calculation takes as input.
void hd_observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                         int u2, int v2, int clut_x, int clut_y, int texpage) {
    if (!hd_observing()) return;
    sync_before_hd_read();
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    int rect[4];
    sw_uv_limits_triangle(xs, ys, us, vs, g_hd_perspective, rect);
    g_gpu_content.hd_observe_draw(texpage, clut_x, clut_y, rect, g_hd_texture_window, g_hd_semi);
}

void hd_observe_rect(int u0, int v0, int u1, int v1, int clut_x, int clut_y, int texpage) {
    if (!hd_observing()) return;
    sync_before_hd_read();
    int rect[4];
    // Mind the argument order: the helper takes both u values and then both v values, while this
    // function receives them as corner pairs.
    sw_uv_limits_pairs(u0, u1, v0, v1, rect);
    g_gpu_content.hd_observe_draw(texpage, clut_x, clut_y, rect, g_hd_texture_window, g_hd_semi);
}

// Converts a size to inclusive corners: x = 10 and w = 16 give 10 to 25. Without the test, a zero
// or negative size would produce a right edge left of x.
void invalidate_rect(int x, int y, int w, int h) {
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

// Reduces the points to their bounding box, so corners may come in any order. (10,20), (50,5),
// (30,60) give (10,5) to (50,60), a 41 x 56 area before clipping. n must be at least 1, because
// the results are dereferenced without a check.
void invalidate_points(const int *xs, const int *ys, int n) {
    const int *x_lo = std::min_element(xs, xs + n), *x_hi = std::max_element(xs, xs + n);
    const int *y_lo = std::min_element(ys, ys + n), *y_hi = std::max_element(ys, ys + n);
    hd_invalidate_draw(*x_lo, *y_lo, *x_hi, *y_hi);
}

}  // namespace

extern "C" {

// ---- selection ----

void gr_set_backend_getter(int kind, GpuRendererBackendGetter get) {
    // Only stores the getter. The table in force does not change until gr_set_backend or
    // gr_refresh_backend asks for it, and a kind other than these two is ignored.
    if (kind == GPU_RENDERER_OPENGL) s_gl_backend = get;
    else if (kind == GPU_RENDERER_VULKAN) s_vk_backend = get;
}

// Swaps the table and the kind, and calls no slot of the old or new table. Initialisation, drawing
// area, scale and other state are therefore not carried over here. The getter is asked again on
// each selection, so an earlier failure does not rule out a later success.
void gr_set_backend(int kind) {
    const GpuRendererBackend *table = nullptr;
    const char *label = nullptr;
    if (kind == GPU_RENDERER_OPENGL) {
        table = s_gl_backend ? s_gl_backend() : nullptr;
        label = "opengl";
    } else if (kind == GPU_RENDERER_VULKAN) {
        table = s_vk_backend ? s_vk_backend() : nullptr;
        label = "vulkan";
    } else {
        // Selecting software needs no getter and cannot fail, so it returns without printing.
        g_b = &SW_BACKEND;
        g_effective = GPU_RENDERER_SOFTWARE;
        return;
    }
    if (table) {
        g_b = table;
        g_effective = kind;
        // A table may have a null name; the empty string replaces it because printing a null
        // pointer with %s is undefined.
        std::printf("quillmere: renderer = %s (%s)\n", label, table->name ? table->name : "");
    } else if (kind == GPU_RENDERER_OPENGL && s_gl_backend) {
        // Start-up asks for OpenGL before the window and its context exist. Nothing has fallen
        // back yet and nothing is drawn before the context is set up, so nothing is said here:
        // the set-up selects OpenGL again and the line above names it, or the front end says
        // that OpenGL is unavailable and software draws instead. Software holds the place
        // meanwhile.
        g_b = &SW_BACKEND;
        g_effective = GPU_RENDERER_SOFTWARE;
        return;
    } else {
        // Reached when Vulkan gives no table, or when OpenGL has no getter at all. An OpenGL
        // getter that answers null was already handled above without a message.
        g_b = &SW_BACKEND;
        g_effective = GPU_RENDERER_SOFTWARE;
        std::printf("quillmere: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    label);
    }
    // Standard output may be fully buffered when it goes to a file or pipe; flushing makes the
    // renderer line appear at once. The paths that print nothing have already returned.
    std::fflush(stdout);
}

// After a failed request this answers software, so a caller can detect the fallback by comparing
// it with the kind it asked for.
int gr_backend(void) { return g_effective; }

// Fetches the OpenGL table again without going through selection, so nothing is printed and the
// kind stays the same. With software or Vulkan in force it does nothing.
void gr_refresh_backend(void) {
    if (g_effective != GPU_RENDERER_OPENGL) return;
    // The OpenGL getter never answers null once OpenGL was selected; keep the table if it did.
    if (const GpuRendererBackend *table = s_gl_backend ? s_gl_backend() : nullptr) g_b = table;
}

// The one display slot stands for the whole group of wide operations; the other wide slots are
// still tested one by one when called. The software table fills it, so software answers 1.
int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

// The pointer is good for the current selection only; a later selection or refresh may put another
// table in force. Calling its slots directly skips the HD bookkeeping done by the functions below.
const GpuRendererBackend *gr_backend_table(void) { return g_b; }

// ---- plain forwarding ----
// A slot the table lacks is skipped; a result it would give is 0.

void gr_set_scale(int scale) {
    if (g_b->set_scale) g_b->set_scale(scale);
}
// The exception to the rule above: without the slot the answer is 1, meaning native size, rather
// than 0.
int gr_scale(void) { return g_b->scale ? g_b->scale() : 1; }
int gr_set_texture_filter(int mode) { return g_b->set_texture_filter ? g_b->set_texture_filter(mode) : 0; }
int gr_texture_filter(void) { return g_b->texture_filter ? g_b->texture_filter() : 0; }
void gr_set_mask_bits(int set_mask, int check_mask) {
    if (g_b->set_mask_bits) g_b->set_mask_bits(set_mask, check_mask);
}
void gr_set_color_modulation(int r, int g, int b, int raw) {
    if (g_b->set_color_modulation) g_b->set_color_modulation(r, g, b, raw);
}
int gr_render_display(u32 *out, int stride_bytes, int x, int y, int w, int h) {
    return g_b->render_display ? g_b->render_display(out, stride_bytes, x, y, w, h) : 0;
}
int gr_render_display_hires(u32 *out, int stride_bytes, int x, int y, int w, int h) {
    return g_b->render_display_hires ? g_b->render_display_hires(out, stride_bytes, x, y, w, h) : 0;
}
// A 0 from a missing slot looks the same as a pixel whose value is 0.
u16 gr_vram_read(int x, int y) { return g_b->vram_read ? g_b->vram_read(x, y) : 0; }
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    if (g_b->vram_transfer_out) g_b->vram_transfer_out(x, y, w, h, out);
}
void gr_set_draw_area(int x1, int y1, int x2, int y2) {
    if (g_b->set_draw_area) g_b->set_draw_area(x1, y1, x2, y2);
}
// Without the slot the four outputs are left unwritten, so a caller should give them values
// beforehand, as hd_invalidate_draw does for its own query.
void gr_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (g_b->get_draw_area) g_b->get_draw_area(x1, y1, x2, y2);
}
void gr_set_draw_offset(int x, int y) {
    if (g_b->set_draw_offset) g_b->set_draw_offset(x, y);
}
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
// The software table leaves this slot and the depth slot null, so both calls have no effect there.
void gr_set_dither(int on) {
    if (g_b->set_dither) g_b->set_dither(on);
}
void gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}
void gr_wide_configure(int width, int off) {
    if (g_b->wide_configure) g_b->wide_configure(width, off);
}
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}
// The result can be null, so it must be tested before anything is written through it.
u16 *gr_wide_set_target(int base_x) { return g_b->wide_set_target ? g_b->wide_set_target(base_x) : nullptr; }
void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int base_x, int y, int h, u16 colour) {
    if (g_b->wide_clear) g_b->wide_clear(base_x, y, h, colour);
}
void gr_wide_clear_margins(int base_x, int y, int h, u16 colour, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, h, colour, sides);
}
int gr_render_wide_display(u32 *out, int stride_bytes, int base_x, int y, int h) {
    return g_b->render_wide_display ? g_b->render_wide_display(out, stride_bytes, base_x, y, h) : 0;
}
int gr_wide_dump_full(u32 *out, int capacity_pixels, int *w, int *h, int base_x) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity_pixels, w, h, base_x) : 0;
}

// ---- forwarding with HD bookkeeping ----

void gr_init(u16 *vram) {
    // The HD layer and the backend are given the same VRAM pointer, so both work on one image.
    g_gpu_content.hd_set_vram(vram);
    if (g_b->init) g_b->init(vram);
    // Clears the copies without calling the backend's setters, so state from before a
    // re-initialisation does not reach the next observed draw.
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
    g_hd_semi = 0;
}

void gr_set_semi_transparency(int enabled, int mode) {
    if (g_b->set_semi_transparency) g_b->set_semi_transparency(enabled, mode);
    // Only the on/off value is kept; the blend mode goes to the backend but is not part of what
    // observers report.
    g_hd_semi = enabled;
}

void gr_set_texture_window(u32 word) {
    if (g_b->set_texture_window) g_b->set_texture_window(word);
    g_hd_texture_window = word;
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // The flag needs all three factors above zero: with valid set, 1.0, 0.5 and 0.0 give 0, and
    // the limits are then computed without perspective. The backend still receives the arguments
    // unchanged and decides for itself.
    g_hd_perspective = (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) ? 1 : 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}

void gr_fill_rect(int x, int y, int w, int h, u16 colour) {
    if (g_b->fill_rect) g_b->fill_rect(x, y, w, h, colour);
    // Calls note_invalidate directly, so unlike the draws below, a fill is not clipped to the
    // drawing area.
    if (hd_active()) note_invalidate(x, y, w, h);
}

// Takes one of three paths: a bare copy when the HD layer is inactive, a copy between two notes
// when the backend tracks textures itself, or a copy between content-layer calls. No separate
// invalidation is sent on any of them.
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!hd_active()) {
        if (g_b->copy_rect) g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        return;
    }
    if (g_b->hd_texture_note) {
        // The note carries the destination first and the source last, the reverse of this
        // function's own parameters.
        g_b->hd_texture_note(GR_HD_NOTE_COPY_BEGIN, dst_x, dst_y, w, h, src_x, src_y);
        if (g_b->copy_rect) g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        g_b->hd_texture_note(GR_HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0);
        return;
    }
    sync_before_hd_read();
    g_gpu_content.hd_begin_copy(src_x, src_y, dst_x, dst_y, w, h);
    if (g_b->copy_rect) g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    // The second sync lets hd_end_copy see the copied pixels. The one before hd_begin_copy did the
    // same for the image as it was before the copy.
    sync_before_hd_read();
    g_gpu_content.hd_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    if (g_b->draw_flat_triangle) g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    invalidate_points(xs, ys, 3);
    // Cleared although a flat triangle samples no texture, so that a flag set for this triangle
    // cannot carry over to a later textured one. Rectangles and lines leave it alone.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (g_b->draw_gouraud_triangle) g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    invalidate_points(xs, ys, 3);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int texpage) {
    // Must stay ahead of the draw, which may overwrite the texels it samples, and ahead of the
    // reset of g_hd_perspective at the end.
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (g_b->draw_textured_triangle)
        g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    invalidate_points(xs, ys, 3);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1,
                                      int v1, u32 c1, int x2, int y2, int u2, int v2, u32 c2,
                                      int clut_x, int clut_y, int texpage, int raw) {
    // Vertex colours and the raw flag are not passed on, since they do not affect which texels are
    // sampled.
    hd_observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (g_b->draw_shaded_textured_triangle)
        g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                           clut_x, clut_y, texpage, raw);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    invalidate_points(xs, ys, 3);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    if (g_b->draw_flat_rect) g_b->draw_flat_rect(x, y, w, h, colour);
    invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    // One texel per pixel, so the far ends follow from the size: u = 16 and w = 32 pass 16 and 48.
    // The sum is not wrapped here; u = 240 with the same width passes 272.
    hd_observe_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
    if (g_b->draw_textured_rect) g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                  int clut_y, int texpage) {
    // Here the caller supplies both texel ends, since the size on screen no longer determines
    // them.
    hd_observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (g_b->draw_textured_rect_scaled)
        g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    if (g_b->draw_line) g_b->draw_line(x0, y0, x1, y1, colour);
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    // Marks the whole bounding box, not just the pixels on the line: a diagonal from (0,0) to
    // (100,100) marks up to 101 x 101 pixels.
    invalidate_points(xs, ys, 2);
}

void gr_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (g_b->draw_shaded_line) g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    invalidate_points(xs, ys, 2);
}

void gr_vram_write(int x, int y, u16 pixel) {
    if (g_b->vram_write) g_b->vram_write(x, y, pixel);
    // Sends a note for each pixel while the HD layer is active; gr_vram_transfer_in sends one for
    // a whole rectangle.
    if (hd_active()) note_invalidate(x, y, 1, 1);
}

void gr_vram_upload_begin(int x, int y, int w, int h) {
    // The bracket opens before the HD test because it does not depend on the HD layer;
    // gr_vram_upload_commit likewise closes it in either case.
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (!hd_active()) return;
    if (g_b->hd_texture_note) g_b->hd_texture_note(GR_HD_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
    else g_gpu_content.hd_begin_upload(x, y, w, h);
}

// Does not touch the upload bracket and sends no begin note; those belong to gr_vram_upload_begin.
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (g_b->vram_transfer_in) g_b->vram_transfer_in(x, y, w, h, pixels);
    if (!hd_active()) return;
    if (g_b->hd_texture_note) g_b->hd_texture_note(GR_HD_NOTE_UPLOAD_DONE, x, y, w, h, 0, 0);
    else g_gpu_content.hd_track_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels) {
    gr_vram_transfer_in(x, y, w, h, pixels);
    // Closed only after the pixels and the completion note have gone through, so both fall inside
    // the bracket.
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

// Sets the bracket alone, with no HD note and no pixels. Any nonzero value is passed on as 1.
void gr_vram_upload_set_open(int open) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(open ? 1 : 0);
}
}
