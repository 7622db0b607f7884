// Generated-frame execution on the render thread. Each tick of a planned sequence either waits
// for the next due time, draws one generated frame into the generation surfaces (the renderer's
// targets redirected there, its state saved and restored around the frame), composes and
// presents it, or ends the sequence by showing the held real frame.
#include "framegen/fg_exec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "content/gpu_hd_textures.h"
#include "framegen/fg_capture.h"
#include "framegen/fg_replay.h"
#include "framegen/fg_reproject.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/sw_renderer.h"
#include "present/present_state.h"
#include "present/present_swap.h"
#include "present/present_thread.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"

extern "C" {
// Surfaces that generated frames are drawn into: framebuffer, colour texture and renderbuffer,
// zero while none exist. The scale records what they were allocated for, so fg_surfaces_ensure can
// tell when they no longer fit.
GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
s32 s_fg_hr_scale = 0;
// The native-wide counterpart. It depends on the wide width as well as the scale, so a change of
// either replaces it.
GLuint s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
s32 s_fg_w_scale = 0, s_fg_w_width = 0;
// Set by draw_frame when reprojection has supplied the background. The first is cleared again once
// the frame is composed; the second keeps its value until the next frame is drawn.
u8 s_fg_replay_objects_only = 0, s_fg_reprojected_now = 0;
// Called through pointers, so the queue depth and clock used for sequencing can be replaced. CPU
// cost in generate still reads rt_now_ns directly.
s64 (*fg_frames_ahead)(void) = rt_frames_ahead;
u64 (*fg_clock)(void) = rt_now_ns;
}

namespace {

// The handles are taken by reference and zeroed, so a second call deletes nothing and the next
// ensure sees that no surface exists.
void delete_surface(GLuint &fbo, GLuint &tex, GLuint &rb) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    if (tex) glDeleteTextures(1, &tex);
    if (rb) p_glDeleteRenderbuffers(1, &rb);
    fbo = tex = rb = 0;
}

// A slot counts only if it owns a framebuffer; a matching base alone is not enough. -1 makes
// draw_frame refuse the frame.
int wide_slot_for_base(int base) {
    for (int i = 0; i < glw::kSlots; ++i)
        if (glw::s_wide_fbo[i] && glw::s_wide_base[i] == base) return i;
    return -1;
}

// Everything a generated frame changes in the renderer, saved before and put back after.
struct Saved {
    FgDrawState state;
    // The actual framebuffer handle, kept apart because FgDrawState records only whether a wide
    // target was current.
    GLuint wide_cur;
    s32 wide_cur_base;
    u8 pc_valid, pq_valid, pz_valid, puv_valid;
    float pc_x[3], pc_y[3], pq[3], pz[3], puv_u[3], puv_v[3];
    GlRect pack_dirty, stencil_stale, cpu_dirty;
    s32 stencil_valid, gpu_dirty;
    u64 present_dirty[32];
    PgxpDepthBook depth;
    GLuint hr_tex, hr_fbo, hr_rb;
    // Wide slot being redirected, or -1 for none; with -1 the fields below stay unset and restore
    // must not read them.
    int slot;
    GLuint w_fbo, w_tex, w_rb;
    s32 wst[4];
};

