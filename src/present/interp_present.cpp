// Temporal blending's presents: the blended draw of a captured pair into the window, and the
// presents of one source interval placed on the host's refresh cadence, with the render-pass
// generation chosen at the last capture promoted for hold mode and its pictures dumped when
// dumps are armed.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "content/debug_png.h"
#include "core/cpu/host_time.h"
#include "core/trace/frame_latency.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gen_present.h"
#include "framegen/passes/pass_plan.h"
#include "gl/dynres/dynres.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "platform/host_clock.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/present_state.h"
#include "present/present_swap.h"

namespace {

// Counter, captures and swaps at the start of the cadence line's window (counter 0: not begun).
u64 s_cadence_t0 = 0, s_cadence_captures = 0, s_cadence_swaps = 0;

void uniform1i(GLint at, int v) {
    if (at >= 0) p_glUniform1i(at, v);
}
void uniform1f(GLint at, float v) {
    if (at >= 0) p_glUniform1f(at, v);
}

void bind_capture(GLenum unit, GLuint texture, GLint filter) {
    p_glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// Waits until the counter reaches when: sleeps while at least 301 µs remain (to 200 µs before
// the slot), then spins. The waited ticks count as idle time, also in the dynamic-resolution
// ledger while it is on.
void wait_until(u64 when, u64 frequency) {
    if (frequency == 0 || when == 0) return;
    const u64 start = host_clock_counter();
    u64 now = start;
    while (now < when) {
        const double remaining_us = static_cast<double>(when - now) * 1e6 / static_cast<double>(frequency);
        if (remaining_us >= 301.0) psx_host_sleep_micros(static_cast<u32>(std::min(remaining_us - 200.0, 1e9)));
        now = host_clock_counter();
    }
    if (now > start) {
        s_idle_ticks_accum += now - start;
        dyn_ledger_add(DYN_LEDGER_IDLE, now - start);
    }
}

// Writes the pictures of a promoted generation as PNG files named by the dump number; a buffer
// that cannot be had leaves the armed dump (and the number) for the next promotion.
void dump_generation(const PassGeneration &g, int slot) {
    if (g.pix_w <= 0 || g.pix_h <= 0) return;
    std::vector<u8> rgb;
    try {
        rgb.resize(static_cast<size_t>(g.pix_w) * static_cast<size_t>(g.pix_h) * 3);
    } catch (const std::bad_alloc &) {
        return;
    }
    if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_interp_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (u32 i = 0; i < g.count && i < PGEN_IMAGES; ++i) {
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][i], 0);
        gl_read_pixels_finished(0, 0, g.pix_w, g.pix_h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        char path[480];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir,
                      static_cast<unsigned long long>(s_pdump_gen), i, g.alpha[i]);
        debug_png_publish(path, rgb.data(), static_cast<unsigned>(g.pix_w), static_cast<unsigned>(g.pix_h));
    }
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    ++s_pdump_gen;
    --s_pdump_left;
}

// Makes the generation chosen at the last capture the one presented over this interval.
void promote_generation() {
    const int slot = s_pgen_promote;
    // Consumed here: the repeats of the same guest frame (flip-aware duplicates) keep it.
    s_pgen_promote = -1;
    if (slot < 0 || slot >= static_cast<int>(PGEN_SLOTS)) return;
    if (s_pgen_cur >= 0 && s_pgen_cur < static_cast<s32>(PGEN_SLOTS) && s_pgen_cur != slot)
        s_pgen[s_pgen_cur].valid = s_pgen[s_pgen_cur].promoted = 0;
    PassGeneration &g = s_pgen[slot];
    s_pgen_cur = slot;
    g.promoted = 1;
    g.promote_time = s_interp_schedule.interval_start;
    g.duration = g.period * (s_interp_schedule.interval_end - s_interp_schedule.interval_start);
    if (g.count == 0) {
        pass_capture_into(s_pgen_tex[slot][0], slot);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        g.count = 1;
    }
    ++s_pgen_promotions;
    if (s_pdump_left > 0) dump_generation(g, slot);
}

