// GL_RT_BACKEND: the OpenGL renderer's table while the render thread runs. Its operations run
// on the emulation thread and either record the call for the render thread, which replays it
// with the same GL_BACKEND operation, or (not recording: render thread off, on it, or the
// context held) call that operation directly. Calls that need GL answers take the render thread
// first; the queries the GPU core asks often are answered from the emulation-side mirrors.
//
// A record that cannot be begun while recording never drops the call: the render thread is
// taken and the operation runs directly, as uploads ("oversize_upload") always did.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gpu/sw_renderer.h"
#include "present/render_thread.h"

namespace {

// One overload for each argument type the records carry. Floats travel as their bit pattern, since
// a conversion to an integer would lose the fraction.
u32 word(int v) { return static_cast<u32>(v); }
u32 word(u32 v) { return v; }
u32 word(u16 v) { return v; }
u32 word(float v) { return std::bit_cast<u32>(v); }

// Recording while the render thread runs, this is not it, and the context is not held.
bool recording() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }

// Each argument becomes one 32-bit word in call order, so the argument order at the calls below is
// the record's layout. At least one argument is needed, because an array without elements is not
// valid C++.
template <typename... A>
bool put(u16 op, u16 flags, A... a) {
    const u32 w[] = {word(a)...};
    return rth_record_words(op, flags, w, static_cast<int>(sizeof...(A))) != 0;
}

// The common slot: record, or (not recording, or the record refused) run directly.
template <typename Direct, typename... A>
void rec_or_run(u16 op, u16 flags, Direct direct, A... a) {
    // rth_record_mode may itself take the context and answer 0. After a refused record the acquire
    // drains the ring before direct() runs, which keeps this call behind the operations recorded
    // earlier.
    if (rth_record_mode()) {
        if (put(op, flags, a...)) return;
        gl_rth_acquire("record_refused");
    }
    direct();
}

// Whether a native-wide surface of the recorded width would fit the GPU's texture limit.
bool wide_fits() {
    // The larger of the current scale and the dynamic-resolution ceiling is tested, so a surface
    // that fits now still fits when the scale rises to that ceiling. At a limit of 16384 and 32x,
    // a width of 512 passes (16384) while 684 needs 21888 and fails.
    if (s_gl_max_dim <= 0) return true;
    const s64 s = std::max(s_rthm_scale, s_alloc_scale);
    return s_gl_max_dim >= static_cast<s64>(s_rthm_wide_w) * s && s_gl_max_dim >= 512 * s;
}

int base_slot(int base) {
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] == base) return i;
    return -1;
}

// A base not yet recorded takes the first free slot when its surface would fit.
bool base_note(int base) {
    // False when a new base would not fit or all four slots are taken. Nothing is evicted here;
    // rtb_wide_configure frees the slots when the width changes.
    if (base_slot(base) >= 0) return true;
    if (!wide_fits()) return false;
    for (s32 &b : s_rthm_base)
        if (b == -1) {
            b = base;
            return true;
        }
    return false;
}

// For operations whose effect or answer is needed at once. The context stays held until the next
// frame boundary, so later calls of that frame run directly instead of being recorded.
template <typename Op>
auto acquired(const char *label, Op op) {
    gl_rth_acquire(label);
    return op();
}

void rtb_init(u16 *vram) {
    if (s_rth_on) {
        if (!rt_on_render_thread()) gl_rth_acquire("init");
        // Set only after the acquire, which publishes the render side's pixels into the image this
        // pointer named until now.
        s_rth_vram_pub = vram;
    }
    s_rth_a0_open = 0;
    glb_init(vram);
    if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
    // With the context not held the render side goes on with its private copy, so the rasteriser
    // and the HD texture front are pointed at it after glb_init was given vram.
    if (s_rth_on && !rt_held() && s_rth_vram_priv) {
        sw_renderer_rebind_vram(s_rth_vram_priv);
        gpu_hd_textures_bind_vram(s_rth_vram_priv);
    }
}

void rtb_set_scale(int scale) { acquired("set_scale", [&] { glb_set_scale(scale); }); }
// While recording, the mirror answers, which spares the query a drain of the ring.
int rtb_scale(void) { return recording() ? s_rthm_scale : glb_scale(); }
int rtb_set_texture_filter(int f) { return acquired("texture_filter", [&] { return glb_set_texture_filter(f); }); }
int rtb_texture_filter(void) { return s_tex_filter; }