// Only reads renderer state, so draw_frame may still return without calling restore until it
// starts redirecting the targets. Pending batches must be flushed first.
void save(Saved &s, int slot) {
    fg_state_read(&s.state);
    s.wide_cur = glw::g_wide_cur;
    s.wide_cur_base = glw::g_wide_cur_base;
    s.pc_valid = s_pc_valid;
    s.pq_valid = s_pq_valid;
    s.pz_valid = s_pz_valid;
    s.puv_valid = s_puv_valid;
    std::memcpy(s.pc_x, s_pc_x, sizeof s.pc_x);
    std::memcpy(s.pc_y, s_pc_y, sizeof s.pc_y);
    std::memcpy(s.pq, s_pq, sizeof s.pq);
    std::memcpy(s.pz, s_pz, sizeof s.pz);
    std::memcpy(s.puv_u, s_puv_u, sizeof s.puv_u);
    std::memcpy(s.puv_v, s_puv_v, sizeof s.puv_v);
    s.pack_dirty = s_pack_dirty;
    s.stencil_stale = s_stencil_stale;
    s.cpu_dirty = s_cpu_dirty;
    s.stencil_valid = s_stencil_valid;
    s.gpu_dirty = s_gpu_dirty;
    std::memcpy(s.present_dirty, s_present_dirty, sizeof s.present_dirty);
    pgxp_depth_book_save(&s.depth);
    s.hr_tex = s_hr_tex;
    s.hr_fbo = s_hr_fbo;
    s.hr_rb = s_hr_rb;
    s.slot = slot;
    if (slot >= 0) {
        s.w_fbo = glw::s_wide_fbo[slot];
        s.w_tex = glw::s_wide_tex[slot];
        s.w_rb = glw::s_wide_rb[slot];
        s.wst[0] = glw::s_wst_x0[slot];
        s.wst[1] = glw::s_wst_y0[slot];
        s.wst[2] = glw::s_wst_x1[slot];
        s.wst[3] = glw::s_wst_y1[slot];
    }
}

void restore(const Saved &s) {
    // The real targets return first because fg_state_apply flushes batches, which must not find
    // the generation surfaces still installed.
    s_hr_tex = s.hr_tex;
    s_hr_fbo = s.hr_fbo;
    s_hr_rb = s.hr_rb;
    if (s.slot >= 0) {
        glw::s_wide_fbo[s.slot] = s.w_fbo;
        glw::s_wide_tex[s.slot] = s.w_tex;
        glw::s_wide_rb[s.slot] = s.w_rb;
        glw::s_wst_x0[s.slot] = s.wst[0];
        glw::s_wst_y0[s.slot] = s.wst[1];
        glw::s_wst_x1[s.slot] = s.wst[2];
        glw::s_wst_y1[s.slot] = s.wst[3];
    }
    // Before the per-triangle inputs go back: applying the draw state drops them, and the guest
    // may be between recording a triangle's precise vertices and drawing it.
    fg_state_apply(&s.state, s.wide_cur);
    glw::g_wide_cur_base = s.wide_cur_base;
    s_pc_valid = s.pc_valid;
    s_pq_valid = s.pq_valid;
    s_pz_valid = s.pz_valid;
    s_puv_valid = s.puv_valid;
    std::memcpy(s_pc_x, s.pc_x, sizeof s.pc_x);
    std::memcpy(s_pc_y, s.pc_y, sizeof s.pc_y);
    std::memcpy(s_pq, s.pq, sizeof s.pq);
    std::memcpy(s_pz, s.pz, sizeof s.pz);
    std::memcpy(s_puv_u, s.puv_u, sizeof s.puv_u);
    std::memcpy(s_puv_v, s.puv_v, sizeof s.puv_v);
    // The dirty bookkeeping is overwritten after the draw state is applied, which discards
    // whatever the replay or those setters marked: none of that drawing reached the real surfaces.
    s_pack_dirty = s.pack_dirty;
    s_stencil_stale = s.stencil_stale;
    s_cpu_dirty = s.cpu_dirty;
    s_stencil_valid = s.stencil_valid;
    s_gpu_dirty = s.gpu_dirty;
    std::memcpy(s_present_dirty, s.present_dirty, sizeof s.present_dirty);
    // Last: putting the draw state back may itself ask for a depth clear.
    pgxp_depth_book_restore(&s.depth);
}

