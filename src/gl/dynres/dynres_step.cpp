// A dynamic-resolution step on the thread that owns the context: drain, 1x snapshot, the
// displayed picture and the drawing area kept at high resolution, the surface reallocated
// and reseeded from the snapshot, the native-wide surfaces rescaled, stencils and history
// dropped, and the cost recorded.
#include <algorithm>
#include <cstdio>

#include "framegen/fg_gl_objects.h"
#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/dynres/dynres.h"
#include "gl/dynres/dynres_stats.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/programs/gl_shaders.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/gpu_display.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "present/present_state.h"

using namespace glw;

namespace {

// Moves the high-resolution surface from one internal scale to another and carries its picture
// over. dyn_apply sets the order: pending work lands at the old scale, the surface is reduced to a
// 1x texture, kept_rectangles saves detail in the shared scratch, and the new surface is filled
// from both. The wide slots follow, and only then do the global scale, the shift uniforms and the
// stencil state change. dyn_resources must have succeeded first, because the drawing helpers use
// its programs and snapshot target without checking them.
struct Program {
    GLuint id = 0;
    GLint a = -1, b = -1, c = -1, d = -1, e = -1;  // uniform locations in the order named
};
Program s_dyn_tl_prog;    // u_hr, u_s
Program s_dyn_seed_prog;  // u_src, u_s
Program s_dyn_rs_prog;    // u_src, u_old, u_new, u_off, u_src_off
GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
// -1 until the environment is read, then 0 or 1; dyn_forget_resources sets it back to -1.
s32 s_dyn_timing = -1;

// A program already built is kept, so repeated calls are cheap; a failed build leaves id 0 and is
// tried again on the next call. A null name gives location -1, which OpenGL ignores when a uniform
// is set.
bool build(Program &p, const char *fs, const char *const names[5]) {
    if (p.id) return true;
    p.id = build_program_ex(k_glsl_full_viewport_vs, fs, 0);
    if (!p.id) return false;
    GLint *at[5] = {&p.a, &p.b, &p.c, &p.d, &p.e};
    for (int i = 0; i < 5; ++i) *at[i] = names[i] ? p_glGetUniformLocation(p.id, names[i]) : -1;
    return true;
}

bool timing_on() {
    if (s_dyn_timing < 0) {
        const char *v = platform_env_get("PSX_DYNRES_TIMING");
        s_dyn_timing = v && *v && *v != '0' ? 1 : 0;
    }
    return s_dyn_timing != 0;
}

// Scissor, blending and stencil off, all colour channels written.
void plain_state() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Draws three vertices without a vertex buffer, so the caller must already have set the program,
// its uniforms and its source. It leaves no program and no framebuffer bound.
void full_triangle(GLuint fbo, int w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    plain_state();
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Unit 0 matches the 0 that each caller writes to its sampler uniform.
void bind_source(GLuint tex) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
}

// In native VRAM pixels, whatever the scale; x + w and y + h lie one past the last column and row.
struct Rect {
    int x, y, w, h;
};

// Clipped to VRAM; false when nothing is left.
bool clip(Rect &r) {
    // Cutting the left edge also shortens the width: x -16 with w 64 becomes x 0 with w 48. On the
    // right, x 1000 with w 64 keeps 24 columns. A rectangle wholly outside ends with a size of
    // zero or less, so the result must be checked before use.
    if (r.x < 0) {
        r.w += r.x;
        r.x = 0;
    }
    if (r.y < 0) {
        r.h += r.y;
        r.y = 0;
    }
    r.w = std::min(r.x + r.w, 1024) - r.x;
    r.h = std::min(r.y + r.h, 512) - r.y;
    return r.w > 0 && r.h > 0;
}

bool inside(const Rect &a, const Rect &b) {
    return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

// The display rectangle and the drawing area, as far as the scratch can hold them at scale S.
int kept_rectangles(int S, Rect out[2]) {
    s32 disabled, x, y, w, h;
    // The stored copy holds the disabled flag, x, y, width and height in that order, and takes
    // precedence over asking the GPU.
    if (s_dyn_rth_disp_valid) {
        disabled = s_dyn_rth_disp[0];
        x = s_dyn_rth_disp[1];
        y = s_dyn_rth_disp[2];
        w = s_dyn_rth_disp[3];
        h = s_dyn_rth_disp[4];
    } else {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        disabled = d.disabled;
        x = d.display_x;
        y = d.display_y;
        w = d.width;
        h = d.height;
    }
    Rect cand[2];
    int n = 0;
    bool have_display = false;
    Rect display{x, y, w, h};
    if (!disabled && w > 0 && h > 0) {
        have_display = true;
        if (clip(display)) cand[n++] = display;
    }
    // The drawing area's corners are inclusive, hence the + 1: columns 0 to 319 give a width of
    // 320.
    Rect area{s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1};
    // An area inside the display rectangle is already saved with it. One that only overlaps it is
    // kept whole, and the overlap is copied twice with the same pixels.
    if (area.w >= 0 && area.h >= 0 && clip(area) && !(have_display && inside(area, display))) cand[n++] = area;

    int kept = 0, sum_w = 0, max_h = 0;
    for (int i = 0; i < n; ++i) {
        // The rectangles sit side by side in the scratch: two of 320x240 at scale 4 need 2560x960.
        // One that would exceed the texture limit is passed over alone, so a smaller one after it
        // can still fit.
        const int nw = sum_w + cand[i].w * S, nh = std::max(max_h, cand[i].h * S);
        if (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim)) continue;
        out[kept++] = cand[i];
        sum_w = nw;
        max_h = nh;
    }
    if (kept == 0) return 0;
    // Without a scratch the step still goes on; these regions then have only the detail of the 1x
    // snapshot.
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, sum_w, max_h, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // A blit obeys the scissor of the draw framebuffer, so a leftover scissor would cut the saved
    // copy. Source and destination sizes are equal, which makes the copy exact.
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0, px = 0; i < kept; px += out[i].w * S, ++i) {
        const Rect &r = out[i];
        p_glBlitFramebuffer(r.x * S, r.y * S, (r.x + r.w) * S, (r.y + r.h) * S, px, 0, px + r.w * S, r.h * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return kept;
}

// Zero names are skipped and the names end as 0, so a released slot tests as empty.
void delete_surface(GLuint *tex, GLuint *rb, GLuint *fbo) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
}

// Rescales one wide slot's kept rows and column ranges from S to N.
void rescale_wide_slot(int i, int S, int N, const int ranges[2][2], int nranges, u64 *reallocs) {
    // An empty row range stands for all 512 rows.
    int y0 = s_dyn_wide_y0[i], y1 = s_dyn_wide_y1[i];
    if (y0 >= y1) {
        y0 = 0;
        y1 = 512;
    }
    GLuint tex = 0, rb = 0, fbo = 0;
    if (wide_alloc_surface(N, &tex, &rb, &fbo)) {
        for (int k = 0; k < nranges; ++k)
            if (ranges[k][1] > ranges[k][0])
                dyn_rescale_rect(s_wide_tex[i], ranges[k][0] * S, y0 * S, S, fbo, ranges[k][0], y0,
                                 ranges[k][1] - ranges[k][0], y1 - y0, N);
        // This must come before the deletion, which zeroes s_wide_fbo[i]; the comparison would
        // then fail and g_wide_cur would keep the name of a deleted framebuffer.
        if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = fbo;
        delete_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
        s_wide_tex[i] = tex;
        s_wide_rb[i] = rb;
        s_wide_fbo[i] = fbo;
        s_wide_as[i] = N;
        ++*reallocs;
    } else if (N > s_wide_as[i]) {
        // Too small for the new level: released; the next lookup allocates it again (or presents 4:3).
        if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
        delete_surface(&s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i]);
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
    } else if (stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, g_wide_w * S, 64 * S,
                              "copy/stencil scratch", &s_scratch_refused_logged)) {
        // In place, through the scratch in bands of 64 rows, in the order that never overwrites
        // rows still to be read: from the top going down a level, from the bottom going up.
        const int bands = (y1 - y0 + 63) / 64;
        for (int n = 0; n < bands; ++n) {
            // Going from 2 to 1, band 0 reads rows 0 to 127 and writes 0 to 63, so band 1 still
            // finds its rows 128 to 255 intact. Going up, the writes land beyond the rows not yet
            // read, so the last band goes first.
            const int b = N < S ? n : bands - 1 - n;
            const int by = y0 + 64 * b, bh = std::min(64, y1 - by);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            glDisable(GL_SCISSOR_TEST);
            p_glBlitFramebuffer(0, by * S, g_wide_w * S, (by + bh) * S, 0, 0, g_wide_w * S, bh * S,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
            for (int k = 0; k < nranges; ++k)
                if (ranges[k][1] > ranges[k][0])
                    dyn_rescale_rect(s_scratch_tex, ranges[k][0] * S, 0, S, s_wide_fbo[i], ranges[k][0], by,
                                     ranges[k][1] - ranges[k][0], bh, N);
        }
    }
    // Each branch that leaves a surface in the slot ends with this range covering all of it; a
    // released slot is left alone.
    if (s_wide_fbo[i]) {
        s_wst_x0[i] = s_wst_y0[i] = 0;
        s_wst_x1[i] = g_wide_w;
        s_wst_y1[i] = 512;
    }
}

