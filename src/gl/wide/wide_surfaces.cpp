// Native-wide surfaces: their lookup by framebuffer base (allocated on first use, at most
// four, within the GPU limit), release, the binding for a batch's wide pass, fast
// compositing of the 4:3 centre from the high-resolution picture, the backdrop gate and the
// fitting of a requested wide aspect to the GPU limit.
#include "gl/wide/wide_surfaces.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gpu/backdrop_stretch.h"
#include "present/render_thread.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_tags.h"

namespace glw {
// Keeps up to kSlots wide surfaces in parallel arrays indexed by slot, where a non-zero
// framebuffer marks a slot in use. wide_fbo_for finds or allocates the slot of a base,
// wide_target_begin binds g_wide_cur for the second drawing of a batch, and wide_blit_center can
// fill the middle by copying instead. The wide_* answers and bd_prim_gate read either live
// widescreen state or the render thread's copies, as on_render_side decides. g_wide_w and
// g_wide_off must be set before a surface is requested, because its size and the centre rectangle
// derive from them.
s32 g_wide_w = 0, g_wide_off = 0;
GLuint g_wide_cur = 0;
s32 g_wide_cur_base = 0;
s32 view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
s32 s_wide_fast = 0;
s32 s_wide_suppress = 0;
GLuint s_wide_fbo[kSlots] = {}, s_wide_tex[kSlots] = {}, s_wide_rb[kSlots] = {};
// The -1 list is written out for four slots; a larger kSlots would start the extra bases at 0,
// which is a valid base, and leave the framebuffer test in wide_fbo_for as the sole guard.
s32 s_wide_base[kSlots] = {-1, -1, -1, -1}, s_wide_as[kSlots] = {};
s32 s_dyn_wide_y0[kSlots] = {}, s_dyn_wide_y1[kSlots] = {};
s32 s_wst_x0[kSlots] = {}, s_wst_y0[kSlots] = {}, s_wst_x1[kSlots] = {}, s_wst_y1[kSlots] = {};
u8 s_wide_refused_logged = 0;
s32 s_bdg_applied = 0, s_bdg_prims = 0;
u64 s_wst_rebuilds = 0;
s32 s_rths_vp_w = 0, s_rths_bg_full = 0, s_rths_flat_bd = 0;
u8 s_rthx_prim = 0, s_rthx_backdrop = 0, s_rthx_tagged = 0;
}  // namespace glw

using namespace glw;

extern "C" {
s32 g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_clearx = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
}

namespace {

// Forgets the GL names without deleting them, so a caller that still owns live objects has to
// delete them first, as wide_free_all does.
void clear_slot(int i) {
    s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
}

bool on_render_side() { return s_rth_on && rt_on_render_thread(); }

}  // namespace