// Copies the real picture, found at pb's rows, to the rows where the replayed log draws. With S =
// 4, y0 = 240, src_y0 = 0 and rows = 240, surface rows 960 to 1919 land on 0 to 959. One x serves
// both sides because draw_frame has checked that src.x equals pb.x. Wide surfaces start at column
// 0 instead of the buffer's x.
void copy_background(const FgLogEntry &pb, const FgLogEntry &src, int y0, int src_y0, int rows, int wide_slot) {
    const int S = s_hr_scale;
    fg_blit2(s_hr_fbo, s_fg_hr_fbo, src.x * S, y0 * S, src.x * S, src_y0 * S, pb.w * S, rows * S);
    if (wide_slot >= 0)
        fg_blit2(glw::s_wide_fbo[wide_slot], s_fg_w_fbo, 0, y0 * S, 0, src_y0 * S, glw::g_wide_w * S, rows * S);
}

// Draws generated frame k into the generation surfaces and composes it into the window.
// False when the frame is refused (nothing composed).
bool draw_frame(double phase) {
    if (s_fg_pa < 0 || s_fg_pb < 0) return false;
    FgLogEntry &pa = s_fg_l[s_fg_pa];
    FgLogEntry &pb = s_fg_l[s_fg_pb];
    if (!pa.valid || !pb.valid || s_hiw) return false;
    int wide_slot = -1;
    if (pb.wide) {
        // The wide surfaces now have the current width, so a log closed at another width cannot be
        // matched to them.
        if (glw::g_wide_w <= 0 || pb.wide_w != glw::g_wide_w) return false;
        wide_slot = wide_slot_for_base(pb.x);
        if (wide_slot < 0) return false;
    }
    // Drawing still queued belongs to the real frame. It has to reach the real surfaces before
    // they are copied and before the targets are redirected.
    coherence_flush_batches(GL_SITE_FG_CAPTURE);
    flush_cpu_upload();
    hiw_flush_queue();  // the real frame's deferred wide passes, before its wide image is copied
    pack_flush();
    if (!fg_surfaces_ensure(pb.wide)) return false;
    Saved saved;
    save(saved, wide_slot);
    // Rows are clipped to the 512 lines of video memory and form a half-open range, y1 excluded.
    const int y0 = std::max(0, pb.y), y1 = std::min(512, pb.y + pb.h);
    FgLogEntry &src = s_fg_src_older ? pa : pb;
    FgLogEntry *other = s_fg_src_older ? &pb : &pa;
    // The phase is relative to the log being replayed, so exchanging the two logs mirrors it: 0.25
    // with pb as source becomes 0.75 with pa.
    if (s_fg_src_older) phase = 1.0 - phase;
    const int sy0 = std::max(0, src.y), sy1 = std::min(512, src.y + src.h);
    // Background rows are copied one to one, so both buffers need the same x, width and clipped
    // height. Nothing has been redirected yet, so leaving here needs no restore.
    if (src.x != pb.x || sy1 - sy0 != y1 - y0 || src.w != pb.w) return false;
    const int rows = y1 - y0;
    const int S = s_hr_scale;
    // Reprojection needs the newest log as source, a successful camera fit and a scene image
    // captured for that log. It fills the background itself, so the plain copy is skipped unless
    // it fails.
    const bool try_rp = s_fg_reproject && &src == &pb && s_fg_fit.ok && rp_has_capture(s_fg_pb);
    if (!try_rp) copy_background(pb, src, y0, sy0, rows, wide_slot);
    // The generation surfaces hold another frame's depth: the first depth-tested triangle
    // clears it, and the real frame's pending clear and counts wait in the saved record.
    PgxpDepthBook fresh = saved.depth;
    fresh.need_clear = 0;
    pgxp_depth_book_restore(&fresh);
    s_pz_valid = 0;
    // Redirect the targets.
    s_hr_tex = s_fg_hr_tex;
    // From here to restore there must be no early return, or the guest's own drawing would
    // continue into the generation surfaces.
    s_hr_fbo = s_fg_hr_fbo;
    s_hr_rb = s_fg_hr_rb;
    if (wide_slot >= 0) {
        glw::s_wide_fbo[wide_slot] = s_fg_w_fbo;
        glw::s_wide_tex[wide_slot] = s_fg_w_tex;
        glw::s_wide_rb[wide_slot] = s_fg_w_rb;
        wst_add(wide_slot, 0, sy0, glw::g_wide_w, sy1);  // half-open: every column and row copied
    }
    // The background blit carries colour only, so the stencil does not describe the copied pixels.
    // This rectangle has inclusive corners, hence the -1: x = 0 and w = 320 give 0 to 319.
    s_stencil_valid = 0;
    rect_add(&s_stencil_stale, src.x, sy0, src.x + src.w - 1, sy1 - 1);
    s_fg_drawing = 1;
    s_fg_replay_objects_only = 0;
    s_fg_reprojected_now = 0;
    if (try_rp) {
        coherence_flush_batches(GL_SITE_FG_CAPTURE);
        // A wide surface is addressed from column 0 and its content is shifted by the margin; the
        // ordinary one is addressed by the buffer's x with no shift.
        const int wx = wide_slot >= 0 ? 0 : src.x;
        const int ww = wide_slot >= 0 ? glw::g_wide_w : src.w;
        const float off = wide_slot >= 0 ? static_cast<float>(src.wide_margin) : 0.0f;
        const GLuint target = wide_slot >= 0 ? s_fg_w_fbo : s_fg_hr_fbo;
        if (fg_reproject(&src, other, phase, target, wx, sy0, ww, rows, off, S)) {
            s_fg_replay_objects_only = 1;
            s_fg_reprojected_now = 1;
            ++s_fg_reprojected;
        } else {
            ++s_fg_rp_fallback;
            // copy_background reads through the current target handles, which are already
            // redirected. The real ones are put back for the copy, otherwise the generation
            // surface would be copied onto itself.
            s_hr_fbo = saved.hr_fbo;
            if (wide_slot >= 0) glw::s_wide_fbo[wide_slot] = saved.w_fbo;
            copy_background(pb, src, y0, sy0, rows, wide_slot);
            s_hr_fbo = s_fg_hr_fbo;
            if (wide_slot >= 0) glw::s_wide_fbo[wide_slot] = s_fg_w_fbo;
        }
    }
    const GLuint wide_target = wide_slot >= 0 ? s_fg_w_fbo : 0;
    gpu_hd_textures_suppress_dumps(1);
    fg_replay(other, &src, phase, wide_target);
    gpu_hd_textures_suppress_dumps(0);
    coherence_flush_batches(GL_SITE_FG_CAPTURE);
    hiw_flush_queue();  // the replay's deferred wide passes belong to this frame's picture
    // The strips that moved in from outside a view come from the real image.
    const int dy = pb.y - src.y;
    for (u32 v = 0; v < s_fg_fit.views && v < FG_CAM_MAX_VIEWS; ++v) {
        const float *a = s_fg_fit.view[v].area;
        const int woff = wide_slot >= 0 ? src.wide_margin : 0;
        const int fw = wide_slot >= 0 ? glw::g_wide_w : src.w;
        // The view's area is rounded outwards to whole pixels and made half-open, then clipped.
        // Without a wide margin, a left edge of 10.5 and a right edge of 309.2 give columns 10 to
        // 310, so ax1 is 311.
        const int ax0 = std::max(0, static_cast<int>(std::floor(a[0])) + woff);
        const int ax1 = std::min(fw, static_cast<int>(std::ceil(a[2])) + 1 + woff);
        const int ay0 = std::max(sy0, src.y + static_cast<int>(std::floor(a[1])));
        const int ay1 = std::min(sy1, src.y + static_cast<int>(std::ceil(a[3])) + 1);
        if (ax1 <= ax0 || ay1 <= ay0) continue;
        const float *m = s_fg_margin[v];
        // A margin is rounded up with one pixel to spare and limited to the view's size: 2.3 gives
        // 4 pixels, while zero or a negative margin gives no strip.
        auto strip = [](float mv, int size) { return mv > 0.0f ? std::min(size, static_cast<int>(std::ceil(mv)) + 1) : 0; };
        const int l = strip(m[0], ax1 - ax0), t = strip(m[1], ay1 - ay0), r = strip(m[2], ax1 - ax0),
                  b = strip(m[3], ay1 - ay0);
        // The saved handles are the real surfaces, since the globals still point at the generation
        // ones.
        const GLuint rf = wide_slot >= 0 ? saved.w_fbo : saved.hr_fbo;
        const GLuint df = wide_slot >= 0 ? s_fg_w_fbo : s_fg_hr_fbo;
        const int bx = wide_slot >= 0 ? 0 : src.x;
        auto copy = [&](int x, int y, int w, int h) {
            if (w > 0 && h > 0) fg_blit2(rf, df, (bx + x) * S, (y + dy) * S, (bx + x) * S, y * S, w * S, h * S);
        };
        // Left, right, top, bottom. The strips overlap at the corners, which does no harm because
        // both copies bring the same real pixels. They run after the replay, so they also cover
        // objects drawn there.
        copy(ax0, ay0, l, ay1 - ay0);
        copy(ax1 - r, ay0, r, ay1 - ay0);
        copy(ax0, ay0, ax1 - ax0, t);
        copy(ax0, ay1 - b, ax1 - ax0, b);
    }
    // Composing has to precede restore, while the redirected state is in force. The present
    // arguments are pb's even when the older log was replayed, since pb is the frame being
    // presented.
    fg_compose(&src, wide_target, wide_slot >= 0 ? s_fg_w_tex : 0, pb.arg[0], pb.arg[1]);
    s_fg_drawing = 0;
    s_fg_replay_objects_only = 0;
    restore(saved);
    return true;
}

