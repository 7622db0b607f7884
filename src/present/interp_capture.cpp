// Temporal blending's capture: each new guest picture copied (or scaled) into one of three
// textures, the oldest overwritten, and in hold mode the render-pass generation that belongs
// to the new guest frame chosen for promotion.
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gen_select.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "present/interp.h"
#include "present/interp_state.h"

extern "C" {

// Collects every generation that is still pending and whose flip, rectangle and source path fit
// the new guest frame, then picks one by order; only slots in the mask can win, though the orders
// of all are filled in. The choice is just recorded in s_pgen_promote: promote_generation acts on
// it when the interval is presented.
void interp_match_generations(int origin_x, int origin_y, int source_path, int capture_w, int capture_h) {
    u32 mask = 0;
    u64 orders[PGEN_SLOTS] = {};
    for (u32 i = 0; i < PGEN_SLOTS; ++i) {
        PassGeneration &g = s_pgen[i];
        orders[i] = g.order;
        if (!g.valid || g.promoted) continue;
        const u64 span = 4ull * g.period * g_psx_vblank_cycles;
        // The first test guards the unsigned subtraction, which would wrap if the cycle counter
        // stood before the generation's. With a period of 2 a generation expires once more than 8
        // vblanks of cycles have passed.
        if (psx_cycle_count < g.cycle || psx_cycle_count - g.cycle > span) {
            g.valid = 0;
            continue;
        }
        if (render_pass_gen_flip_matches(static_cast<int>(g.flip_shown), g.cap_x, g.cap_y, g.pix_w, g.pix_h,
                                         g.source_path, origin_x, origin_y, capture_w, capture_h, source_path))
            mask |= 1u << i;
    }
    s_pgen_promote = render_pass_generation_oldest(mask, orders, PGEN_SLOTS);
    // Without a match the generation on show is retired, because its pictures belong to the
    // previous guest frame. With a match it stays until promote_generation replaces it.
    if (s_pgen_promote >= 0 || s_pgen_cur < 0 || s_pgen_cur >= static_cast<s32>(PGEN_SLOTS)) return;
    PassGeneration &cur = s_pgen[s_pgen_cur];
    if (cur.valid) ++s_pgen_unmatched;
    cur.valid = cur.promoted = 0;
}

int interp_capture(GLuint framebuffer, int x, int y, int width, int height, int smooth, int force_4_3,
                   int source_path, int origin_x, int origin_y, int dirty) {
    if (!s_ctx || !s_interp_enabled) return 0;
    // The gate is asked before the suspended flag, so a change of session state empties the
    // history even while blending is suspended.
    if (interp_xr_gate() || s_interp_suspended) return 0;
    if (width <= 0 || height <= 0 || framebuffer == 0) return 0;
    const int scale = s_out_scale > 0 ? s_out_scale : 1;
    const int sw = width * scale, sh = height * scale;
    s32 cw = sw, ch = sh;
    hiw_capture_size(sw, sh, force_4_3, &cw, &ch);
    const bool changed = !(cw == s_interp_w && ch == s_interp_h && sw == s_interp_src_w && sh == s_interp_src_h &&
                           source_path == s_interp_source_path && (force_4_3 ? 1 : 0) == s_interp_force_4_3);
    if (s_interp_source) {
        const int is_new = frame_flip_is_new_frame(changed, s_interp_valid == 0, dirty, origin_x, origin_y,
                                                   s_interp_origin_x, s_interp_origin_y);
        s_interp_origin_x = origin_x;
        s_interp_origin_y = origin_y;
        frame_flip_tracker_vblank(&s_interp_flip, is_new, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!is_new) {
            // Same guest frame: the next interval blends the same pair over the new phase range.
            ++s_interp_duplicates;
            return 1;
        }
        interp_match_generations(origin_x, origin_y, source_path, cw, ch);
    } else {
        s_interp_phase_lo = 0;
        s_interp_phase_hi = 1.0;
    }
    // New storage has no defined pixels, so the history goes too. With both indices at 0 and the
    // first capture sent to texture 0, the pair is one picture blended with itself until a second
    // capture arrives.
    if (changed) {
        s_interp_valid = 0;
        s_interp_w = cw;
        s_interp_h = ch;
        s_interp_src_w = sw;
        s_interp_src_h = sh;
        s_interp_cur = s_interp_prev = 0;
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
    }
    // The current capture is never the target. Starting empty, captures go to 0, 1, 0, 1: the
    // second takes 1 - 0, and from then on the previous one is overwritten.
    const int target = s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_valid == 2 ? s_interp_prev : 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    if (sw != cw || sh != ch) {
        if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
        // A blit is clipped by the scissor rectangle, which would leave part of the capture stale.
        glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(x * scale, y * scale, x * scale + sw, y * scale + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                            smooth ? GL_LINEAR : GL_NEAREST);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    } else {
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * scale, y * scale, sw, sh);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (s_interp_valid) {
        // This must come before s_interp_cur takes the target, or the pair would lose its older
        // half.
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_valid = 1;
    }
    s_interp_cur = target;
    s_interp_linear = smooth ? 1 : 0;
    s_interp_force_4_3 = force_4_3 ? 1 : 0;
    s_interp_source_path = source_path;
    ++s_interp_captures;
    return 1;
}
}
