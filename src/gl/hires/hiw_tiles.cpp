// High-resolution window tiles: placement over the displayed columns, creation seeded from
// the 1x surface and from older tiles, clears, copies inside the tiles and the size at which
// presentation captures a windowed picture. Also the allocators of depth-stencil surfaces and
// the growth of the scratch textures, which the full-VRAM and native-wide surfaces share.
#include <algorithm>
#include <cstdio>

#include "framegen/fg_gl_objects.h"
#include "gl/backend/glb_state.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "present/present_state.h"

extern "C" {
// Keeps up to four framebuffers, each holding a span of columns over all 512 rows at s_out_scale
// pixels per native pixel, packed at the front of s_hiw_t with s_hiw_n as their count. hiw_ensure
// finds a tile covering a request or chooses a span to build and the tiles it replaces;
// hiw_alloc_tile checks the limits, seeds the new surface and repacks the table. That repacking
// moves entries, so a returned tile pointer holds only until the next allocation or reset.
HiwTile s_hiw_t[4] = {};
s32 s_hiw_n = 0;
u8 s_hiw_refused_logged = 0;
s32 s_hiw_grows = 0;
s32 s_hiw_span_x0 = 0, s_hiw_span_x1 = 0;
u8 s_scratch_refused_logged = 0, s_hiw_scratch_refused_logged = 0;
}

namespace {

// Bytes of one tile: 4096 is 512 rows times 8 bytes a pixel, four of RGBA8 colour and four of
// depth-stencil. 320 columns at scale 4 cost 320 * 4096 * 16 bytes, which is 20 MiB.
u64 tile_cost(int x0, int x1) {
    const u64 k = static_cast<u64>(std::max(s_out_scale, 1));
    return static_cast<u64>(x1 - x0) * 4096u * k * k;
}

void delete_tile(HiwTile &t) {
    if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) glDeleteTextures(1, &t.tex);
    t = HiwTile{};
}

const char *plural(int n) { return n == 1 ? "" : "s"; }

void print_alloc_failure(int w, int h) {
    // The flag is shared with hiw_ensure, so a failure reported here also silences its "does not
    // fit" message until hiw_reset.
    if (s_hiw_refused_logged) return;
    std::printf("quillmere: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w, h);
    s_hiw_refused_logged = 1;
}

}  // namespace

extern "C" {

// Forgets the object names without deleting anything, so it suits a context whose objects are
// already gone; tiles still alive would leak.
void hiw_reset(void) {
    for (HiwTile &t : s_hiw_t) t = HiwTile{};
    s_hiw_n = 0;
    s_hiw_refused_logged = 0;
    s_hiw_grows = 0;
    s_hiw_span_x0 = s_hiw_span_x1 = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_scratch_refused_logged = s_hiw_scratch_refused_logged = 0;
}

int gl_alloc_ds_surface(int w, int h, GLuint *tex, GLuint *rb, GLuint *fbo) {
    *tex = *rb = *fbo = 0;
    // Clears errors left by earlier calls, which the glGetError check below would otherwise take
    // for a failed allocation.
    gl_drain_errors();
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        // glClear obeys the scissor box and the stencil write mask, so state left by earlier
        // drawing could keep part of the surface uncleared.
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClearDepth(1.0);
        // Colour is not cleared here; the caller has to fill it, as hiw_alloc_tile does with its
        // blits.
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (ok) return 1;
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    if (*tex) glDeleteTextures(1, tex);
    *tex = *rb = *fbo = 0;
    gl_drain_errors();
    return 0;
}

int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo) {
    const int k = std::max(scale, 1);
    return gl_alloc_ds_surface(1024 * k, 512 * k, tex, rb, fbo);
}

// Returns 1 when the texture has at least the needed size, else 0 with *w and *h unchanged.
// Growing replaces the storage, so the old pixels are lost.
int stage_tex_grow(GLuint tex, s32 *w, s32 *h, int need_w, int need_h, const char *label, u8 *refused_logged) {
    if (*w >= need_w && *h >= need_h) return 1;
    // Each side grows on its own and never shrinks: 640x480 asked for 512x600 becomes 640x600.
    const int nw = std::max(*w, need_w), nh = std::max(*h, need_h);
    const bool within = nw > 0 && nh > 0 && (s_gl_max_dim <= 0 || (nw <= s_gl_max_dim && nh <= s_gl_max_dim));
    if (within && tex) {
        gl_drain_errors();
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            *w = nw;
            *h = nh;
            return 1;
        }
        // Specifies the former size again so that *w and *h still describe the texture's storage;
        // its contents are not restored.
        if (*w > 0 && *h > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_drain_errors();
    }
    if (!*refused_logged) {
        std::printf("quillmere: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                    *w, *h);
        *refused_logged = 1;
    }
    return 0;
}

// Returns a tile holding all of [x0, x1) after clamping to 0..1024, or null when the feature is
// off, the span is empty or no placement fits.
HiwTile *hiw_ensure(int x0, int x1) {
    if (!s_hiw || !s_raster_ok) return nullptr;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, 1024);
    if (x0 >= x1) return nullptr;
    hiw_flush_queue();
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];

    // Widening to multiples of 64 lets slightly shifted requests reuse a tile: [100, 420) becomes
    // [64, 448).
    const int a = x0 & ~63, b = std::min((x1 + 63) & ~63, 1024);
    int all0 = a, all1 = b, ov0 = a, ov1 = b, overlapping = 0;
    u32 overlap_set = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        all0 = std::min(all0, t.x0);
        all1 = std::max(all1, t.x1);
        if (t.x1 > a && t.x0 < b) {
            ov0 = std::min(ov0, t.x0);
            ov1 = std::max(ov1, t.x1);
            overlap_set |= 1u << i;
            ++overlapping;
        }
    }
    HiwTile *tile = nullptr;
    if (s_hiw_n == 0) {
        tile = hiw_alloc_tile(a, b, 0);
    } else {
        const u32 all = (1u << s_hiw_n) - 1;
        // Tries one tile over everything, then a merge with the overlapping tiles alone, then the
        // bare span beside the others. With tiles [0, 320) and [640, 960), a request for [256,
        // 576) tries [0, 960), [0, 576) and [256, 576) in turn. The middle step is skipped where
        // it would equal one of the others.
        tile = hiw_alloc_tile(all0, all1, all);
        if (!tile && overlapping > 0 && overlapping < s_hiw_n) tile = hiw_alloc_tile(ov0, ov1, overlap_set);
        if (!tile) tile = hiw_alloc_tile(a, b, 0);
    }
    if (!tile && !s_hiw_refused_logged) {
        std::printf("quillmere: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    a, b, s_out_scale, s_hiw_n, plural(s_hiw_n), s_gl_max_dim,
                    static_cast<unsigned long long>(s_vram_budget >> 20));
        s_hiw_refused_logged = 1;
    }
    return tile;
}