extern "C" {

// Deletes nothing: names from an earlier context mean nothing in a new one. s_wide_fast is left
// alone, so the user's choice outlives the context.
void wide_reset_surfaces(void) {
    for (int i = 0; i < kSlots; ++i) clear_slot(i);
    g_wide_w = g_wide_off = 0;
    g_wide_cur = 0;
    g_wide_cur_base = 0;
    view_enabled = view_shift = view_pad_left = view_pad_right = 0;
    s_wide_suppress = 0;
    s_wide_refused_logged = 0;
}

void wide_publish_frame(void) {
    g_bdg_applied = s_bdg_applied;
    g_bdg_prims = s_bdg_prims;
    s_bdg_applied = s_bdg_prims = 0;
    g_bdg_clearx = -999999;
    g_bdg_cur = g_wide_cur != 0;
    g_bdg_base = g_wide_cur_base;
    g_bdg_w = g_wide_w;
    g_bdg_off = g_wide_off;
}

unsigned wide_current_surface(void) { return g_wide_cur; }
int wide_current_base(void) { return g_wide_cur_base; }
int wide_width(void) { return g_wide_w; }
int wide_offset(void) { return g_wide_off; }
int wide_view_shift(void) { return view_shift; }

int wide_vp_width(void) { return on_render_side() ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width(); }
int wide_bg_full(void) { return on_render_side() ? s_rths_bg_full : gpu_ws_background_requires_full_composite(); }
int wide_flat_bd(void) { return on_render_side() ? s_rths_flat_bd : gpu_ws_nw_flat_backdrop_enabled(); }

// wide_blit_center refuses under these same conditions. Keep the two in step, or a draw could skip
// its wide pass with no copy to fill the centre.
int wide_fast_active(void) { return s_wide_fast && wide_vp_width() <= 0 && !wide_bg_full() && !view_enabled; }

int wide_slot_of(GLuint fbo) {
    // Free slots hold framebuffer 0, so without this test 0 would match the first free slot.
    if (!fbo) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (s_wide_fbo[i] == fbo) return i;
    return -1;
}

// Clears colour only, and leaves framebuffer 0 bound and the scissor test off; callers must set up
// their own target again.
int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo) {
    const int k = std::max(scale, 1);
    if (!gl_alloc_ds_surface(k * g_wide_w, 512 * k, tex, rb, fbo)) return 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    // glClear honours the scissor box, so a leftover box would leave part of the new surface
    // uncleared.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// A slot stays with its base until wide_free_all or a reset; nothing is evicted, so a fifth base
// gets 0.
GLuint wide_fbo_for(int base) {
    if (g_wide_w <= 0) return 0;
    for (int i = 0; i < kSlots; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return s_wide_fbo[i];
    // The limit is tested at the larger of the two scales although the surface is made at
    // s_out_scale. For example, width 426 at 8x needs 3408x4096, which a limit of 4096 just
    // admits.
    const int k = std::max(s_out_scale, s_alloc_scale);
    if (s_gl_max_dim > 0 && (k * g_wide_w > s_gl_max_dim || k * 512 > s_gl_max_dim)) {
        if (!s_wide_refused_logged) {
            std::printf("quillmere: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        k * g_wide_w, k * 512, k, s_gl_max_dim);
            s_wide_refused_logged = 1;
        }
        return 0;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (s_wide_fbo[i]) continue;
        if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) {
            // A failed allocation may have left some names written; clearing the slot keeps it
            // free for a later attempt.
            clear_slot(i);
            return 0;
        }
        s_wide_as[i] = s_out_scale;
        s_wide_base[i] = base;
        s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
        s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
        return s_wide_fbo[i];
    }
    return 0;
}

void wide_free_all(void) {
    // Queued work goes out before the deletions, while the surfaces it may refer to still exist.
    // Without a context no GL call is made and the slots are merely forgotten.
    if (s_ctx) hiw_flush_queue();
    for (int i = 0; i < kSlots; ++i) {
        if (s_ctx) {
            if (s_wide_fbo[i]) p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
            if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
            if (s_wide_rb[i]) p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
        }
        clear_slot(i);
    }
    g_wide_cur = 0;
}

void wide_target_begin(int xoff, GLint u_xoff, GLint u_xhalf, GLint u_shift) {
    const int S = s_out_scale;
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    if (s_hiw) p_glUniform1f(u_shift, s_shift_hi);
    glViewport(0, 0, S * g_wide_w, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    // The drawing area's rows are inclusive, hence the +1 in the scissor height. An active pass
    // narrows them further: area 0 to 239 with a pass at y 100 of height 50 leaves rows 100 to
    // 149.
    int y1 = std::max(static_cast<int>(s_area_y1), 0), y2 = std::min(static_cast<int>(s_area_y2), 511);
    if (s_pass_active & 1) {
        y1 = std::max(y1, static_cast<int>(s_pass_y));
        y2 = std::min(y2, static_cast<int>(s_pass_y + s_pass_h - 1));
    }
    const int x0 = view_pad_left, x1 = g_wide_w - view_pad_right;
    // Clamping to 0 matters because glScissor rejects a negative size and would keep the previous
    // box.
    glScissor(S * x0, S * y1, S * std::max(x1 - x0, 0), S * std::max(y2 - y1 + 1, 0));
    p_glUniform1f(u_xoff, static_cast<float>(xoff));
    // Half the wide width replaces the half width of the normal target, so the program maps x over
    // the whole wide surface.
    p_glUniform1f(u_xhalf, static_cast<float>(g_wide_w) * 0.5f);
}

// Copies columns base to m into the surface from g_wide_off on, leaving both margins untouched.
// With width 426 and margin 53 the centre is 426 - 106 = 320 columns, written to 53 to 373.
void wide_blit_center(GLuint fbo, int base) {
    if (!s_wide_fast || wide_vp_width() > 0) return;
    if (wide_bg_full() || view_enabled || g_wide_w <= 0 || 2 * g_wide_off >= g_wide_w) return;
    const int slot = wide_slot_of(fbo);
    if (slot >= 0) wst_add(slot, std::max(g_wide_off, 0), 0, std::min(g_wide_w - g_wide_off, g_wide_w), 512);
    const int S = s_out_scale, m = base + g_wide_w - 2 * g_wide_off;
    // Stencil travels with colour only in window mode with s_bcls_on set. GL_NEAREST is then
    // required, since GL refuses a linear filter for stencil blits.
    const GLbitfield bits = GL_COLOR_BUFFER_BIT | (s_bcls_on && s_hiw ? GL_STENCIL_BUFFER_BIT : 0);
    // The scissor box also clips blits, so it has to be off for the full height to be copied.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    const int cx = g_wide_off;
    if (!s_hiw) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(base * S, 0, m * S, 512 * S, cx * S, 0, (cx + m - base) * S, 512 * S, bits, GL_NEAREST);
    } else {
        const HiwTile *tile = hiw_ensure(base, m);
        // Bound again so that the blit does not depend on which framebuffer hiw_ensure left bound.
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        if (tile && s_hiw_n > 0) {
            // The overlap is taken in VRAM columns, then made relative to the tile for the source
            // and to base for the destination. With base 320, tile x0 300, margin 53 and S 4,
            // reading starts at 80 and writing at 212.
            const int l = std::max(tile->x0, base), r = std::min(tile->x1, m);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile->fbo);
            p_glBlitFramebuffer((l - tile->x0) * S, 0, (r - tile->x0) * S, 512 * S, (cx + l - base) * S, 0,
                                (cx + r - base) * S, 512 * S, bits, GL_NEAREST);
        } else {
            // No single tile serves the range: the picture at s_hr_scale is stretched over the
            // whole centre first, then the sharper tiles overwrite their parts. The reverse order
            // would bury the tiles.
            const int s = s_hr_scale;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            p_glBlitFramebuffer(base * s, 0, m * s, 512 * s, cx * S, 0, (cx + m - base) * S, 512 * S, bits,
                                GL_NEAREST);
            for (int i = 0; i < s_hiw_n; ++i) {
                const HiwTile &t = s_hiw_t[i];
                const int l = std::max(t.x0, base), r = std::min(t.x1, m);
                if (l >= r) continue;
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
                p_glBlitFramebuffer((l - t.x0) * S, 0, (r - t.x0) * S, 512 * S, (cx + l - base) * S, 0,
                                    (cx + r - base) * S, 512 * S, bits, GL_NEAREST);
            }
        }
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// The tests run from the broadest to the narrowest: a flat backdrop wins outright unless
// ignore_flat is set, then phase mode trusts the tagger, and position decides only when phase mode
// is off.
int bd_prim_gate(const int x[3], int count, int ignore_flat) {
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (!ignore_flat && wide_flat_bd()) return 1;
    const bool render_side = on_render_side();
    if (g_ws_bd_phase_mode) {
        // A draw with no recorded primitive has no tag to trust and counts as not backdrop.
        if (render_side) return s_rthx_prim ? s_rthx_backdrop : 0;
        return psx_ws_prim_in_backdrop();
    }
    if (2 * g_wide_off >= g_wide_w) return 0;
    if (render_side ? (s_rthx_prim && s_rthx_tagged) : psx_ws_prim_is_tagged() != 0) return 0;
    // A count of 2 reads two x values and every other count reads three, the size of the array; a
    // quad is therefore judged by its first three corners.
    const int n = count == 2 ? 2 : 3;
    int lo = x[0], hi = x[0];
    for (int i = 1; i < n; ++i) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    // Both edges are inclusive. With base 0, width 426, margin 53 and threshold 0, x from 0 to 320
    // passes and 321 does not.
    const int t = g_ws_bd_phase_thresh;
    return hi <= g_wide_cur_base + g_wide_w - 2 * g_wide_off + t && lo >= g_wide_cur_base - t ? 1 : 0;
}

// Returns 1 only when it has replaced *num and *den; on 0 they are unchanged, whether the aspect
// fits or the inputs or GL state do not allow an answer.
int gl_renderer_fit_wide_aspect(int width43, int *num, int *den) {
    if (s_gl_max_dim <= 0 || !s_raster_ok || !num || !den || width43 <= 0) return 0;
    const int k = std::max({s_out_scale, s_alloc_scale, 1});
    // G is the widest surface in 1x pixels. If even the 512 rows do not fit, G becomes 1, which
    // forces 4:3.
    const int G = s_gl_max_dim < 512 * k ? 1 : std::max(1, s_gl_max_dim / k);
    int need = width43;
    if (*num > 0 && *den > 0 && 4 * static_cast<s64>(*den) < 3 * static_cast<s64>(*num)) {
        const s64 n = *num, d = *den;
        // Each margin is rounded to the nearest pixel, then doubled. For 640 at 16:9 it is (36 +
        // 640 * 12) / 72 = 107, so 854 is needed.
        need = static_cast<int>(width43 + 2 * ((4 * d + width43 * (3 * n - 4 * d)) / (8 * d)));
    }
    if (G >= need) return 0;
    if (width43 < G - 1) {
        // Aiming one pixel below G leaves room for the margin rounding. With G 819 and width 640
        // the ratio 3272:1920 reduces to 409:240, which needs 818. The 64-bit products avoid
        // overflow.
        s64 a = 4 * static_cast<s64>(G - 1), b = 3 * static_cast<s64>(width43);
        const s64 g = std::gcd(a, b);
        *num = static_cast<int>(a / g);
        *den = static_cast<int>(b / g);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

int gl_renderer_set_wide_fast(int on) {
    // Acquired before the write, because drawing code reads this flag while choosing between the
    // wide pass and the copy.
    gl_rth_acquire("set_wide_fast");
    s_wide_fast = on ? 1 : 0;
    return s_wide_fast;
}

int gl_renderer_get_wide_fast(void) { return s_wide_fast; }
}