bool timer_usable() {
    // Negative means not probed yet. The entry points are checked and the four queries created
    // once; later calls return the stored answer.
    if (s_fg_qok < 0) {
        s_fg_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v ? 1 : 0;
        if (s_fg_qok) p_glGenQueries(4, s_fg_q);
    }
    return s_fg_qok == 1;
}

// Runs one step of the sequence: prepare, draw under measurement, swap, then advance the schedule.
// Returns the time of the next step.
u64 generate(u64 now, double phase) {
    rth_frame_timing_pause(1);
    // Surfaces and reprojection resources are created before the query and CPU stamp start, so
    // their set-up is not charged to this frame's cost.
    if (s_fg_pb >= 0) fg_surfaces_ensure(s_fg_l[s_fg_pb].wide);
    if (s_fg_reproject && !rp_resources()) ++s_fg_rp_fallback;  // the method is replay from now on
    bool query = false;
    // The four queries form a ring with free-running head and tail counters; their difference is
    // the number in flight. Head 6 uses slot 2. With four outstanding, the frame is drawn
    // unmeasured.
    if (timer_usable() && s_fg_qh - s_fg_qt < 4) {
        p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh & 3]);
        query = true;
    }
    const u64 c0 = rt_now_ns();
    const u64 swap0 = s_rthf_swap_ns;
    if (s_fg_real_payload) rth_overlay_install(s_fg_real_payload);
    const bool drawn = draw_frame(phase);
    if (query) {
        const u64 spent = rt_now_ns() - c0;
        // Time spent in swaps during the draw is taken out: 5 ms elapsed with 1 ms of swapping
        // records 4 ms. The comparison below keeps the unsigned subtraction from wrapping.
        const u64 swaps = s_rthf_swap_ns - swap0;
        p_glEndQuery(GL_TIME_ELAPSED);
        s_fg_q_cpu[s_fg_qh & 3] = spent > swaps ? spent - swaps : 0;
        ++s_fg_qh;
    }
    if (drawn) {
        s_fg_presenting = 1;
        gl_swap_with_osd();
        s_fg_presenting = 0;
        s_fg_generated.fetch_add(1, std::memory_order_relaxed);
        s_fg_last_gen_ns = fg_clock();
    }
    rth_overlay_clear();
    rth_frame_timing_pause(0);
    // A refused frame advances the sequence too, so a refusal cannot keep the held real frame
    // waiting for ever.
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

}  // namespace