// Nanoseconds to milliseconds, with a the earlier time: 2,500,000 ns gives 2.5.
double ms(u64 a, u64 b) { return static_cast<double>(b - a) / 1e6; }

// With timing on, phases end when the GPU has finished their work.
u64 mark(bool timing) {
    // Without the finish, the times cover only what the CPU spent issuing the work.
    if (timing) glFinish();
    return platform_mono_ns();
}

}  // namespace

extern "C" {

// Can be called repeatedly: programs are tested by id, the snapshot texture and framebuffer by
// s_dyn_tl_fbo. Any failure answers 0 and leaves what is missing to be built by a later call.
int dyn_resources(void) {
    static const char *const tl[5] = {"u_hr", "u_s", nullptr, nullptr, nullptr};
    static const char *const seed[5] = {"u_src", "u_s", nullptr, nullptr, nullptr};
    static const char *const rs[5] = {"u_src", "u_old", "u_new", "u_off", "u_src_off"};
    if (!build(s_dyn_tl_prog, k_glsl_dyn_snapshot_fs, tl) || !build(s_dyn_seed_prog, k_glsl_dyn_seed_fs, seed) ||
        !build(s_dyn_rs_prog, k_glsl_dyn_rescale_fs, rs))
        return 0;
    if (s_dyn_tl_fbo) return 1;
    s_dyn_tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
        if (s_dyn_tl_fbo) p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
        glDeleteTextures(1, &s_dyn_tl_tex);
        s_dyn_tl_tex = s_dyn_tl_fbo = 0;
        return 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    // A clear obeys the scissor too, and would otherwise reach only part of the texture.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// Only forgets the names and deletes nothing, so it belongs where the GL objects have ended with
// their context. A step still pending is dropped as well.
void dyn_forget_resources(void) {
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = Program{};
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_dyn_pending = 0;
    s_dyn_timing = -1;
}

// src_x and src_y are texels of the source, already at its scale, while x, y, w and h are native
// pixels of the destination. The viewport confines the triangle to the rectangle: x 320 and w 320
// at scale 3 cover columns 960 to 1919. The source must not be the texture attached to fbo, since
// OpenGL leaves reading and writing the same texels undefined.
void dyn_rescale_rect(GLuint src, int src_x, int src_y, int old_scale, GLuint fbo, int x, int y, int w, int h,
                      int new_scale) {
    const int N = new_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x * N, y * N, w * N, h * N);
    plain_state();
    p_glUseProgram(s_dyn_rs_prog.id);
    bind_source(src);
    p_glUniform1i(s_dyn_rs_prog.a, 0);
    p_glUniform1i(s_dyn_rs_prog.b, old_scale);
    p_glUniform1i(s_dyn_rs_prog.c, N);
    p_glUniform2i(s_dyn_rs_prog.d, x * N, y * N);
    p_glUniform2i(s_dyn_rs_prog.e, src_x, src_y);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int dyn_apply(int level) {
    if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
        dyn_stats_count(&DynresStepStats::refused);
        return 0;
    }
    // Levels outside the range are pulled in: with s_alloc_scale 4, level 9 becomes 4 and level 0
    // becomes 1. A step to the scale in force succeeds without being counted.
    const int S = s_hr_scale, N = std::clamp(level, 1, static_cast<int>(s_alloc_scale));
    if (N == S) return 1;
    // An open render pass still works at the old scale, so the level is left in s_dyn_pending,
    // where a later request replaces it. The 0 returned here means not yet in force.
    if (s_pass_active & 1) {
        s_dyn_pending = N;
        dyn_stats_count(&DynresStepStats::deferred);
        return 0;
    }
    const bool timing = timing_on();
    const u64 t0 = platform_mono_ns();
    // Whatever is still queued must land before the snapshot, or it would be missing from the new
    // surface. The queue replay also reads s_out_scale, which still has to be the old scale here.
    coherence_flush_batches(GL_SITE_DYNRES);
    if (timing) glFinish();
    flush_cpu_upload();
    if (timing) glFinish();
    hiw_flush_queue();
    if (timing) glFinish();
    pack_flush();
    const u64 t1 = mark(timing);

    // 1x snapshot of the whole surface.
    p_glUseProgram(s_dyn_tl_prog.id);
    bind_source(s_hr_tex);
    p_glUniform1i(s_dyn_tl_prog.a, 0);
    p_glUniform1i(s_dyn_tl_prog.b, S);
    full_triangle(s_dyn_tl_fbo, 1024, 512);
    Rect kept[2];
    const int nkept = kept_rectangles(S, kept);
    const u64 t2 = mark(timing);

    GLuint tex = 0, rb = 0, fbo = 0;
    u64 hr_reallocs = 0;
    // The new surface is made while the old one still exists, so a failure leaves the old one
    // usable. A refusal therefore returns with the scale and the surface unchanged.
    if (hr_alloc_surface(N, &tex, &rb, &fbo)) {
        delete_surface(&s_hr_tex, &s_hr_rb, &s_hr_fbo);
        s_hr_tex = tex;
        s_hr_rb = rb;
        s_hr_fbo = fbo;
        s_hr_alloc = N;
        hr_reallocs = 1;
    } else if (N > s_hr_alloc) {
        dyn_stats_count(&DynresStepStats::refused);
        std::printf("quillmere: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", S, N);
        std::fflush(stdout);
        return 0;
    }
    // Otherwise the larger surface already allocated carries on at the new level.

    p_glUseProgram(s_dyn_seed_prog.id);
    bind_source(s_dyn_tl_tex);
    p_glUniform1i(s_dyn_seed_prog.a, 0);
    p_glUniform1i(s_dyn_seed_prog.b, N);
    full_triangle(s_hr_fbo, 1024 * N, 512 * N);
    const u64 t3 = mark(timing);

    // px advances exactly as it did when kept_rectangles packed the scratch. This must finish
    // before the wide slots, which may reuse the scratch for their bands.
    for (int i = 0, px = 0; i < nkept; px += kept[i].w * S, ++i)
        dyn_rescale_rect(s_scratch_tex, px, 0, S, s_hr_fbo, kept[i].x, kept[i].y, kept[i].w, kept[i].h, N);
    const u64 t4 = mark(timing);

    u64 wide_reallocs = 0;
    if (g_wide_w > 0) {
        int ranges[2][2] = {{0, g_wide_w}, {0, 0}};
        int nranges = 1;
        // Here only the side margins are rescaled: a width of 426 with an offset of 53 gives
        // columns 0 to 53 and 373 to 426, ends excluded. The middle columns get no rescaled
        // content.
        if (s_wide_fast && !view_enabled && g_wide_off > 0 && g_wide_w - 2 * g_wide_off > 0) {
            ranges[0][1] = g_wide_off;
            ranges[1][0] = g_wide_w - g_wide_off;
            ranges[1][1] = g_wide_w;
            nranges = 2;
        }
        for (int i = 0; i < kSlots; ++i)
            if (s_wide_fbo[i]) rescale_wide_slot(i, S, N, ranges, nranges, &wide_reallocs);
    }
    // The scratch goes back to its usual size once nothing needs its contents: 2048x1024 at scale
    // 2, 2048x1536 at scale 3. Respecifying the texture discards what it held.
    const int std_w = N < 3 ? 1024 * N : 2048, std_h = N < 3 ? 512 * N : std::min(512 * N, 2048);
    if (s_scratch_tex && (s_scratch_w > std_w || s_scratch_h > std_h)) {
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, std_w, std_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_scratch_w = std_w;
        s_scratch_h = std_h;
    }
    const u64 t5 = mark(timing);

    // Set only now, because everything above still needed the old scale.
    s_out_scale = s_hr_scale = N;
    s_shift_hi = s_shift_hr = gl_scale_shift(N);
    const struct {
        GLuint program;
        GLint at;
    } shifted[] = {{s_geo_prog, s_geo_u.shift},
                   {s_tex_prog, s_tex_u.shift},
                   {s_tex_plain_prog, s_tex_plain_u.shift},
                   {s_tex_nearest_prog, s_tex_nearest_u.shift},
                   {s_tex_simple_prog, s_tex_simple_u.shift},
                   {s_blit_prog, s_blit_u.shift},
                   {s_upload_prog, s_upload_u.shift}};
    // Uniform values belong to each program, so every one that exists must be given the new shift;
    // a program not built has id 0 and is skipped.
    for (const auto &p : shifted) {
        if (!p.program) continue;
        p_glUseProgram(p.program);
        p_glUniform1f(p.at, s_shift_hr);
    }
    p_glUseProgram(0);

    // The reseed wrote colour only, with stencil off, so the mask bits in the stencil no longer
    // match. The whole of VRAM is marked stale, and the rebuild happens at once only if mask
    // checking is on.
    s_stencil_valid = 0;
    s_stencil_stale = GlRect{0, 0, 1023, 511, 1};
    if (s_mask_check) rebuild_mask_stencils();
    // History made at the old scale: the render pass's backup and generations, and frame
    // generation's frame logs and kept scenes.
    pass_gl_scale_changed();
    s_fg_broken = 1;
    present_mark_all_dirty();
    const u64 t6 = platform_mono_ns();

    DynresStepStats &st = dyn_stats_begin();
    ++st.steps;
    st.last_from = S;
    st.last_to = N;
    st.last_ms = ms(t0, t6);
    st.last_drain_ms = ms(t0, t1);
    // The seed time runs from the end of the drain to the end of the reseed, so it includes the
    // snapshot, saving the rectangles and the reallocation. The printed line splits it at t2.
    st.last_seed_ms = ms(t1, t3);
    st.last_rects_ms = ms(t3, t4);
    st.last_wide_ms = ms(t4, t5);
    st.rects = nkept;
    st.hr_reallocs += hr_reallocs;
    st.wide_reallocs += wide_reallocs;
    dyn_stats_end();
    if (timing) {
        std::printf("quillmere: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    S, N, ms(t0, t6), ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5));
        std::fflush(stdout);
    }
    return 1;
}

}