void cadence_line(u64 frequency) {
    const u64 now = host_clock_counter();
    if (s_cadence_t0 == 0) {
        s_cadence_t0 = now;
        s_cadence_captures = s_interp_captures;
        s_cadence_swaps = s_interp_swaps;
        return;
    }
    if (!s_interp_diag || frequency == 0 || now - s_cadence_t0 < 5 * frequency) return;
    const double seconds = static_cast<double>(now - s_cadence_t0) / static_cast<double>(frequency);
    std::printf("quillmere: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(s_interp_captures - s_cadence_captures) / seconds,
                static_cast<double>(s_interp_swaps - s_cadence_swaps) / seconds);
    std::fflush(stdout);
    s_cadence_t0 = now;
    s_cadence_captures = s_interp_captures;
    s_cadence_swaps = s_interp_swaps;
}

}  // namespace

extern "C" {

int interp_present_pair(GLuint previous, GLuint current, float alpha, int mode) {
    if (!s_ctx || !s_interp_enabled) return 0;
    const int session = interp_xr_gate();
    if (s_interp_suspended || session || s_interp_valid < 1) return 0;
    const u64 t0 = host_clock_counter();
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    int px, py, pw, ph;
    present_letterbox(win_w, win_h, s_interp_force_4_3, &px, &py, &pw, &ph);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, win_w, win_h);
    if (!(px <= 0 && py <= 0 && pw >= win_w && ph >= win_h)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    present_bezel(win_w, win_h, px, py, pw, ph);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(px, py, pw, ph);
    const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    bind_capture(GL_TEXTURE1, current, filter);
    bind_capture(GL_TEXTURE0, previous, filter);
    p_glUseProgram(s_interp_prog);
    const GlBlendUniforms &u = s_interp_u;
    uniform1i(u.prev, 0);
    uniform1i(u.curr, 1);
    uniform1f(u.alpha, alpha);
    uniform1i(u.blend_mode, mode);
    uniform1f(u.gamma, s_present_gamma);
    if (u.uv_rect >= 0) p_glUniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    if (s_scanline_on && s_interp_src_h > 0 && ph > 0) {
        uniform1i(u.scanline, 1);
        uniform1f(u.scanline_strength, s_scanline_strength);
        uniform1f(u.scanline_lines, static_cast<float>(s_interp_src_h));
        uniform1f(u.scanline_scale, static_cast<float>(ph) / static_cast<float>(s_interp_src_h));
    } else {
        uniform1i(u.scanline, 0);
    }
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    pres_record(4, 0, 0, s_interp_w, s_interp_h, px, py, pw, ph);
    gl_swap_with_osd();
    ++s_interp_swaps;
    const u64 t1 = host_clock_counter();
    const u64 cost = t1 > t0 ? t1 - t0 : 0;
    s_present_ticks_accum += cost;
    s_present_cost_ema = render_pass_ema(s_present_cost_ema, static_cast<double>(cost));
    return 1;
}

void interp_present_source_interval(void) {
    const u64 frequency = host_clock_frequency();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, host_clock_counter(), frequency,
                                                  s_interp_source_hz, s_interp_target_hz, s_interp_phase_lo,
                                                  s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    if (s_pgen_promote >= 0) promote_generation();
    u64 when = 0;
    float alpha = 0;
    while (frame_interpolation_schedule_next(&s_interp_schedule, host_clock_counter(), &when, &alpha)) {
        wait_until(when, frequency);
        latency_ring_mark(2);
        if (!pass_gen_present(when))
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], s_interp_hold ? 1.0f : alpha,
                                s_interp_blend_mode);
        latency_ring_mark(3);
    }
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule), frequency);
    cadence_line(frequency);
}
}