extern "C" {

// The order of the words is a contract with fg_state_apply, which reads the same indices; change
// both together.
void fg_state_read(FgDrawState *o) {
    s32 *w = o->w;
    w[0] = s_semi_on;
    w[1] = s_semi_mode;
    w[2] = s_mask_set;
    w[3] = s_mask_check;
    w[4] = s_tw_mx;
    w[5] = s_tw_my;
    w[6] = s_tw_ox;
    w[7] = s_tw_oy;
    w[8] = s_mod_r;
    w[9] = s_mod_g;
    w[10] = s_mod_b;
    w[11] = s_mod_raw;
    w[12] = s_area_x1;
    w[13] = s_area_y1;
    w[14] = s_area_x2;
    w[15] = s_area_y2;
    w[16] = s_off_x;
    w[17] = s_off_y;
    w[18] = glw::g_wide_cur != 0 ? 1 : 0;
    w[19] = glw::g_wide_cur_base;
    w[20] = glw::view_enabled;
    w[21] = glw::view_shift;
    w[22] = glw::view_pad_left;
    w[23] = glw::view_pad_right;
    w[24] = glw::s_rths_flat_bd;
    w[25] = glw::s_rths_vp_w;
    w[26] = glw::s_rths_bg_full;
}

// Word 18 is not used here: the caller passes the wide framebuffer itself, so the same state can
// be applied to a real or a generation surface.
void fg_state_apply(const FgDrawState *st, GLuint wide_target) {
    const s32 *w = st->w;
    glb_set_semi_transparency(w[0], w[1]);
    glb_set_mask_bits(w[2], w[3]);
    // Packs four 5-bit fields: mask x in bits 0 to 4, mask y from 5, offset x from 10, offset y
    // from 15. Masks 3 and 1 with offsets 2 and 0 give 3 + 32 + 2048 = 2083.
    glb_set_texture_window(static_cast<u32>(w[5] << 5 | w[4] | w[6] << 10 | w[7] << 15));
    glb_set_color_modulation(w[8], w[9], w[10], w[11]);
    glb_set_draw_area(w[12], w[13], w[14], w[15]);
    glb_set_draw_offset(w[16], w[17]);
    sw_set_draw_offset(w[16], w[17]);  // the other setters above hand their state on themselves
    // Triangles still queued must be drawn to the previous wide target, so the flush comes before
    // the handle changes.
    coherence_flush_batches(GL_SITE_FG_CAPTURE);
    glw::g_wide_cur = wide_target;
    glw::g_wide_cur_base = w[19];
    glw::view_enabled = w[20];
    glw::view_shift = w[21];
    glw::view_pad_left = w[22];
    glw::view_pad_right = w[23];
    glw::s_rths_flat_bd = w[24];
    glw::s_rths_vp_w = w[25];
    glw::s_rths_bg_full = w[26];
    glb_clear_triangle_inputs();
}

void fg_surface_warm(GLuint fbo) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // glClear obeys the scissor box and the stencil write mask, so both are opened up to reach the
    // whole surface.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    fg_cost_cold(fg_cost_model(), 2);
}

