// Reprojection's GPU passes and their resources.
#include "framegen/rp_passes.h"

#include "util/number_reader.h"
#include "framegen/fg_gl_objects.h"
#include "framegen/fg_view_motion.h"
#include "framegen/framegen_test_seams.h"
#include "gl/programs/gl_programs.h"
#include "gl/programs/gl_shaders.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace {

// rp_gl_build fills this struct and ResolveUniforms by position, so a field moved here without its
// initialiser would take another uniform's location.
struct WarpUniforms {
    GLint z, zsize, zs, grid, size, ox, view, M, src, srcorg, S, dbg;
};
struct ResolveUniforms {
    GLint src, z, zsize, org, srcorg, S, prev, has_prev, dbg;
};

GLuint s_rp_depth_prog = 0, s_rp_warp_prog = 0, s_rp_resolve_prog = 0;
GLint s_rp_depth_size = -1;
WarpUniforms s_rp_wu = {};
ResolveUniforms s_rp_ru = {};
// The first vertex array records the classification vertex layout. The empty one serves the warp
// and resolve draws, which read no attributes but still need a vertex array bound in a core
// profile.
GLuint s_rp_vbo = 0, s_rp_vao = 0, s_rp_empty_vao = 0;
GLuint s_rp_z_fbo = 0, s_rp_z_tex = 0;
s32 s_rp_z_w = 0, s_rp_z_h = 0;
// Zeroed before the classification is redrawn and set to the request's key only after success, so
// a half-finished image is not taken for a cached one with a non-zero key.
u64 s_rp_z_key = 0;
u32 s_rp_z_n = 0;
s32 s_rp_dbg = 0, s_rp_noprev = 0;
bool s_rp_ready = false;

void drop_program(GLuint &p) {
    if (p && p_glDeleteProgram) p_glDeleteProgram(p);
    p = 0;
}

// Clearing the size and key along with the names means the next request cannot match the old image
// and has to draw a new one.
void drop_depth_target() {
    if (s_rp_z_fbo) p_glDeleteFramebuffers(1, &s_rp_z_fbo);
    if (s_rp_z_tex) glDeleteTextures(1, &s_rp_z_tex);
    s_rp_z_fbo = s_rp_z_tex = 0;
    s_rp_z_w = s_rp_z_h = 0;
    s_rp_z_key = 0;
    s_rp_z_n = 0;
}

// Each name is tested and then zeroed, so this also cleans up after a build that stopped partway
// and may run twice. The vertex arrays on the CPU side are left to rp_gl_release.
void release_gl() {
    drop_program(s_rp_depth_prog);
    drop_program(s_rp_warp_prog);
    drop_program(s_rp_resolve_prog);
    if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
    if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
    if (s_rp_empty_vao) p_glDeleteVertexArrays(1, &s_rp_empty_vao);
    s_rp_vbo = s_rp_vao = s_rp_empty_vao = 0;
    drop_depth_target();
    s_rp_ready = false;
}

// The GL state the passes change, as they found it.
struct SavedState {
    GLint viewport[4], scissor_box[4];
    GLboolean scissor, blend, stencil, depth_test, depth_mask, colour_mask[4];
    GLfloat clear_colour[4], clear_depth;
    GLint depth_func, active, tex[3], program, vao, draw_fbo, read_fbo;
};

// Besides recording the state, this sets the baseline the passes start from: no scissor, blending
// or stencil, and all colour channels writable.
void save_state(SavedState &s) {
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.blend = glIsEnabled(GL_BLEND);
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    s.depth_test = glIsEnabled(GL_DEPTH_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear_colour);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &s.clear_depth);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    // Read before the loop below, which changes the active unit to query each binding.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    for (int i = 0; i < 3; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + i);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex[i]);
    }
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fbo);
    // Scissoring would clip the capture's blit and the classification clear, and a partial colour
    // mask would leave old channels in that clear.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void enable(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void restore_state(const SavedState &s) {
    for (int i = 0; i < 3; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.tex[i]));
    }
    // Has to follow the loop, which leaves unit 2 active.
    p_glActiveTexture(static_cast<GLenum>(s.active));
    p_glUseProgram(static_cast<GLuint>(s.program));
    p_glBindVertexArray(static_cast<GLuint>(s.vao));
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fbo));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fbo));
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor_box[0], s.scissor_box[1], s.scissor_box[2], s.scissor_box[3]);
    glDepthFunc(static_cast<GLenum>(s.depth_func));
    glDepthMask(s.depth_mask);
    glColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
    glClearColor(s.clear_colour[0], s.clear_colour[1], s.clear_colour[2], s.clear_colour[3]);
    glClearDepth(s.clear_depth);
    enable(GL_SCISSOR_TEST, s.scissor);
    enable(GL_BLEND, s.blend);
    enable(GL_STENCIL_TEST, s.stencil);
    enable(GL_DEPTH_TEST, s.depth_test);
}