// State setters share the ring with the draws, so a recorded draw is replayed under the state set
// before it and not under a later one.
void rtb_set_semi_transparency(int enabled, int mode) {
    rec_or_run(RT_OP_SEMI, 0, [&] { glb_set_semi_transparency(enabled, mode); }, enabled, mode);
}
void rtb_set_mask_bits(int set_mask, int check_mask) {
    rec_or_run(RT_OP_MASK, 0, [&] { glb_set_mask_bits(set_mask, check_mask); }, set_mask, check_mask);
}
void rtb_set_texture_window(u32 w) {
    rec_or_run(RT_OP_TEXWIN, 0, [&] { glb_set_texture_window(w); }, w);
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
    rec_or_run(RT_OP_MODULATION, 0, [&] { glb_set_color_modulation(r, g, b, raw); }, r, g, b, raw);
}
void rtb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    rec_or_run(RT_OP_PRECISE, 0, [&] { glb_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2); }, valid, x0, y0,
               x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    rec_or_run(RT_OP_PERSPECTIVE, 0, [&] { glb_set_perspective_triangle(valid, q0, q1, q2); }, valid, q0, q1, q2);
}
void rtb_set_dither(int on) {
    // The record carries on as 0 or 1, while a direct call passes it unchanged.
    rec_or_run(RT_OP_DITHER, 0, [&] { glb_set_dither(on); }, on ? 1 : 0);
}
void rtb_fill_rect(int x, int y, int w, int h, u16 c) {
    rec_or_run(RT_OP_FILL, 0, [&] { glb_fill_rect(x, y, w, h, c); }, x, y, w, h, c);
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    rec_or_run(RT_OP_COPY, 0, [&] { glb_copy_rect(sx, sy, dx, dy, w, h); }, sx, sy, dx, dy, w, h);
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    // The flags describe the current primitive, so they are read at call time; by the replay a
    // later primitive would be current. They are read even when the call then runs directly.
    rec_or_run(RT_OP_FLAT_TRI, rth_draw_flags(), [&] { glb_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); }, x0, y0,
               x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    rec_or_run(RT_OP_GOURAUD_TRI, rth_draw_flags(),
               [&] { glb_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); }, x0, y0, c0, x1, y1, c1, x2,
               y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int cx, int cy, int tp) {
    // The record keeps the low 16 bits of cx, cy and tp, while a direct call gets the full ints.
    // Both paths draw alike only for values in 0..65535.
    rec_or_run(RT_OP_TEX_TRI, rth_draw_flags(),
               [&] { glb_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp); }, x0,
               y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, static_cast<u16>(cx), static_cast<u16>(cy),
               static_cast<u16>(tp));
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, int cx, int cy, int tp,
                                       int raw) {
    rec_or_run(RT_OP_SHADED_TEX_TRI, rth_draw_flags(),
               [&] {
                   glb_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                     cy, tp, raw);
               },
               x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, static_cast<u16>(cx),
               static_cast<u16>(cy), static_cast<u16>(tp), raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, u16 c) {
    rec_or_run(RT_OP_FLAT_RECT, rth_draw_flags(), [&] { glb_draw_flat_rect(x, y, w, h, c); }, x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
    rec_or_run(RT_OP_TEX_RECT, rth_draw_flags(), [&] { glb_draw_textured_rect(x, y, w, h, u, v, cx, cy, tp); }, x, y,
               w, h, u, v, static_cast<u16>(cx), static_cast<u16>(cy), static_cast<u16>(tp));
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                                   int tp) {
    rec_or_run(RT_OP_TEX_RECT_SCALED, rth_draw_flags(),
               [&] { glb_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp); }, x, y, w, h, u0, v0,
               u1, v1, static_cast<u16>(cx), static_cast<u16>(cy), static_cast<u16>(tp));
}
void rtb_draw_line(int x0, int y0, int x1, int y1, u16 c) {
    rec_or_run(RT_OP_LINE, rth_draw_flags(), [&] { glb_draw_line(x0, y0, x1, y1, c); }, x0, y0, x1, y1, c);
}
void rtb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    rec_or_run(RT_OP_SHADED_LINE, rth_draw_flags(), [&] { glb_draw_shaded_line(x0, y0, c0, x1, y1, c1); }, x0, y0, c0,
               x1, y1, c1);
}