// Bit i of replace marks tile i for deletion once the new tile is seeded. Every failure returns
// before the table changes, so the existing tiles survive and hiw_ensure can try a smaller span.
HiwTile *hiw_alloc_tile(int x0, int x1, u32 replace) {
    const int S = s_out_scale;
    // Counts the new tile and those that stay. Replaced tiles are left out although they live
    // until seeding ends, so use can briefly exceed this total.
    u64 total = tile_cost(x0, x1);
    int kept = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i)) continue;
        ++kept;
        total += tile_cost(s_hiw_t[i].x0, s_hiw_t[i].x1);
    }
    // The table has four slots and the new tile needs one.
    if (kept > 3) return nullptr;
    const int w = (x1 - x0) * S, h = 512 * S;
    if (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim)) return nullptr;
    if (s_vram_budget != 0 && total > s_vram_budget) return nullptr;

    HiwTile t{x0, x1, 0, 0, 0};
    if (!gl_alloc_ds_surface(w, h, &t.tex, &t.rb, &t.fbo)) {
        print_alloc_failure(w, h);
        return nullptr;
    }
    // Seed: the 1x surface's columns, then what older tiles drew at the high scale.
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
    // The scissor box would also clip the blits.
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x0 * s, 0, x1 * s, 512 * s, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Runs after the 1x copy so that finer pixels overwrite it. Kept tiles are copied too, and
    // where old tiles overlap, the later entry, which is the newer one, wins. At scale 4, a tile
    // starting at 256 lands at pixel (256 - 64) * 4 = 768 of a new tile starting at 64.
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &o = s_hiw_t[i];
        const int l = std::max(o.x0, x0), r = std::min(o.x1, x1);
        if (l >= r) continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        p_glBlitFramebuffer((l - o.x0) * S, 0, (r - o.x0) * S, h, (l - x0) * S, 0, (r - x0) * S, h,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    int n = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i)) delete_tile(s_hiw_t[i]);
        else s_hiw_t[n++] = s_hiw_t[i];
    }
    // Slots past the kept tiles may still hold copies of moved entries, so they are blanked
    // without deleting the objects.
    for (int i = n; i < 4; ++i) s_hiw_t[i] = HiwTile{};
    s_hiw_t[n] = t;
    s_hiw_n = n + 1;
    ++s_hiw_grows;
    // The blits carried colour only; until this call the stencil holds the zeros from allocation.
    rebuild_target_stencil_tiled(t.fbo, w, h, 0, 0, w, h);
    std::printf("quillmere: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, S, w,
                h, static_cast<unsigned long long>(tile_cost(x0, x1) >> 20), s_hiw_n, plural(s_hiw_n));
    return &s_hiw_t[n];
}

// Clears the rectangle, given in native pixels, in every tile it touches, since tiles may overlap.
// The last tile touched stays bound with its scissor enabled.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (w <= 0 || h <= 0 || !s_hiw || s_hiw_n <= 0) return;
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        const int l = std::max(t.x0, x), rr = std::min(t.x1, x + w);
        if (l >= rr) continue;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
        glEnable(GL_SCISSOR_TEST);
        // Columns are relative to the tile, rows are not: at scale 4, x = 300 and w = 40 in tile
        // [256, 576) give left 176 and width 160.
        glScissor(S * (l - t.x0), S * y, S * (rr - l), S * h);
        glClearColor(r, g, b, 0.0f);
        glClearStencil(0);
        glStencilMask(0xFF);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
}

void hiw_capture_size(int w, int h, int aspect_flag, s32 *out_w, s32 *out_h) {
    *out_w = w;
    *out_h = h;
    if (!s_win || !s_hiw) return;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    if (win_w <= 0 || win_h <= 0) return;
    int px, py, pw, ph;
    present_letterbox(win_w, win_h, aspect_flag, &px, &py, &pw, &ph);
    // The letterboxed size is taken only when it has fewer pixels than the picture; the product is
    // 64-bit to avoid overflow.
    if (pw > 0 && ph > 0 && static_cast<s64>(pw) * ph < static_cast<s64>(w) * h) {
        *out_w = pw;
        *out_h = ph;
    }
}
}