// This is CPU time spent issuing commands; the passes do not wait for the GPU to finish them.
double ms_since(u64 t0) { return static_cast<double>(platform_mono_ns() - t0) * 1e-6; }

// Makes the classification image 2w x 2h; 1 when it exists.
bool ensure_depth_target(s32 zw, s32 zh, RpPassInfo *info) {
    if (s_rp_z_fbo && s_rp_z_w == zw && s_rp_z_h == zh) return true;
    drop_depth_target();
    info->cold += 3;
    s_rp_z_tex = make_tex(GL_RGBA32F, zw, zh, GL_RGBA, GL_FLOAT);
    GLuint fbo = 0;
    const int complete = make_fbo(&fbo, s_rp_z_tex, 0);
    s_rp_z_fbo = fbo;
    // Dropping the incomplete target leaves no framebuffer name behind, so the next call tries
    // again.
    if (!complete) {
        drop_depth_target();
        return false;
    }
    s_rp_z_w = zw;
    s_rp_z_h = zh;
    return true;
}

// Draws the classification of the request; false when its vertices cannot be stored.
bool depth_pass(const RpRequest *rq, const float views[4][4], RpPassInfo *info) {
    u32 nn = 0;
    const u8 *needles = rp_needle_fill(rq->src.prims, rq->other.prims, &nn);
    // A null array means failure only when the frame has primitives; an empty frame goes on.
    if (!needles && rq->src.prims->count) return false;
    u32 n = 0;
    if (!rp_depth_build(&rq->src, rq->other.prims ? &rq->other : nullptr, rq->fit, rq->states, views, needles, &n))
        return false;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_z_fbo);
    glViewport(0, 0, s_rp_z_w, s_rp_z_h);
    // Class 0 marks texels no triangle covers: the warp collapses cells touching them, and the
    // resolve fills them from the capture.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // With no depth test, a later triangle overwrites an earlier one, so the order built by
    // rp_depth_build decides which class a texel keeps.
    glDisable(GL_DEPTH_TEST);
    // With no vertices the cleared image is still a valid result, and the caller caches it.
    if (n) {
        const size_t bytes = static_cast<size_t>(n) * RP_VERTEX_FLOATS * sizeof(float);
        p_glBindVertexArray(s_rp_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
        // New storage under the same buffer name keeps the attribute pointers recorded in the
        // vertex array valid.
        p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), rp_depth_vertices(), GL_STREAM_DRAW);
        p_glUseProgram(s_rp_depth_prog);
        p_glUniform2f(s_rp_depth_size, static_cast<float>(s_rp_z_w), static_cast<float>(s_rp_z_h));
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n));
        p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Kept so that later frames served from the cache can still report the vertex count.
    s_rp_z_n = n;
    info->depth_drawn = 1;
    return true;
}

void bind_texture(int unit, GLuint tex) {
    p_glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex);
}

}  // namespace

