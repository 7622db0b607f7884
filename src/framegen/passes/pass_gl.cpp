// The GL render pass: availability, begin (refusals, capture area, generation slot, backup,
// verification copies), end (the committed picture stored at its blend position) and the
// restore shared with stereo eyes and local views; the counters the debug server reads, and
// the table that makes this renderer the transactions' GL side.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/time/cycles.h"
#include "framegen/fg_state.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/pass_diag.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_gl_internal.h"
#include "framegen/passes/render_pass_tx.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/wide/wide_surfaces.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/present_state.h"

namespace {

// -1 until the environment is read, then 0 or 1; pass_gl_forget_env sets it back to -1.
int s_pv_on = -1;
int s_pv_ok = 1;

// Reads the environment once and caches the answer. Unset, empty or anything starting with 0 means
// off.
bool verify_on() {
    if (s_pv_on < 0) {
        const char *v = platform_env_get("PSX_RENDER_PASS_VERIFY");
        s_pv_on = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_pv_on != 0;
}

// Returns 0 so that a failing begin can record its reason and leave in one statement.
int refuse(const char *reason) {
    s_pass_begin_diag.reason = reason;
    return 0;
}

int availability(int kind) {
    return kind == 2 ? gl_renderer_local_view_unavailable()
           : kind == 1 ? gl_renderer_stereo_unavailable()
                       : gl_renderer_pass_unavailable();
}

// Images a slot may hold for a capture of w x h pixels (three RGBA8 images per frame position
// within 256 MiB), at most 17.
u32 image_limit(int w, int h) {
    // Negative sizes count as zero, and a zero area gets the full image count because there is
    // nothing to divide by. At 2560 x 1920 the divisor is 58982400 bytes, which allows 4 images;
    // at 1280 x 960 the quotient is 18 and the cap applies.
    const u64 bytes = static_cast<u64>(std::max(w, 0)) * static_cast<u64>(std::max(h, 0)) * 12u;
    return bytes ? static_cast<u32>(std::min<u64>(268435456ull / bytes, PGEN_IMAGES)) : PGEN_IMAGES;
}

// Fills orders for every slot, valid or not, while the mask marks only the valid ones. The slot
// choice therefore ignores the order of a slot whose bit is clear.
u64 generation_mask(u64 *orders) {
    u32 mask = 0;
    for (u32 i = 0; i < PGEN_SLOTS; ++i) {
        orders[i] = s_pgen[i].order;
        if (s_pgen[i].valid) mask |= 1u << i;
    }
    return mask;
}


}  // namespace

extern "C" {

u8 s_pass_local = 0;
u64 s_pass_leaks = 0;
// -1 until the environment or gl_renderer_pass_force_refuse decides, then 0 or 1.
s32 s_pass_force_refuse = -1;
u32 s_pass_flip_shown = 0;
u64 s_pass_allocs = 0, s_pass_allocs_begin = 0;
// Outlives the pass that chose it: later passes begun without open_generation add their pictures
// to this same slot. -1 means no slot.
s32 s_pgen_write = -1;
u64 s_pgen_order = 0;
u32 s_pgen_alloc_n[3] = {};
s32 s_pgen_alloc_w[3] = {}, s_pgen_alloc_h[3] = {};
PassGlBeginDiag s_pass_begin_diag = {};

u64 gl_renderer_perf_ticks(void) { return platform_mono_ns(); }
u64 gl_renderer_perf_frequency(void) { return 1000000000ull; }

int gl_renderer_pass_unavailable(void) {
    gl_rth_acquire("pass_unavailable");
    // The variable is consulted only while the setting is undecided, so an earlier call to
    // gl_renderer_pass_force_refuse takes precedence over it.
    if (s_pass_force_refuse < 0) {
        const char *v = platform_env_get("PSX_RENDER_PASS_REFUSE");
        s_pass_force_refuse = (v && v[0] && v[0] != '0') ? 1 : 0;
        if (s_pass_force_refuse) {
            std::printf("quillmere: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
            std::fflush(stdout);
        }
    }
    if (!s_ctx || !s_raster_ok || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 ||
        !(s_interp_source_hz > 0))
        return 1;
    // Dual CPU authority is netplay's mode: passes run there only while a mod allows them
    // during netplay.
    if (s_hd_native_authority || (s_cpu_auth_dual && !render_pass_netplay_enabled()) || s_pass_force_refuse > 0 ||
        s_hiw)
        return 2;
    // Tested last, so code 6 means that everything else allows passes and only the captured frame
    // is lacking.
    if (s_interp_valid <= 0) return 6;
    return 0;
}

int gl_renderer_pass_ready(void) {
    gl_rth_acquire("pass_ready");
    return gl_renderer_pass_unavailable() == 0 ? 1 : 0;
}

int gl_renderer_pass_force_refuse(int on) {
    gl_rth_acquire("pass_force_refuse");
    s_pass_force_refuse = on ? 1 : 0;
    return s_pass_force_refuse;
}

int gl_renderer_pass_forced_refuse(void) { return s_pass_force_refuse > 0 ? 1 : 0; }

// Works in a fixed order: fill the record, refuse what can't run, flush, work out the capture
// area, open or check the generation, take the backup, and only then mark the pass active. Until
// s_pass_active is set, transaction_restore_ex does nothing, so a begin that returned 0 needs no
// matching end.
int transaction_begin(u16 x, u16 y, u16 w, u16 h, int open_generation, u32 period, int reuse, int kind) {
    // Cleared on each call, so the record describes this attempt even when it is refused on the
    // first check.
    s_pass_begin_diag = PassGlBeginDiag{};
    PassGlBeginDiag &d = s_pass_begin_diag;
    const int status = availability(kind);
    d.status = static_cast<u32>(status);
    d.active = s_pass_active & 1;
    d.open_gen = open_generation ? 1 : 0;
    d.hr_scale = s_hr_scale;
    d.out_scale = s_out_scale;
    d.source_path = s_interp_source_path;
    d.capture_w = s_interp_w;
    d.capture_h = s_interp_h;
    d.generation = -1;
    const bool render_pass = kind == 0;
    const bool opens = render_pass && open_generation;
    // The write slot is chosen ahead of the refusal checks so that the record below can describe
    // it. Stereo eyes and local views never move it.
    if (opens) {
        u64 orders[PGEN_SLOTS];
        const u32 mask = static_cast<u32>(generation_mask(orders));
        s_pgen_write = render_pass_generation_write(s_pgen_cur, mask, orders, PGEN_SLOTS);
    }
    if (render_pass && s_pgen_write >= 0 && s_pgen_write < static_cast<s32>(PGEN_SLOTS)) {
        const PassGeneration &g = s_pgen[s_pgen_write];
        d.generation = s_pgen_write;
        d.valid = static_cast<s32>(g.valid);
        d.promoted = static_cast<s32>(g.promoted);
        d.generation_rect[0] = g.rect_x;
        d.generation_rect[1] = g.rect_y;
        d.generation_rect[2] = g.rect_w;
        d.generation_rect[3] = g.rect_h;
    }
    if (status != 0) return refuse("gl_status");
    if (s_pass_active & 1) return refuse("gl_active");
    // The rectangle must lie inside the 1024 x 512 VRAM. The u16 operands are promoted to int, so
    // the sums can't wrap around.
    if (w < 1 || h < 1 || x + w > 1024 || y + h > 512) return refuse("rect_range");
    // Work queued before the pass must reach the surfaces now. Drawn later, it would be absent
    // from the capture and the backup, and the restore would wipe it out.
    pass_flush_pending(GL_SITE_PASS_BEGIN);

    // Capture area.
    const bool wide = s_interp_source_path == 1 && glw::g_wide_w > 0 && pass_wide_fbo_for(x) != 0;
    d.wide = wide ? 1 : 0;
    s32 cap_x = x, cap_y = y, cap_w = w, cap_h = h;
    // The crop is relative to the pass rectangle and has to fit inside it. A 320 pixel wide
    // rectangle at x 320 with crop offset 8 and crop width 304 is captured from x 328.
    if (render_pass && !wide && s_present_crop_w > 0 && s_present_crop_h > 0) {
        if (s_present_crop_dx < 0 || s_present_crop_dy < 0 || s_present_crop_dx + s_present_crop_w > w ||
            s_present_crop_dy + s_present_crop_h > h)
            return refuse("present_crop");
        cap_x = x + s_present_crop_dx;
        cap_y = y + s_present_crop_dy;
        cap_w = s_present_crop_w;
        cap_h = s_present_crop_h;
    }
    // Wide captures are measured at the output scale, others at the hi-res scale; an unset scale
    // counts as 1.
    const int scale = wide ? (s_out_scale > 0 ? s_out_scale : 1) : (s_hr_scale > 0 ? s_hr_scale : 1);
    d.requested_w = scale * (wide ? glw::g_wide_w : cap_w);
    d.requested_h = scale * cap_h;

    if (kind == 1) pass_stereo_store_rect(x, y, w, h);

    if (opens) {
        if (s_pgen_write < 0 || s_pgen_write >= static_cast<s32>(PGEN_SLOTS)) return refuse("generation_reserve");
        // A generation's images must have exactly the size of the interpolator's captured frame. A
        // 320 x 240 area at scale 2 passes only if that frame is 640 x 480.
        if (d.requested_w != s_interp_w || d.requested_h != s_interp_h) return refuse("capture_size");
        const int slot = s_pgen_write;
        if (!pass_gen_reserve(slot, 1, d.requested_w, d.requested_h)) return refuse("generation_reserve");
        // The old record is overwritten only after the texture for the first image has been
        // reserved.
        PassGeneration &g = s_pgen[slot];
        g = PassGeneration{};
        // Incremented before use, so a larger order always means a newer generation; the slot
        // choice relies on this to find the oldest.
        g.order = ++s_pgen_order;
        g.cycle = psx_get_cycle_count();
        g.cap_x = cap_x;
        g.cap_y = cap_y;
        g.cap_w = cap_w;
        g.cap_h = cap_h;
        g.rect_x = x;
        g.rect_y = y;
        g.rect_w = w;
        g.rect_h = h;
        g.pix_w = d.requested_w;
        g.pix_h = d.requested_h;
        g.source_path = wide ? 1 : 0;
        g.period = std::max<u32>(period, 1);
        g.flip_shown = s_pass_flip_shown;
        // Image 0 is the picture as it stands before the pass draws anything, so it has to be
        // captured ahead of the backup and the pass itself. The slot becomes valid only once it
        // holds this image.
        pass_capture_into(s_pgen_tex[slot][0], slot);
        g.count = 1;
        g.valid = 1;
        d.valid = 1;
        d.promoted = 0;
    } else if (render_pass) {
        // Without open_generation the pass continues the slot chosen earlier, which must still be
        // valid, not yet promoted and opened for the very same rectangle. Otherwise pictures of
        // different areas would mix in one generation.
        if (s_pgen_write < 0 || s_pgen_write >= static_cast<s32>(PGEN_SLOTS)) return refuse("generation_state");
        const PassGeneration &g = s_pgen[s_pgen_write];
        if (!g.valid || g.promoted || g.rect_x != x || g.rect_y != y || g.rect_w != w || g.rect_h != h)
            return refuse("generation_state");
    }

    s_pass_allocs_begin = s_pass_allocs;
    // Sets the reason and the resource itself when it fails, hence the plain return.
    if (!pass_backup_take(x, y, w, h, reuse)) return 0;
    s_pass_begin_diag.resource = nullptr;

    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    // Has to follow the backup, because the verification reads the rectangle and scale which the
    // backup recorded.
    if (verify_on()) pass_verify_begin();
    pass_journal_reset();
    s_pass_active = 1;
    s_pass_local = kind == 2 ? 1 : 0;
    return 1;
}

// Does nothing without an open pass, so an extra call is harmless to the surfaces.
void transaction_restore_ex(int keep) {
    if (!(s_pass_active & 1)) return;
    // Draws still queued by the pass must land before the surfaces are put back; flushed
    // afterwards, they would paint over the restored picture.
    pass_flush_pending(GL_SITE_PASS_RESTORE);
    pass_journal_restore();
    pass_backup_restore(keep);
    s_pass_active = 0;
    s_pass_local = 0;
    if (keep) {
        // Marks the rectangle for presentation in 16 x 16 pixel tiles, one u64 per band of rows
        // and one bit per column. With x 320 and w 320 the columns are 20 to 39. This must follow
        // pass_backup_restore, which reloads s_present_dirty and would erase the marks.
        const int x0 = s_pass_x, y0 = s_pass_y, x1 = s_pass_x + s_pass_w - 1, y1 = s_pass_y + s_pass_h - 1;
        for (int band = y0 >> 4; band <= (y1 >> 4) && band < 32; ++band)
            for (int col = x0 >> 4; col <= (x1 >> 4) && col < 64; ++col) s_present_dirty[band] |= 1ull << col;
        ++s_probe_dirty_marks;
        // A kept view differs from the state at begin on purpose, so nothing is compared and the
        // result counts as equal.
        s_pv_ok = 1;
    } else if (verify_on()) {
        s_pv_ok = pass_verify_end();
    }
}

int gl_renderer_pass_begin(u16 x, u16 y, u16 w, u16 h, int open_generation, u32 period, int reuse) {
    gl_rth_acquire("pass_begin");
    return transaction_begin(x, y, w, h, open_generation, period, reuse, 0);
}

// The restore runs whether or not the picture could be stored; a full slot or a failed reservation
// costs only that picture, and the caller sees 0.
int gl_renderer_pass_end(u32 alpha_q16, int commit) {
    gl_rth_acquire("pass_end");
    if (!(s_pass_active & 1)) return 0;
    // The pass's last draws have to be on the surface before it is captured below.
    pass_flush_pending(GL_SITE_PASS_END);
    int stored = 0;
    const int slot = s_pgen_write;
    // Alpha 0 is not stored, since image 0 already stands for the start of the span.
    if (commit && alpha_q16 != 0 && slot >= 0 && slot < static_cast<int>(PGEN_SLOTS) && !s_pass_local) {
        PassGeneration &g = s_pgen[slot];
        // A count of 16 is the last that leaves room, as the new image then takes index 16 of 17.
        // The memory limit for this picture size may stop it sooner.
        if (g.valid && !g.promoted && g.count >= 1 && g.count <= 16 && g.count < image_limit(g.pix_w, g.pix_h) &&
            pass_gen_reserve(slot, g.count + 1, g.pix_w, g.pix_h)) {
            const u32 n = g.count;
            // The texture at index n is free: the slot holds n images in [0, n).
            const u32 tex = s_pgen_tex[slot][n];
            // The capture must precede the restore, which removes what the pass drew.
            pass_capture_into(tex, slot);
            // Finds the place that keeps the alphas ascending, as image selection expects. If
            // images 1 and 2 sit at 16384 and 49152, a new 32768 goes to index 2 and the old image
            // 2 moves to 3. An equal alpha goes after the existing one, and index 0 is never
            // displaced.
            u32 at = n;
            while (at > 1 && g.alpha[at - 1] > alpha_q16) --at;
            // Only texture names and alphas move, from the top down so that none is overwritten
            // before it is copied; no pixels are touched.
            for (u32 i = n; i > at; --i) {
                s_pgen_tex[slot][i] = s_pgen_tex[slot][i - 1];
                g.alpha[i] = g.alpha[i - 1];
            }
            s_pgen_tex[slot][at] = tex;
            g.alpha[at] = alpha_q16;
            g.count = n + 1;
            stored = 1;
        }
    }
    transaction_restore_ex(0);
    return stored;
}

u64 gl_renderer_pass_leaks(void) {
    gl_rth_acquire("pass_leaks");
    return s_pass_leaks;
}

int gl_renderer_pass_verify_vram(void) {
    gl_rth_acquire("pass_verify_vram");
    return s_pv_ok;
}

void gl_renderer_pass_begin_diag(PSXRenderPassBeginDiag *out) {
    gl_rth_acquire("pass_begin_diag");
    if (!out) return;
    *out = s_pass_begin_diag;
    if (!out->reason) out->reason = out->resource;
}

// Hands out the record unchanged, so reason stays null where only a resource was noted.
void gl_renderer_pass_begin_record(PassGlBeginDiag *out) {
    gl_rth_acquire("pass_begin_diag");
    if (out) *out = s_pass_begin_diag;
}

u64 gl_renderer_pass_journaled(void) {
    gl_rth_acquire("pass_journaled");
    return s_pj_total;
}

u64 gl_renderer_pass_backups_reused(void) {
    gl_rth_acquire("pass_backups_reused");
    return s_pb_reused;
}

// Counts the allocated textures, not the images in use, at 4 bytes per pixel. Five textures of 640
// x 480 give 6144000 bytes. out_bytes may be null.
u32 gl_renderer_pass_image_textures(u64 *out_bytes) {
    gl_rth_acquire("pass_image_textures");
    u32 n = 0;
    u64 bytes = 0;
    for (u32 i = 0; i < PGEN_SLOTS; ++i) {
        n += s_pgen_alloc_n[i];
        bytes += static_cast<u64>(s_pgen_alloc_n[i]) * static_cast<u64>(std::max(s_pgen_alloc_w[i], 0)) *
                 static_cast<u64>(std::max(s_pgen_alloc_h[i], 0)) * 4u;
    }
    if (out_bytes) *out_bytes = bytes;
    return n;
}

// Affects only generations opened afterwards, because begin copies the flag into the slot.
int gl_renderer_pass_set_flip_shown(int on) {
    gl_rth_acquire("pass_set_flip_shown");
    s_pass_flip_shown = on ? 1 : 0;
    return static_cast<int>(s_pass_flip_shown);
}

int gl_renderer_pass_write_slot(void) { return s_pgen_write; }

// The table is static because its address is handed over. Its entries are positional and must
// follow the field order of RenderPassGlOps.
void pass_gl_install(void) {
    static const RenderPassGlOps ops = {
        gl_renderer_pass_begin,
        gl_renderer_pass_end,
        gl_renderer_stereo_begin,
        gl_renderer_stereo_end,
        gl_renderer_local_view_begin,
        gl_renderer_local_view_end,
        gl_renderer_pass_unavailable,
        gl_renderer_stereo_unavailable,
        gl_renderer_local_view_unavailable,
        gl_renderer_pass_leaks,
        gl_renderer_pass_verify_vram,
        gl_renderer_pass_begin_diag,
        gl_renderer_pass_note_cost,
        gl_renderer_pass_service_presents,
    };
    render_pass_set_gl_ops(&ops);
}

// Texture names are cleared even without a context, when they can no longer be deleted, so a later
// context never meets names from an old one.
void pass_gl_release(void) {
    pass_backup_release();
    pass_journal_release();
    for (u32 s = 0; s < PGEN_SLOTS; ++s) {
        for (u32 i = 0; i < PGEN_IMAGES; ++i) {
            if (s_ctx && s_pgen_tex[s][i]) glDeleteTextures(1, &s_pgen_tex[s][i]);
            s_pgen_tex[s][i] = 0;
        }
        s_pgen[s] = PassGeneration{};
        s_pgen_alloc_n[s] = 0;
        s_pgen_alloc_w[s] = s_pgen_alloc_h[s] = 0;
    }
    s_pgen_cur = -1;
    s_pgen_write = -1;
    s_pass_active = 0;
    s_pass_local = 0;
    s_pv_ok = 1;
}

void pass_gl_scale_changed(void) {
    pass_backup_invalidate();
    // Only the flags are cleared; the textures stay allocated and pass_gen_reserve deals with them
    // when a slot is next opened.
    for (PassGeneration &g : s_pgen) g.valid = g.promoted = 0;
    s_pgen_promote = -1;
}

// Forgets the cached environment switches (tests).
void pass_gl_forget_env(void) {
    s_pv_on = -1;
    s_pass_force_refuse = -1;
}
}