int rtb_render_display(u32 *out, int stride, int x, int y, int w, int h) {
    return acquired("render_display", [&] { return glb_render_display(out, stride, x, y, w, h); });
}
int rtb_render_display_hires(u32 *out, int stride, int x, int y, int w, int h) {
    return acquired("render_display_hires", [&] { return glb_render_display_hires(out, stride, x, y, w, h); });
}
void rtb_vram_write(int x, int y, u16 p) {
    rec_or_run(RT_OP_VRAM_WRITE, 0, [&] { glb_vram_write(x, y, p); }, x, y, p);
}
// The first read in a frame waits for the recorded operations to finish, so the pixel reflects
// them; the rest of that frame then runs directly.
u16 rtb_vram_read(int x, int y) { return acquired("vram_read", [&] { return glb_vram_read(x, y); }); }

void rtb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (rth_record_mode()) {
        // A width or height of 0 or less gives n = 0 and a record of just the 16-byte header. The
        // 64-bit product cannot wrap.
        const u64 n = w > 0 && h > 0 ? static_cast<u64>(w) * static_cast<u64>(h) : 0;
        // The bound keeps the size within 32 bits: 16 + 2 * 0x7FFFFFF0 is 0xFFFFFFF0. A 64 x 32
        // upload has 2048 pixels and makes a record of 4112 bytes.
        u8 *p = n <= 0x7FFFFFF0u ? rt_cmd_begin(RT_OP_TRANSFER_IN, 0, static_cast<u32>(16 + 2 * n)) : nullptr;
        if (p) {
            const u32 head[4] = {word(x), word(y), word(w), word(h)};
            std::memcpy(p, head, sizeof head);
            // The pixels are copied into the record, so the caller may reuse its buffer on return.
            // The commit comes after the copy, once the record is complete.
            if (n && pixels) std::memcpy(p + 16, pixels, 2 * n);
            rt_cmd_commit();
            return;
        }
        gl_rth_acquire("oversize_upload");
    }
    glb_vram_transfer_in(x, y, w, h, pixels);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    acquired("vram_transfer_out", [&] { glb_vram_transfer_out(x, y, w, h, out); });
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (rth_record_mode()) {
        // The mirror is written before the record goes out, so rtb_get_draw_area answers with the
        // new area at once, although the render side applies it later.
        s_rthm_area[0] = x1;
        s_rthm_area[1] = y1;
        s_rthm_area[2] = x2;
        s_rthm_area[3] = y2;
        if (put(RT_OP_DRAW_AREA, 0, x1, y1, x2, y2)) return;
        gl_rth_acquire("record_refused");
    }
    glb_set_draw_area(x1, y1, x2, y2);
}

void rtb_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    // The direct path of rtb_set_draw_area leaves s_rthm_area alone, so outside recording the
    // renderer itself is asked.
    if (!recording()) {
        glb_get_draw_area(x1, y1, x2, y2);
        return;
    }
    *x1 = s_rthm_area[0];
    *y1 = s_rthm_area[1];
    *x2 = s_rthm_area[2];
    *y2 = s_rthm_area[3];
}

void rtb_set_draw_offset(int x, int y) {
    rec_or_run(RT_OP_DRAW_OFFSET, 0, [&] { glb_set_draw_offset(x, y); }, x, y);
}

// Native-wide slots: the mirrors follow what the render side will do; the GL side of these
// operations is GL_BACKEND's (the native-wide surfaces themselves).
void rtb_wide_configure(int width, int off) {
    if (rth_record_mode()) {
        if (s_raster_ok) {
            // A new width frees all four slots and leaves no target current. The same width with
            // another offset keeps them: 428 to 428 changes only s_rthm_wide_off, 428 to 512
            // empties the slots.
            if (width <= 0 || width != s_rthm_wide_w) {
                for (s32 &b : s_rthm_base) b = -1;
                s_rthm_cur = 0;
            }
            s_rthm_wide_w = width > 0 ? width : 0;
            s_rthm_wide_off = width > 0 ? off : 0;
        }
        if (put(RT_OP_WIDE_CONFIGURE, 0, width, off)) return;
        gl_rth_acquire("record_refused");
    }
    if (GL_BACKEND.wide_configure) GL_BACKEND.wide_configure(width, off);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    rec_or_run(RT_OP_WIDE_VIEW, 0,
               [&] {
                   if (GL_BACKEND.wide_set_view) GL_BACKEND.wide_set_view(enabled, shift, pad_left, pad_right);
               },
               enabled, shift, pad_left, pad_right);
}