extern "C" {

// When everything is already built this returns without writing *cold, so the caller must
// initialise it. A failed attempt does write it.
int rp_gl_build(s32 *cold) {
    if (s_rp_ready) return 1;
    if (cold) *cold = 4;
    if (!p_glGetUniformLocation) return 0;
    // Each program is built only if the one before it succeeded, so testing the last one covers
    // all three.
    s_rp_depth_prog = build_program_ex(rp_glsl_depth_vs, rp_glsl_depth_fs, 0);
    s_rp_warp_prog = s_rp_depth_prog ? build_program_ex(rp_glsl_warp_vs, rp_glsl_warp_fs, 0) : 0;
    s_rp_resolve_prog = s_rp_warp_prog ? build_program_ex(k_glsl_full_viewport_vs, rp_glsl_resolve_fs, 0) : 0;
    if (!s_rp_resolve_prog) {
        release_gl();
        return 0;
    }
    const auto at = [](GLuint p, const char *name) { return p_glGetUniformLocation(p, name); };
    s_rp_depth_size = at(s_rp_depth_prog, "u_size");
    const GLuint w = s_rp_warp_prog;
    s_rp_wu = {at(w, "u_z"),    at(w, "u_zsize"), at(w, "u_zs"),  at(w, "u_grid"),   at(w, "u_size"), at(w, "u_ox"),
               at(w, "u_view"), at(w, "u_M"),     at(w, "u_src"), at(w, "u_srcorg"), at(w, "u_S"),    at(w, "u_dbg")};
    const GLuint r = s_rp_resolve_prog;
    s_rp_ru = {at(r, "u_src"),    at(r, "u_z"), at(r, "u_zsize"), at(r, "u_org"),   at(r, "u_srcorg"),
               at(r, "u_S"),      at(r, "u_prev"), at(r, "u_has_prev"), at(r, "u_dbg")};
    // View 1 colours warped pixels by their position inside the cell, and view 2 shows the classes
    // as colours in the resolve pass.
    const char *dbg = platform_env_get("PSX_RP_DEBUG");
    // C's decimal reading, held within 32 bits: 4294967297 is no debug view, not view 1.
    s_rp_dbg = num_saturate<s32>(dbg, kNumCDec, 0);
    s_rp_noprev = platform_env_flag_on("PSX_RP_NOPREV");

    GLint vao = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    p_glGenVertexArrays(1, &s_rp_vao);
    p_glGenBuffers(1, &s_rp_vbo);
    p_glBindVertexArray(s_rp_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    const GLsizei stride = RP_VERTEX_FLOATS * sizeof(float);
    p_glEnableVertexAttribArray(0);
    // Attribute 0 holds x, y, inverse depth and class; attribute 1 is the view number, 16 bytes
    // into the vertex.
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(4 * sizeof(float)));
    p_glGenVertexArrays(1, &s_rp_empty_vao);
    p_glBindVertexArray(static_cast<GLuint>(vao));
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    s_rp_ready = true;
    return 1;
}

int rp_gl_built(void) { return s_rp_ready ? 1 : 0; }

void rp_gl_release(void) {
    release_gl();
    rp_depth_free();
}

int rp_gl_debug_mode(void) { return s_rp_dbg; }
int rp_gl_no_prev(void) { return s_rp_noprev; }

int rp_gl_reproject(const RpRequest *rq, RpPassInfo *info) {
    *info = RpPassInfo{};
    const s32 w = rq->w, h = rq->h, S = rq->S;
    if (w < 1 || h < 1 || !s_rp_ready || !rq->src.prims) return 0;

    float views[4][4];
    // Needed even when the classification is cached, because the warp uploads these estimates as
    // u_view.
    rp_view_estimates(rq->src.prims, rq->states, views);

    SavedState saved;
    save_state(saved);
    // Once the state is saved, each failure leaves through here so that the caller gets its GL
    // state back.
    const auto fall_back = [&] {
        restore_state(saved);
        return 0;
    };
    const RpCapture &cap = rq->cap;
    // The capture must match the area exactly: 320 x 240 at scale 2 needs 640 x 480 pixels.
    if (!cap.fbo || !cap.tex || cap.S != S || cap.w != w * S || cap.h != h * S) return fall_back();
    // An older image of another size or scale counts as absent and does not fail the request.
    const bool has_prev = rq->prev.tex && rq->prev.S == S && rq->prev.w == cap.w && rq->prev.h == cap.h;

    // The unmoved capture goes down first, so gaps the warp leaves uncovered show it instead of
    // old target contents. A later fall back returns with this copy already in the target.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, cap.fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, rq->target);
    p_glBlitFramebuffer(0, 0, cap.w, cap.h, rq->x * S, rq->y * S, rq->x * S + cap.w, rq->y * S + cap.h,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);

    // Two texels per display pixel each way, matching the 2.0 in u_zs and in the resolve shader: a
    // 320 x 240 area gets a 640 x 480 image.
    const s32 zw = 2 * w, zh = 2 * h;
    if (!(s_rp_z_fbo && s_rp_z_w == zw && s_rp_z_h == zh && s_rp_z_key == rq->key)) {
        const u64 t0 = platform_mono_ns();
        if (!ensure_depth_target(zw, zh, info)) return fall_back();
        s_rp_z_key = 0;
        if (!depth_pass(rq, views, info)) return fall_back();
        s_rp_z_key = rq->key;
        info->depth_ms = ms_since(t0);
    }
    info->zn = s_rp_z_n;

    // Warp: nearest moved surface wins.
    const u64 t_warp = platform_mono_ns();
    p_glBindFramebuffer(GL_FRAMEBUFFER, rq->target);
    glViewport(rq->x * S, rq->y * S, w * S, h * S);
    // A clear ignores the viewport, so the scissor is what confines the depth clears to this area.
    glScissor(rq->x * S, rq->y * S, w * S, h * S);
    glEnable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);

    // Three rows of four floats per view, rotation then translation: row 1 of view 2 starts at
    // M[28]. A view without a transform keeps zero rows, which send all corners of its cells to
    // one point, so they draw nothing and the blitted image stays.
    float M[48] = {};
    // The warp shader has room for four views, so further ones are ignored; a null fit gives none.
    const u32 nviews = rq->fit ? (rq->fit->views < 4 ? rq->fit->views : 4) : 0;
    for (u32 v = 0; v < nviews; ++v) {
        float R[9], c[3];
        if (!fg_view_affine(rq->fit, static_cast<int>(v), rq->phase, R, c)) continue;
        for (int r = 0; r < 3; ++r) {
            float *row = M + 4 * (3 * v + r);
            row[0] = R[3 * r];
            row[1] = R[3 * r + 1];
            row[2] = R[3 * r + 2];
            row[3] = c[r];
        }
    }
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    p_glUseProgram(s_rp_warp_prog);
    bind_texture(1, s_rp_z_tex);
    bind_texture(0, cap.tex);
    p_glUniform1i(s_rp_wu.src, 0);
    p_glUniform1i(s_rp_wu.z, 1);
    p_glUniform2f(s_rp_wu.zsize, static_cast<float>(zw), static_cast<float>(zh));
    p_glUniform1f(s_rp_wu.zs, 2.0f);
    // Counts corners, one more than pixels each way; the shader subtracts one to get its columns.
    p_glUniform2f(s_rp_wu.grid, fw + 1.0f, fh + 1.0f);
    p_glUniform2f(s_rp_wu.size, fw, fh);
    p_glUniform2f(s_rp_wu.ox, rq->src.ox, 0.0f);
    p_glUniform4fv(s_rp_wu.view, 4, &views[0][0]);
    p_glUniform4fv(s_rp_wu.M, 12, M);
    p_glUniform2f(s_rp_wu.srcorg, 0.0f, 0.0f);
    p_glUniform1f(s_rp_wu.S, static_cast<float>(S));
    p_glUniform1i(s_rp_wu.dbg, s_rp_dbg);
    p_glBindVertexArray(s_rp_empty_vao);
    // Six vertices per pixel, so 320 x 240 draws 460800; the product is formed in 64 bits before
    // narrowing.
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(static_cast<s64>(w) * h * 6));

    // Resolve: the unmoved image where the classification keeps it.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Removes the warp's depths from the area while the scissor and depth mask still allow it.
    glClear(GL_DEPTH_BUFFER_BIT);
    // The capture on unit 0 and the classification on unit 1 stay bound from the warp.
    p_glUseProgram(s_rp_resolve_prog);
    // Without an older image the capture stands in, giving the sampler a valid texture that the
    // shader does not read when u_has_prev is 0.
    bind_texture(2, has_prev ? rq->prev.tex : cap.tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s_rp_ru.src, 0);
    p_glUniform1i(s_rp_ru.z, 1);
    p_glUniform1i(s_rp_ru.prev, 2);
    p_glUniform1i(s_rp_ru.has_prev, has_prev && !s_rp_noprev ? 1 : 0);
    p_glUniform2f(s_rp_ru.zsize, static_cast<float>(zw), static_cast<float>(zh));
    // gl_FragCoord counts from the framebuffer's corner, so the area's origin is given in surface
    // pixels: x = 10 at scale 2 subtracts 20.
    p_glUniform2f(s_rp_ru.org, static_cast<float>(rq->x * S), static_cast<float>(rq->y * S));
    p_glUniform2f(s_rp_ru.srcorg, 0.0f, 0.0f);
    p_glUniform1f(s_rp_ru.S, static_cast<float>(S));
    p_glUniform1i(s_rp_ru.dbg, s_rp_dbg);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    info->warp_ms = ms_since(t_warp);
    restore_state(saved);
    return 1;
}

}  // extern "C"