// Copies colour at equal size, without scaling. It leaves the scissor test off and framebuffer 0
// bound, so callers cannot rely on their earlier bindings.
void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Returns 1 when the surfaces fit the current scale and, if wide is set, the wide width. The
// ordinary surface is ensured for wide frames too. After a failed allocation the recorded scale
// stays 0, so the next call tries again.
int fg_surfaces_ensure(int wide) {
    const int S = s_hr_scale;
    if (S <= 0) return 0;
    if (!s_fg_hr_fbo || s_fg_hr_scale != S) {
        delete_surface(s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb);
        s_fg_hr_scale = 0;
        if (!hr_alloc_surface(S, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
        s_fg_hr_scale = S;
        fg_surface_warm(s_fg_hr_fbo);
    }
    if (!wide) return 1;
    if (s_fg_w_fbo && s_fg_w_scale == S && s_fg_w_width == glw::g_wide_w) return 1;
    delete_surface(s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb);
    s_fg_w_scale = s_fg_w_width = 0;
    if (!wide_alloc_surface(S, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
    s_fg_w_scale = S;
    s_fg_w_width = glw::g_wide_w;
    fg_surface_warm(s_fg_w_fbo);
    return 1;
}

void fg_surfaces_free(void) {
    delete_surface(s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb);
    delete_surface(s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb);
    s_fg_hr_scale = s_fg_w_scale = s_fg_w_width = 0;
}

void fg_real_frame_free(void) {
    if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
    if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_kept = 0;
}

// Ends the sequence. Pending is cleared before the checks, so the sequence stops even with no kept
// image, and the kept flag is consumed so the image is swapped once.
void fg_present_real(void) {
    s_fg_pending = 0;
    if (!s_fg_real_kept || !s_fg_real_fbo) return;
    s_fg_real_kept = 0;
    int w = 0, h = 0;
    present_window_size(&w, &h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // The window was resized since the image was kept. The image is copied unscaled from the lower
    // left corner, so the area it may leave uncovered is cleared to black first.
    if (w != s_fg_real_w || h != s_fg_real_h) {
        glViewport(0, 0, w, h);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    p_glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl_swap_now();
    s_fg_real_presents.fetch_add(1, std::memory_order_relaxed);
    s_fg_due = fg_next_due(s_fg_due, fg_clock(), s_fg_step_ns);
}

// Returns the time at which to be called again, or 0 when the sequence is over or none is pending.
u64 fg_tick(void *, u64 now) {
    if (!s_fg_pending) return 0;
    const u64 bp = rt_backpressure_events();
    const s64 ahead = fg_frames_ahead();
    // Generation continues while no recorded frame is waiting and no back-pressure event has
    // arrived since the last one noted; s_fg_force overrides both conditions.
    const bool clear = s_fg_force || (ahead == 0 && bp == s_fg_bp_seen);
    if (clear) {
        if (now < s_fg_due) return s_fg_due;
        if (s_fg_k > s_fg_n) {
            fg_present_real();
            return 0;
        }
        // The phase comes from the actual time, not from the frame's number, so a late tick draws
        // the picture for the moment it runs. At zero or below there is nothing left to
        // interpolate and the real frame is shown.
        const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
        if (phase <= 0.0) {
            ++s_fg_flushed;
            ++s_fg_end_phase;
            fg_present_real();
            return 0;
        }
        return generate(now, phase);
    }
    // One waiting frame ends the sequence but is not held against generation; two or more shortly
    // after a generated frame count as falling behind and lower the trust in this frame count
    // through the ceiling model.
    if (bp == s_fg_bp_seen && ahead >= 2 && fg_late_window(now)) {
        ++s_fg_trip_behind;
        fg_ceiling_trip(fg_ceiling_model(), s_fg_n, static_cast<double>(now) * 1e-9);
    }
    // The in-between frames were already done, so showing the real frame now is a normal end and
    // is not counted as flushed.
    if (s_fg_k > s_fg_n) {
        s_fg_bp_seen = bp;
        fg_present_real();
        return 0;
    }
    // The sequence is cut short: the cause is counted and the real frame goes out at once, without
    // waiting for its due time, so the waiting work can proceed.
    if (bp == s_fg_bp_seen)
        ++s_fg_end_ahead;
    else
        ++s_fg_end_bp;
    s_fg_bp_seen = bp;
    ++s_fg_flushed;
    fg_present_real();
    return 0;
}
}