u16 *rtb_wide_set_target(int base) {
    if (rth_record_mode()) {
        // Foretells whether the render side will have a wide surface current. base_note comes last
        // in the chain, so a slot is taken only when the pipeline is ready and a width is set.
        s_rthm_cur = s_raster_ok && s_rthm_wide_w > 0 && base_note(base) ? 1 : 0;
        // The operation runs later on the render thread, so there is no pointer to give: null here
        // means recorded, not refused.
        if (put(RT_OP_WIDE_TARGET, 0, base)) return nullptr;
        gl_rth_acquire("record_refused");
    }
    return GL_BACKEND.wide_set_target ? GL_BACKEND.wide_set_target(base) : nullptr;
}

void rtb_wide_disable_target(void) {
    if (rth_record_mode()) {
        s_rthm_cur = 0;
        // The 0 is filler, since put needs at least one word.
        if (put(RT_OP_WIDE_DISABLE, 0, 0)) return;
        gl_rth_acquire("record_refused");
    }
    if (GL_BACKEND.wide_disable_target) GL_BACKEND.wide_disable_target();
}

void rtb_wide_clear(int base, int y, int h, u16 c) {
    if (rth_record_mode()) {
        // A clear can take a slot for a base that was never a target, but leaves s_rthm_cur alone.
        // The record is sent whether or not a slot was found.
        if (s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_w > 0) base_note(base);
        if (put(RT_OP_WIDE_CLEAR, 0, base, y, h, c)) return;
        gl_rth_acquire("record_refused");
    }
    if (GL_BACKEND.wide_clear) GL_BACKEND.wide_clear(base, y, h, c);
}

void rtb_wide_clear_margins(int base, int y, int h, u16 c, int sides) {
    if (rth_record_mode()) {
        if (s_raster_ok && s_ws_ablate != 1 && s_rthm_wide_off > 0 && s_rthm_wide_w > 0) base_note(base);
        if (put(RT_OP_WIDE_CLEAR_MARGINS, 0, base, y, h, c, sides)) return;
        gl_rth_acquire("record_refused");
    }
    if (GL_BACKEND.wide_clear_margins) GL_BACKEND.wide_clear_margins(base, y, h, c, sides);
}

int rtb_render_wide_display(u32 *out, int stride, int base, int y, int h) {
    return acquired("render_wide_display", [&] {
        return GL_BACKEND.render_wide_display ? GL_BACKEND.render_wide_display(out, stride, base, y, h) : 0;
    });
}

int rtb_wide_dump_full(u32 *out, int capacity, int *w, int *h, int base) {
    return acquired("wide_dump_full", [&] {
        return GL_BACKEND.wide_dump_full ? GL_BACKEND.wide_dump_full(out, capacity, w, h, base) : 0;
    });
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    rec_or_run(RT_OP_DEPTH, 0, [&] { glb_set_depth_triangle(valid, z0, z1, z2); }, valid, z0, z1, z2);
}

void rtb_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f) {
    rec_or_run(RT_OP_HD_NOTE, 0, [&] { hd_note_exec(kind, a, b, c, d, e, f); }, kind, a, b, c, d, e, f);
}

void rtb_vram_upload_open(int open) {
    s_rth_a0_open = open ? 1 : 0;
    // s_rth_a0_open is already 0 here, so a mode change left pending is carried out with the
    // upload closed.
    if (!open) {
        if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
        return;
    }
    // With native authority on, the context is taken before the pixels arrive, so the upload that
    // follows runs directly instead of being recorded.
    if (s_hd_native_authority && recording()) gl_rth_acquire("hd_upload");
}

}  // namespace

extern "C" {

// Entries are matched to GpuRendererBackend by position, so a new operation must go in at the
// place of its field. Neighbours of the same signature, such as the semi-transparency and mask
// setters, would swap without a compile error.
const GpuRendererBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
};
}
