// Coherence bookkeeping: the rectangle accumulators, the present-dirty map, the coherence
// ring and the record of drawn primitives.
#include <algorithm>

#include "core/debug_hooks.h"
#include "gl/batch/gl_batch.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/gpu.h"

namespace {

// Clamps inclusive corners to VRAM; false when nothing is left.
bool clamp_to_vram(int &x0, int &y0, int &x1, int &y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    // Corners wholly outside cross over when clamped: x 1100 to 1200 becomes 1100 to 1023, the
    // test fails and callers skip the rectangle.
    return x0 <= x1 && y0 <= y1;
}

// The present-dirty bits of tile columns x0 / 16 to x1 / 16.
u64 tile_columns(int x0, int x1) {
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // Sets bits c0 to c1 inclusive: x 20 to 50 gives columns 1 to 3, so (1 << 4) - 1 = 15, less
    // bit 0, leaves 14. Column 63 has its own case because shifting a 64-bit value by 64 is
    // undefined. The corners must already be clamped.
    return (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
}

}  // namespace

extern "C" {
u16 *s_vram = vram;
// Set while the GL side holds drawing that the CPU image lacks; s_cpu_dirty bounds that area, and
// ensure_cpu settles both together.
s32 s_gpu_dirty = 0;
GlRect s_cpu_dirty = {};
// Bounds what was drawn into the high-resolution surface but not yet packed into the raw texture.
GlRect s_pack_dirty = {};
GlRect s_d24_skip_fb = {};
GlRect s_stencil_stale = {};
GlRect s_up_rects[UP_RECTS_MAX] = {};
s32 s_up_nrects = 0;
GLuint s_raw_pbo = 0;
// One word per band of 16 lines and one bit per 16 columns, so 32 words of 64 bits cover 1024 x
// 512.
u64 s_present_dirty[32] = {};
CohEntry s_coh_ring[COH_RING_SIZE] = {};
u64 s_coh_seq = 0;
s32 s_cpu_auth_dual = 0;
s32 s_hd_native_authority = 0;
u8 s_hd_authority_pending = 0;
s32 s_rth_a0_open = 0;
s32 s_depth24_skip_up = 0;
u64 s_probe_skip = 0, s_probe_swap = 0, s_probe_dirty_marks = 0;
s32 s_force_present_remaining = 0;
u64 s_scene_prims = 0, s_scene_prims_tex = 0;

// Keeps a single bounding box, so it can cover pixels that were not added: (0,0)-(9,9) plus
// (100,100)-(109,109) becomes (0,0)-(109,109).
void rect_add(GlRect *acc, int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(x0, y0, x1, y1)) return;
    if (!acc->valid) {
        *acc = GlRect{x0, y0, x1, y1, 1};
        return;
    }
    acc->x0 = std::min(acc->x0, x0);
    acc->y0 = std::min(acc->y0, y0);
    acc->x1 = std::max(acc->x1, x1);
    acc->y1 = std::max(acc->y1, y1);
}

void present_dirty_mark(int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(x0, y0, x1, y1)) return;
    const u64 bits = tile_columns(x0, x1);
    for (int band = y0 >> 4; band <= (y1 >> 4); ++band) s_present_dirty[band] |= bits;
}

// Works on whole tiles: clearing x 8 to 20 drops columns 0 and 1 entirely.
void present_dirty_clear(int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(x0, y0, x1, y1)) return;
    const u64 bits = tile_columns(x0, x1);
    for (int band = y0 >> 4; band <= (y1 >> 4); ++band) s_present_dirty[band] &= ~bits;
}

int present_tiles_dirty(int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(x0, y0, x1, y1)) return 0;
    const u64 bits = tile_columns(x0, x1);
    for (int band = y0 >> 4; band <= (y1 >> 4); ++band)
        if (s_present_dirty[band] & bits) return 1;
    return 0;
}

void coh_note(u8 kind, int x0, int y0, int x1, int y1) {
    // The mask stands in for a modulo, which needs COH_RING_SIZE to be a power of two; once the
    // ring is full the oldest entry is overwritten.
    CohEntry &e = s_coh_ring[s_coh_seq & (COH_RING_SIZE - 1)];
    e.frame = static_cast<u32>(s_frame_count);
    e.kind = kind;
    e.x0 = static_cast<s16>(x0);
    e.y0 = static_cast<s16>(y0);
    e.x1 = static_cast<s16>(x1);
    e.y1 = static_cast<s16>(y1);
    ++s_coh_seq;
}

// While this is nonzero, drawing leaves no readback owed and ensure_cpu keeps the CPU image as it
// is.
int coherence_cpu_leads(void) { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

void coherence_flush_batches(s32 site) { coherence_flush_batches_at(site, site); }

void coherence_flush_batches_at(s32 flat_site, s32 tex_site) {
    batch_site_note(1, flat_site);
    flush_flat_batch_impl();
    batch_site_note(0, tex_site);
    flush_tex_batch_impl();
}

void coherence_reset(void) {
    s_pack_dirty.valid = 0;
    s_stencil_stale.valid = 0;
    s_stencil_valid = 1;
    s_up_nrects = 0;
    // The GL side restarts from the whole CPU image, so pending packs and readbacks are dropped
    // rather than carried out.
    up_add(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    std::fill(std::begin(s_present_dirty), std::end(s_present_dirty), ~0ull);
}

void mark_prim_dirty(const int x[3], const int y[3], int count) {
    ++s_scene_prims;
    ++glw::s_bdg_prims;
    // Any count other than 2 reads three vertices.
    const int n = count == 2 ? 2 : 3;
    int x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, x[i]);
        x1 = std::max(x1, x[i]);
        y0 = std::min(y0, y[i]);
        y1 = std::max(y1, y[i]);
    }
    if (s_pc_valid) {
        ++x1;
        ++y1;
    }
    // Clipped to the drawing area (what the ring records), then to VRAM.
    const int ax0 = std::max(x0, s_area_x1), ay0 = std::max(y0, s_area_y1);
    const int ax1 = std::min(x1, s_area_x2), ay1 = std::min(y1, s_area_y2);
    const int vx0 = std::max(ax0, 0), vy0 = std::max(ay0, 0);
    const int vx1 = std::min(ax1, 1023), vy1 = std::min(ay1, 511);
    const bool drawn = vx0 <= vx1 && vy0 <= vy1;
    if (drawn) {
        rect_add(&s_pack_dirty, vx0, vy0, vx1, vy1);
        if (s_out_scale > 1) rect_add(&s_stencil_stale, vx0, vy0, vx1, vy1);
    }
    if (!coherence_cpu_leads()) {
        if (drawn) rect_add(&s_cpu_dirty, vx0, vy0, vx1, vy1);
        s_gpu_dirty = 1;
    }
    // Recorded even when nothing is drawn; a primitive outside the drawing area then shows crossed
    // corners.
    coh_note(COH_PRIM, ax0, ay0, ax1, ay1);
    if (drawn) {
        present_dirty_mark(vx0, vy0, vx1, vy1);
        ++s_probe_dirty_marks;
    }
}
}
