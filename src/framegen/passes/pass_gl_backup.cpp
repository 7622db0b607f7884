// The backup of a render pass: the pass rectangle of the hi-res surface (colour and stencil),
// of the raw surface and of the native-wide surface's band, the CPU VRAM rows and the
// renderer's dirty-tracking bookkeeping, taken at begin (or reused while the guest has not
// run) and put back at the end; and the verification that compares the restored regions and
// the CPU image with their state at begin.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_gl_internal.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "present/present_state.h"

namespace {

// An offscreen copy of one surface. rb stays 0 for the raw copy, which has no stencil; w and h are
// the allocated size in pixels.
struct Target {
    GLuint tex = 0, rb = 0, fbo = 0;
    s32 w = 0, h = 0;
};

// The renderer bookkeeping a pass may change and the restore puts back.
struct Bookkeeping {
    GlRect cpu_dirty, pack_dirty;
    GlRect up_rects[UP_RECTS_MAX];
    s32 up_n, gpu_dirty, stencil_valid, force_present;
    // One word per 16 pixel band of VRAM rows, one bit per 16 pixel column.
    u64 present_dirty[32];
    s32 last_path, last_dx, last_dy, last_dw, last_dh;
};

Target s_pb_hr, s_pb_raw, s_pb_wide;
u16 *s_pb_cpu = nullptr;
// Capacity in 16-bit pixels, not bytes.
size_t s_pb_cpu_cap = 0;
Bookkeeping s_pb_saved{};
// The rectangle is in 1x VRAM pixels; s_pb_scale is the hi-res scale at which it was copied.
s32 s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
// The wide framebuffer the band was copied from, or 0 when the backup has no wide part.
GLuint s_pb_wide_src = 0;
s32 s_pb_wide_w = 0;
// 1 while the backup may be reused by a later begin; the restore itself does not test it.
int s_pb_valid = 0;

// Verification copies.
u8 *s_pv_hr[2] = {}, *s_pv_raw[2] = {};
// Index 0 holds the state at begin, index 1 the state after the restore; the buffers are kept
// between passes.
size_t s_pv_hr_cap[2] = {}, s_pv_raw_cap[2] = {};
u64 s_pv_hash = 0;
int s_pv_ready = 0;

// Has to cover the same fields as load_bookkeeping: one missing from either side would leak a
// pass's changes into normal rendering or load a stale value. The upload list is copied whole,
// whatever its count.
void save_bookkeeping(Bookkeeping *b) {
    b->cpu_dirty = s_cpu_dirty;
    b->pack_dirty = s_pack_dirty;
    std::memcpy(b->up_rects, s_up_rects, sizeof b->up_rects);
    b->up_n = s_up_nrects;
    b->gpu_dirty = s_gpu_dirty;
    b->stencil_valid = s_stencil_valid;
    b->force_present = s_force_present_remaining;
    std::memcpy(b->present_dirty, s_present_dirty, sizeof b->present_dirty);
    b->last_path = s_last_present_path;
    b->last_dx = s_last_dx;
    b->last_dy = s_last_dy;
    b->last_dw = s_last_dw;
    b->last_dh = s_last_dh;
}

void load_bookkeeping(const Bookkeeping &b) {
    s_cpu_dirty = b.cpu_dirty;
    s_pack_dirty = b.pack_dirty;
    std::memcpy(s_up_rects, b.up_rects, sizeof b.up_rects);
    s_up_nrects = b.up_n;
    s_gpu_dirty = b.gpu_dirty;
    s_stencil_valid = b.stencil_valid;
    s_force_present_remaining = b.force_present;
    std::memcpy(s_present_dirty, b.present_dirty, sizeof b.present_dirty);
    s_last_present_path = b.last_path;
    s_last_dx = b.last_dx;
    s_last_dy = b.last_dy;
    s_last_dw = b.last_dw;
    s_last_dh = b.last_dh;
}

// Without a context the names are merely forgotten, since GL can't be called to delete them.
void delete_target(Target *t) {
    if (s_ctx) {
        if (t->fbo) p_glDeleteFramebuffers(1, &t->fbo);
        if (t->tex) glDeleteTextures(1, &t->tex);
        if (t->rb) p_glDeleteRenderbuffers(1, &t->rb);
    }
    *t = Target{};
}

int fail(const char *reason) {
    s_pass_begin_diag.reason = reason;
    s_pass_begin_diag.resource = reason;
    return 0;
}

// FNV-1a over the CPU VRAM image as 0x20000 64-bit words.
u64 vram_hash() {
    u64 h = 0x14650fb0739d0383ull;
    const u8 *p = reinterpret_cast<const u8 *>(s_vram);
    // 0x20000 words of 8 bytes are 1 MiB, the whole 1024 x 512 image of 16-bit pixels. Hashing all
    // of it also reveals a write outside the pass rectangle.
    for (size_t i = 0; i < 0x20000; ++i) {
        u64 word;
        std::memcpy(&word, p + i * 8, 8);
        h ^= word;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Reads the hi-res colour at the backup's scale and the raw surface at 1x. Both reads must
// succeed, or the copies can't be compared.
bool read_regions(int which) {
    const int S = s_pb_scale;
    return pass_verify_read(s_hr_fbo, s_pb_x * S, s_pb_y * S, s_pb_w * S, s_pb_h * S, 0, &s_pv_hr[which],
                            &s_pv_hr_cap[which]) &&
           pass_verify_read(s_raw_fbo, s_pb_x, s_pb_y, s_pb_w, s_pb_h, 1, &s_pv_raw[which], &s_pv_raw_cap[which]);
}

}  // namespace

extern "C" {

u64 s_pb_reused = 0;

// Reuse rests on the caller's word that the surfaces are unchanged; here only the rectangle, the
// scale and the wide source are compared. A backup with a wide part still serves when no wide
// framebuffer matches now, because the restore then skips that part. The saved bookkeeping is
// reused as well.
int pass_backup_take(int x, int y, int w, int h, int reuse) {
    const int S = s_hr_scale > 0 ? s_hr_scale : 1;
    const GLuint wide = pass_wide_fbo_for(x);
    if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == S &&
        (wide == s_pb_wide_src || !wide)) {
        ++s_pb_reused;
        return 1;
    }
    // Cleared before the first copy and set again after the last, so a failure halfway never
    // leaves a partial backup to be reused.
    s_pb_valid = 0;
    // Named before the attempt, so the GL errors noted in the record belong to a known target.
    s_pass_begin_diag.resource = "backup_hr";
    if (!pass_make_color_fbo(&s_pb_hr.tex, &s_pb_hr.rb, &s_pb_hr.fbo, &s_pb_hr.w, &s_pb_hr.h, w * S, h * S, GL_RGBA8,
                             GL_RGBA, GL_UNSIGNED_BYTE))
        return fail("backup_hr");
    s_pass_begin_diag.resource = "backup_raw";
    if (!pass_make_color_fbo(&s_pb_raw.tex, nullptr, &s_pb_raw.fbo, &s_pb_raw.w, &s_pb_raw.h, w, h, GL_R16UI,
                             GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return fail("backup_raw");
    s_pass_begin_diag.resource = nullptr;
    // Stencil travels with the colour here, because drawing in the pass can change both.
    pass_blit(s_hr_fbo, s_pb_hr.fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, s_pb_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    // Forgets the source of an earlier backup, so that the restore can't copy an old band back
    // when this one has none.
    s_pb_wide_src = 0;
    if (wide) {
        const int WS = s_out_scale > 0 ? s_out_scale : 1;
        s_pass_begin_diag.resource = "backup_wide";
        if (!pass_make_color_fbo(&s_pb_wide.tex, &s_pb_wide.rb, &s_pb_wide.fbo, &s_pb_wide.w, &s_pb_wide.h,
                                 WS * glw::g_wide_w, WS * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return fail("backup_wide");
        s_pass_begin_diag.resource = nullptr;
        // The band spans the full wide width, so only the rows depend on the rectangle: they start
        // at y times the output scale.
        pass_blit(wide, s_pb_wide.fbo, 0, y * WS, 0, 0, WS * glw::g_wide_w, WS * h,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        s_pb_wide_src = wide;
        s_pb_wide_w = glw::g_wide_w;
    }
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The buffer only grows. On failure the old pointer and capacity stay as they were, since
    // realloc leaves the old block in place.
    if (s_pb_cpu_cap < need) {
        u16 *grown = static_cast<u16 *>(std::realloc(s_pb_cpu, need * sizeof(u16)));
        if (!grown) return fail("backup_cpu");
        s_pb_cpu = grown;
        s_pb_cpu_cap = need;
    }
    // VRAM rows are 1024 pixels apart, while the copy packs them w apart.
    for (int r = 0; r < h; ++r)
        std::memcpy(s_pb_cpu + static_cast<size_t>(r) * w, s_vram + static_cast<size_t>(y + r) * 1024 + x,
                    static_cast<size_t>(w) * sizeof(u16));
    save_bookkeeping(&s_pb_saved);
    s_pb_x = x;
    s_pb_y = y;
    s_pb_w = w;
    s_pb_h = h;
    s_pb_scale = S;
    s_pb_valid = 1;
    return 1;
}

// Puts the surfaces back first, then the CPU rows, and the bookkeeping last. With keep, the hi-res
// and wide colour drawn by the pass stays, but stencil, raw surface and CPU rows still go back.
void pass_backup_restore(int keep) {
    const int S = s_pb_scale;
    const int x = s_pb_x, y = s_pb_y, w = s_pb_w, h = s_pb_h;
    const GLbitfield mask = keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_pb_hr.fbo, s_hr_fbo, 0, 0, x * S, y * S, w * S, h * S, mask);
    pass_blit(s_pb_raw.fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    // The band goes back only if the same framebuffer still serves this x at the same width;
    // otherwise the copy would not fit.
    if (s_pb_wide_src && pass_wide_fbo_for(x) == s_pb_wide_src && s_pb_wide_w == glw::g_wide_w) {
        const int WS = s_out_scale > 0 ? s_out_scale : 1;
        pass_blit(s_pb_wide.fbo, s_pb_wide_src, 0, 0, 0, y * WS, WS * glw::g_wide_w, WS * h, mask);
        const int slot = wide_slot_of(s_pb_wide_src);
        if (slot >= 0) {
            // Widens the slot's row range to include the restored rows; y0 >= y1 means empty. A
            // range of 40 to 80 joined with y 16 and h 16 becomes 16 to 80.
            s32 &y0 = glw::s_dyn_wide_y0[slot], &y1 = glw::s_dyn_wide_y1[slot];
            if (y0 >= y1) {
                y0 = y;
                y1 = y + h;
            } else {
                y0 = std::min(y0, y);
                y1 = std::max(y1, y + h);
            }
        }
    }
    for (int r = 0; r < h; ++r)
        std::memcpy(s_vram + static_cast<size_t>(y + r) * 1024 + x, s_pb_cpu + static_cast<size_t>(r) * w,
                    static_cast<size_t>(w) * sizeof(u16));
    // Loaded after the copies, so these values replace whatever the pass or the steps above left
    // in the dirty state.
    load_bookkeeping(s_pb_saved);
    // After a full restore the surfaces match the backup again and the next begin may reuse it.
    // After keep the hi-res colour differs, so a new copy is needed.
    s_pb_valid = keep ? 0 : 1;
}

// Needs a finished pass_backup_take, whose rectangle and scale read_regions uses. A failed read is
// remembered and makes pass_verify_end answer 0.
void pass_verify_begin(void) {
    s_pv_ready = read_regions(0) ? 1 : 0;
    s_pv_hash = vram_hash();
}

// Answers 0 for a difference and also when either set of copies could not be read. Stencil and the
// wide band are not compared.
int pass_verify_end(void) {
    if (!s_pv_ready || !read_regions(1)) return 0;
    // Four bytes per RGBA8 pixel and two per raw pixel: a 320 x 240 rectangle at scale 2 compares
    // 1228800 and 153600 bytes. The cast comes first so that the product is computed in size_t.
    const size_t hr = static_cast<size_t>(s_pb_w) * s_pb_h * s_pb_scale * s_pb_scale * 4u;
    const size_t raw = static_cast<size_t>(s_pb_w) * s_pb_h * 2u;
    return std::memcmp(s_pv_hr[0], s_pv_hr[1], hr) == 0 && std::memcmp(s_pv_raw[0], s_pv_raw[1], raw) == 0 &&
                   vram_hash() == s_pv_hash
               ? 1
               : 0;
}

// Frees the CPU buffers with or without a context. Pointers and capacities are cleared together,
// as a leftover capacity would make the next backup write through a null pointer.
void pass_backup_release(void) {
    delete_target(&s_pb_hr);
    delete_target(&s_pb_raw);
    delete_target(&s_pb_wide);
    std::free(s_pb_cpu);
    s_pb_cpu = nullptr;
    s_pb_cpu_cap = 0;
    for (int i = 0; i < 2; ++i) {
        std::free(s_pv_hr[i]);
        std::free(s_pv_raw[i]);
        s_pv_hr[i] = s_pv_raw[i] = nullptr;
        s_pv_hr_cap[i] = s_pv_raw_cap[i] = 0;
    }
    s_pv_ready = 0;
    s_pb_valid = 0;
    s_pb_wide_src = 0;
}

// Drops only the permission to reuse; the targets and the CPU buffer remain for the next
// pass_backup_take to fill.
void pass_backup_invalidate(void) { s_pb_valid = 0; }
}
