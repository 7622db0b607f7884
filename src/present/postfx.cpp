// Post-effect execution: lazily built pass programs, pass textures sized relative to the
// picture, the "source" copy and "source_down" blits, the bloom mask from the stencil's class
// bit, screen blending of a last pass, and reuse of glow passes on generated frames.
#include "present/postfx.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "util/echo_text.h"
#include "util/number_reader.h"
#include "gl/batch/gl_batch.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/programs/gl_shaders.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/wide/wide_surfaces.h"
#include "platform/env.h"
#include "present/postfx_preset.h"
#include "present/present_state.h"

extern "C" {
// Bloom strength, 0 to 2; at 0 the bloom slot does not run.
float s_bloom = 0.0f;
float s_bloom_thr = 0.55f;
// 1 runs the PFX_SLOT_FXAA chain, 2 the other antialiasing chain; with other values neither runs.
s32 s_post_aa = 0;
u64 s_bloom_passes = 0, s_paa_passes = 0, s_pfx_reused = 0, s_pfx_builds = 0;
}

namespace {

// GL objects of one pass. A prog of 0 means not built yet, and w and h are the size tex was last
// defined for, so zeroes force an allocation. The last pass of a chain leaves tex and fbo at 0
// because it draws into the window; the down_ members are filled only for passes that read
// PFX_SRC_SOURCE_DOWN.
struct PassGl {
    GLuint prog;
    GLint u_rcp, u_size, u_org, u_uv_rect;
    GLint samplers[PFX_MAX_INPUTS];
    GLint uniforms[PFX_MAX_UNIFORMS];
    GLuint tex, fbo;
    s32 w, h;
    GLuint down_tex, down_fbo;
    s32 down_w, down_h;
};
struct SlotGl {
    PassGl passes[PFX_MAX_PASSES];
};
SlotGl s_slot_gl[PFX_SLOTS];

// One copy serves all slots, since each chain takes its own copy of the window before reading it.
GLuint s_post_copy_tex = 0;
s32 s_post_copy_w = 0, s_post_copy_h = 0;
GLuint s_mask_tex = 0, s_mask_fbo = 0;
s32 s_mask_w = 0, s_mask_h = 0;
// Set once s_mask_tex holds a complete mask for its current size; it lets later presents reuse
// that mask without reading the stencil again.
u8 s_mask_ok = 0;
GLuint s_mask_prog = 0, s_mask_map_prog = 0;
GLint s_mask_uUv = -1, s_mask_uV = -1, s_mmap_uUv = -1, s_mmap_uS = -1, s_mmap_uSrc = -1, s_mmap_uDst = -1;

struct ClassTex {
    GLuint tex, fbo;
    s32 w, h;
};
// Entry 0 holds the class of the whole source rectangle, entry 1 that of the centre part laid over
// it.
ClassTex s_smask[2] = {};

// What the present path noted about the surface it showed. The notes serve one postfx_present,
// which clears them, and the centre note counts only beside a valid source note.
u8 s_mask_src_valid = 0, s_mask_ctr_valid = 0;
GLuint s_mask_src_rb = 0, s_mask_ctr_rb = 0;
s32 s_mask_src_tw = 0, s_mask_src_th = 0, s_mask_ctr_tw = 0, s_mask_ctr_th = 0;
s32 s_mask_src[4] = {}, s_mask_ctr[4] = {};
// Left and right edge of the centre part as fractions of the picture's width.
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;

const char *const k_mask_fs =
    "#version 330\nin vec2 v_uv; out vec4 o; uniform float u_v;\nvoid main(){ o = vec4(u_v); }\n";
// Takes each mask pixel back to a surface texel, with rows flipped: u_dst is left edge, width and
// height of the target, u_src the texel edges. For a 640x480 target and texels 0,0 to 320,240, the
// pixel centre (0.5, 479.5) reads texel (0, 0) and (0.5, 0.5) reads (0, 239).
const char *const k_mask_map_fs = R"(#version 330
in vec2 v_uv; out vec4 o;
uniform sampler2D u_s;
uniform ivec4 u_src;
uniform vec4 u_dst;
void main() {
    vec2 f = gl_FragCoord.xy;
    int sx = u_src.x + int(floor((f.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));
    int sy = u_src.y + int(floor((u_dst.z - f.y) * float(u_src.w - u_src.y) / u_dst.z));
    o = vec4(texelFetch(u_s, ivec2(sx, sy), 0).r);
}
)";

// Creates the texture when its name is 0, then defines it: format -1 one channel, 1 RGBA
// half float, else RGBA8; clamp to edge; nearest or linear.
void pfx_tex_alloc(GLuint *tex, int w, int h, int format, int nearest) {
    // A resize redefines the texture under its old name, so framebuffers that have it attached
    // need no new attachment.
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    if (format == -1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 is defined, so the minifying filter must be one without mipmaps, or the texture
    // would be incomplete.
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Leaves the framebuffer bound for both reading and drawing, so callers that read the window must
// bind 0 again. With rb 0 the depth-stencil attachment is left as it is.
void attach(GLuint *fbo, GLuint tex, GLuint rb) {
    if (!*fbo) p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
}

// Leaves the vertex array bound; run_chain unbinds it after its last pass.
void draw_triangle() {
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Both programs or neither: callers may use the uniform locations only after this answered true.
// Once both exist the call costs two tests.
bool build_mask_programs() {
    if (s_mask_prog && s_mask_map_prog) return true;
    if (!s_mask_prog) s_mask_prog = build_program_ex(k_glsl_present_vs, k_mask_fs, 0);
    if (!s_mask_map_prog) s_mask_map_prog = build_program_ex(k_glsl_present_vs, k_mask_map_fs, 0);
    if (!s_mask_prog || !s_mask_map_prog) {
        // Both are built again at the next call; the one that did build goes now, or every
        // present would leave one program behind while the other keeps failing.
        for (GLuint *prog : {&s_mask_prog, &s_mask_map_prog}) {
            if (*prog && p_glDeleteProgram) p_glDeleteProgram(*prog);
            *prog = 0;
        }
        return false;
    }
    s_mask_uUv = p_glGetUniformLocation(s_mask_prog, "u_uv_rect");
    s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
    s_mmap_uUv = p_glGetUniformLocation(s_mask_map_prog, "u_uv_rect");
    s_mmap_uS = p_glGetUniformLocation(s_mask_map_prog, "u_s");
    s_mmap_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
    s_mmap_uDst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
    return true;
}

// The bloom class (stencil bit 1) of a surface rectangle as a one-channel texture.
void pfx_surf_mask(int r, GLuint rb, int w, int h, const s32 rect[4]) {
    ClassTex &c = s_smask[r];
    if (!c.fbo || c.w != w || c.h != h) {
        pfx_tex_alloc(&c.tex, w, h, -1, 1);
        attach(&c.fbo, c.tex, 0);
        c.w = w;
        c.h = h;
    }
    // The surface's depth-stencil is attached again at every refresh, not only when its name
    // changes: a surface freed and made again may get the same name from the driver, and this
    // framebuffer would go on reading the freed one's frozen stencil.
    p_glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    // The viewport limits both draws to the noted rectangle; the rest of the texture keeps old
    // values, which map_mask does not read.
    glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    p_glUseProgram(s_mask_prog);
    if (s_mask_uUv >= 0) p_glUniform4f(s_mask_uUv, 0.0f, 1.0f, 1.0f, 0.0f);
    // The first draw writes 0 over the rectangle and relies on the stencil test being off, which
    // postfx_present sees to. Without it, texels that have left the class would keep their 1.
    if (s_mask_uV >= 0) p_glUniform1f(s_mask_uV, 0.0f);
    draw_triangle();
    glEnable(GL_STENCIL_TEST);
    // Reference and mask are both 2, so only that bit counts: stencil 3 passes, 1 does not. The
    // keep operations leave the surface's own stencil unchanged for the renderer.
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    if (s_mask_uV >= 0) p_glUniform1f(s_mask_uV, 1.0f);
    draw_triangle();
    glDisable(GL_STENCIL_TEST);
}

// Draws one class texture into columns vx to vx + vw of the framebuffer bound by the caller. The
// viewport and u_dst must describe the same area, because the shader works from gl_FragCoord,
// which counts from the framebuffer's corner and not the viewport's.
void map_mask(int r, const s32 src[4], int vx, int vw, int h) {
    glViewport(vx, 0, vw, h);
    p_glUseProgram(s_mask_map_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_smask[r].tex);
    if (s_mmap_uS >= 0) p_glUniform1i(s_mmap_uS, 0);
    if (s_mmap_uSrc >= 0) p_glUniform4i(s_mmap_uSrc, src[0], src[1], src[2], src[3]);
    if (s_mmap_uDst >= 0)
        p_glUniform4f(s_mmap_uDst, static_cast<float>(vx), static_cast<float>(vw), static_cast<float>(h), 0.0f);
    if (s_mmap_uUv >= 0) p_glUniform4f(s_mmap_uUv, 0.0f, 1.0f, 1.0f, 0.0f);
    draw_triangle();
}

// The mask for this call: 1 usable, 0 not.
bool mask_decide(bool from_surfaces, int w, int h) {
    if (!build_mask_programs()) return false;
    if (s_mask_w != w || s_mask_h != h) {
        pfx_tex_alloc(&s_mask_tex, w, h, -1, 1);
        attach(&s_mask_fbo, s_mask_tex, 0);
        s_mask_w = w;
        s_mask_h = h;
        // The redefined texture has no defined content, so it may not be reused until a refresh
        // has filled it.
        s_mask_ok = 0;
    }
    // A refresh needs both the caller's request and a source note. Otherwise the mask of an
    // earlier present is used again, provided the size has not changed since.
    if (from_surfaces && s_mask_src_valid) {
        pfx_surf_mask(0, s_mask_src_rb, s_mask_src_tw, s_mask_src_th, s_mask_src);
        if (s_mask_ctr_valid) pfx_surf_mask(1, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th, s_mask_ctr);
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_mask_fbo);
        // The source covers the full width first, then the centre is drawn over its own columns;
        // the other order would erase the centre.
        map_mask(0, s_mask_src, 0, w, h);
        if (s_mask_ctr_valid) {
            // With offset 53, width 320 and wide width 426, the fractions are about 0.1244 and
            // 0.8756; at w 1280 the centre covers columns 159 to 1121.
            const int x0 = static_cast<int>(std::nearbyint(s_mask_ctr_x0 * w));
            const int x1 = static_cast<int>(std::nearbyint(s_mask_ctr_x1 * w));
            if (x1 > x0) map_mask(1, s_mask_ctr, x0, x1 - x0, h);
        }
        s_mask_ok = 1;
        return true;
    }
    return s_mask_ok != 0;
}

// A pass's fragment program: the common head, its samplers in input order, its text; false
// when memory for it cannot be had.
bool pass_source(const PfxPass &pass, std::string *src) {
    // The head declares the samplers, so a pass's text uses them by name without declaring them.
    // Running out of memory becomes an ordinary build failure here, so no exception leaves through
    // the C interface.
    try {
        src->reserve(pass.shader.size() + 64 * static_cast<size_t>(pass.input_count) + 512);
        *src = "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";
        for (int i = 0; i < pass.input_count; ++i) {
            *src += "uniform sampler2D ";
            *src += pass.inputs[i].sampler;
            *src += ";\n";
        }
        *src += pass.shader;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool build_pass(const PfxChain &chain, const PfxPass &pass, PassGl &g) {
    // Counts attempts, so failed builds are included.
    ++s_pfx_builds;
    std::string src;
    g.prog = pass_source(pass, &src) ? build_program_ex(k_glsl_present_vs, src.c_str(), 0) : 0;
    if (!g.prog) {
        std::printf("quillmere: post effect '%s' pass '%s' did not compile; effect off\n",
                    echo_value(chain.name).c_str(), echo_value(pass.name).c_str());
        std::fflush(stdout);
        return false;
    }
    g.u_rcp = p_glGetUniformLocation(g.prog, "u_rcp");
    g.u_size = p_glGetUniformLocation(g.prog, "u_size");
    g.u_org = p_glGetUniformLocation(g.prog, "u_org");
    g.u_uv_rect = p_glGetUniformLocation(g.prog, "u_uv_rect");
    // A name the linked program does not use gives -1, and the draw code skips such locations.
    for (int i = 0; i < pass.input_count; ++i) g.samplers[i] = p_glGetUniformLocation(g.prog, pass.inputs[i].sampler);
    for (int u = 0; u < pass.uniform_count; ++u) g.uniforms[u] = p_glGetUniformLocation(g.prog, pass.uniforms[u].name);
    return true;
}

void set_constant(GLint at, const PfxUniform &u, int slot) {
    if (at < 0) return;
    // The bloom slot takes these two from the live settings instead of the preset's values, so a
    // changed strength or threshold shows at the next draw without a rebuild.
    if (slot == PFX_SLOT_BLOOM && !std::strcmp(u.name, "u_strength")) return p_glUniform1f(at, s_bloom);
    if (slot == PFX_SLOT_BLOOM && !std::strcmp(u.name, "u_thr")) return p_glUniform1f(at, s_bloom_thr);
    switch (u.count) {
    case 1: p_glUniform1f(at, u.values[0]); break;
    case 2: p_glUniform2f(at, u.values[0], u.values[1]); break;
    case 3: p_glUniform3f(at, u.values[0], u.values[1], u.values[2]); break;
    default: p_glUniform4f(at, u.values[0], u.values[1], u.values[2], u.values[3]); break;
    }
}

// Runs one slot's chain; false when a pass did not build (the slot is then off).
bool run_chain(int slot, bool full_run, int x, int y, int w, int h) {
    // Each pass goes through the same steps: build if needed, decide size or reuse, fetch what it
    // reads from the window, then bind target, inputs and constants and draw. Intermediate passes
    // draw into their own textures and only the last one into the window, so later passes can
    // sample earlier results.
    const PfxChain &chain = *pfx_slot_chain(slot);
    SlotGl &sg = s_slot_gl[slot];
    bool copied = false;
    const int n = chain.pass_count;
    for (int p = 0; p < n; ++p) {
        const PfxPass &pass = chain.passes[p];
        PassGl &g = sg.passes[p];
        const bool last = p == n - 1;
        if (!g.prog && !build_pass(chain, pass, g)) {
            // The window still shows the unprocessed picture here, since only a last pass that did
            // build draws into it.
            pfx_slot_fail(slot);
            return false;
        }
        // Truncated, but at least 1 so that no texture is empty: scale 0.25 of 1279 gives 319.
        const int wp = last ? w : std::max(1, static_cast<int>(pass.scale * static_cast<float>(w)));
        const int hp = last ? h : std::max(1, static_cast<int>(pass.scale * static_cast<float>(h)));
        // On a run that is not full, a pass marked generated keeps its earlier result, and later
        // passes sample that. It must already have a target of the right size, so the first run
        // and a resize draw it anyway.
        if (!last && !full_run && pass.generated && g.fbo && g.w == wp && g.h == hp) {
            ++s_pfx_reused;
            continue;
        }
        if (!last && (g.w != wp || g.h != hp)) {
            pfx_tex_alloc(&g.tex, wp, hp, pass.format == 1 ? 1 : 0, pass.filter == 1);
            attach(&g.fbo, g.tex, 0);
            g.w = wp;
            g.h = hp;
        }
        for (int i = 0; i < pass.input_count; ++i) {
            const s32 src = pass.inputs[i].source;
            // The window does not change until the last pass draws, so one copy per run is enough
            // for all passes. It is needed because the last pass cannot sample the framebuffer it
            // draws into.
            if (src == PFX_SRC_SOURCE && !copied) {
                copied = true;
                if (s_post_copy_w != w || s_post_copy_h != h) {
                    pfx_tex_alloc(&s_post_copy_tex, w, h, 0, 0);
                    s_post_copy_w = w;
                    s_post_copy_h = h;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
            } else if (src == PFX_SRC_SOURCE_DOWN) {
                // The reduced copy belongs to the pass, because its size follows the pass's own
                // scale.
                if (g.down_w != wp || g.down_h != hp) {
                    pfx_tex_alloc(&g.down_tex, wp, hp, 0, 0);
                    attach(&g.down_fbo, g.down_tex, 0);
                    g.down_w = wp;
                    g.down_h = hp;
                }
                // Allocating leaves down_fbo bound for reading as well, so the window has to be
                // bound again before the blit.
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
                p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, wp, hp, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
        }
        // Bound only after the inputs are fetched, because those steps move the framebuffer
        // bindings.
        if (last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(x, y, w, h);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
            glViewport(0, 0, wp, hp);
        }
        p_glUseProgram(g.prog);
        for (int i = 0; i < pass.input_count; ++i) {
            const s32 src = pass.inputs[i].source;
            // A source that is none of the three special values is the index of a pass in this
            // chain, whose texture is read.
            const GLuint tex = src == PFX_SRC_SOURCE        ? s_post_copy_tex
                               : src == PFX_SRC_MASK        ? s_mask_tex
                               : src == PFX_SRC_SOURCE_DOWN ? g.down_tex
                                                            : sg.passes[src].tex;
            p_glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, tex);
            if (g.samplers[i] >= 0) p_glUniform1i(g.samplers[i], i);
        }
        p_glActiveTexture(GL_TEXTURE0);
        if (g.u_rcp >= 0) p_glUniform2f(g.u_rcp, 1.0f / static_cast<float>(wp), 1.0f / static_cast<float>(hp));
        if (g.u_size >= 0) p_glUniform2f(g.u_size, static_cast<float>(wp), static_cast<float>(hp));
        // gl_FragCoord counts from the window's corner in the last pass, so the shader gets the
        // picture's origin to subtract; in a pass's own texture the origin is 0.
        if (g.u_org >= 0) p_glUniform2i(g.u_org, last ? x : 0, last ? y : 0);
        for (int u = 0; u < pass.uniform_count; ++u) set_constant(g.uniforms[u], pass.uniforms[u], slot);
        if (pass.blend) {
            glEnable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Screen blending: the result is src + dst * (1 - src), so 0.5 over 0.5 gives 0.75 and
            // values up to 1 cannot exceed 1. The window's alpha is kept.
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (g.u_uv_rect >= 0) p_glUniform4f(g.u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
        draw_triangle();
        if (pass.blend) glDisable(GL_BLEND);
    }
    // Unit 0 comes last so that it is left as the active one.
    for (GLenum unit : {GL_TEXTURE3, GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        p_glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    if (slot == PFX_SLOT_BLOOM) ++s_bloom_passes;
    if (slot == PFX_SLOT_FXAA || slot == PFX_SLOT_FXAA_HQ) ++s_paa_passes;
    return true;
}

// Whether the settings ask for a slot. postfx_wanted tests the same conditions joined together, so
// a change here must be made there too.
bool slot_active(int s) {
    switch (s) {
    case PFX_SLOT_BLOOM: return s_bloom > 0.0f;
    case PFX_SLOT_USER: return pfx_user_path()[0] != '\0';
    case PFX_SLOT_FXAA: return s_post_aa == 1;
    default: return s_post_aa == 2;
    }
}

void delete_tex(GLuint *t) {
    // Without a context the object is already gone, and only the name is cleared.
    if (*t && s_ctx) glDeleteTextures(1, t);
    *t = 0;
}
void delete_fbo(GLuint *f) {
    if (*f && s_ctx) p_glDeleteFramebuffers(1, f);
    *f = 0;
}

// The surface texel rectangle of a native rectangle (rounded to nearest, ties to even).
void texel_rect(GLuint texture, float tex_w, float tex_h, int x, int y, int w, int h, s32 *tw, s32 *th, s32 out[4]) {
    GLint rw = 0, rh = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &rw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &rh);
    glBindTexture(GL_TEXTURE_2D, 0);
    *tw = rw;
    *th = rh;
    // Each edge is rounded by itself, not the width, so neighbouring rectangles meet without gap
    // or overlap. Native x 160 in a texture 1024 native pixels wide and 4096 texels wide becomes
    // 640. out[2] and out[3] are exclusive ends.
    out[0] = static_cast<s32>(std::nearbyint(x * rw / tex_w));
    out[1] = static_cast<s32>(std::nearbyint(y * rh / tex_h));
    out[2] = static_cast<s32>(std::nearbyint((x + w) * rw / tex_w));
    out[3] = static_cast<s32>(std::nearbyint((y + h) * rh / tex_h));
}

// The depth-stencil renderbuffer behind a framebuffer the present showed: the full-VRAM
// surface, a window tile or a native-wide surface; 0 when it is none of them.
GLuint surface_renderbuffer(GLuint framebuffer) {
    if (framebuffer == s_hr_fbo) return s_hr_rb;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].fbo == framebuffer) return s_hiw_t[i].rb;
    const int slot = wide_slot_of(framebuffer);
    return slot >= 0 ? glw::s_wide_rb[slot] : 0;
}

}  // namespace

extern "C" {

int postfx_wanted(void) { return s_bloom > 0.0f || pfx_user_path()[0] || s_post_aa == 1 || s_post_aa == 2; }

// Runs the active chains in slot order over the picture already in the window, each starting from
// what the one before left there. The enable flags and viewport are saved and put back; the
// framebuffer binding ends at the window and the active unit at 0.
int postfx_present(int mask_from_surfaces, int full_run, int x, int y, int w, int h) {
    if (!s_ctx) {
        s_mask_src_valid = 0;
        return 0;
    }
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    // Cuts the rectangle to the window, since copies and blits from outside it give undefined
    // pixels: x -10 with w 650 becomes x 0 with w 640.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, win_w - x);
    h = std::min(h, win_h - y);
    if (w < 8 || h < 8) {
        // The note is used up even when nothing is drawn, so it cannot be taken for a later
        // picture's.
        s_mask_src_valid = 0;
        return 0;
    }
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    // Decided at most once per call, by the first chain that uses the mask, and shared by the
    // later ones; no stencil is read when no chain asks for it.
    int mask_state = -1;  // -1 undecided, 0 unusable, 1 usable
    for (int s = 0; s < PFX_SLOTS; ++s) {
        // The tests run from left to right, so a chain is loaded only when it is about to run. A
        // run that is not full stops at PFX_SLOT_USER.
        if (!slot_active(s) || (!full_run && s > PFX_SLOT_USER) || !pfx_stage_load(s)) continue;
        if (pfx_slot_chain(s)->uses_mask) {
            if (mask_state < 0) mask_state = mask_decide(mask_from_surfaces != 0, w, h) ? 1 : 0;
            // The chain is skipped for this present only; the slot stays on and asks again next
            // time.
            if (mask_state == 0) continue;
        }
        run_chain(s, full_run != 0, x, y, w, h);
    }
    s_mask_src_valid = 0;
    s_mask_ctr_valid = 0;
    if (blend) glEnable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (stencil) glEnable(GL_STENCIL_TEST);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
    return 0;
}

// Must be called before postfx_present, and before postfx_note_center, whose note it clears. When
// the class is off or the framebuffer has no known depth-stencil, no note is left and an earlier
// mask may serve instead.
void postfx_note_source(GLuint framebuffer, GLuint texture, float tex_w, float tex_h, int x, int y, int w, int h) {
    s_mask_src_valid = 0;
    s_mask_ctr_valid = 0;
    if (tex_w <= 0.0f || tex_h <= 0.0f || !texture || !framebuffer || !s_bcls_on) return;
    s_mask_src_rb = surface_renderbuffer(framebuffer);
    if (!s_mask_src_rb) return;
    texel_rect(texture, tex_w, tex_h, x, y, w, h, &s_mask_src_tw, &s_mask_src_th, s_mask_src);
    s_mask_src_valid = 1;
}

void postfx_note_center(GLuint framebuffer, GLuint texture, float tex_w, float tex_h, int x, int y, int w, int h,
                        int offset, int wide_width) {
    s_mask_ctr_valid = 0;
    if (!wide_width || !texture || !framebuffer || !s_bcls_on) return;
    s_mask_ctr_rb = surface_renderbuffer(framebuffer);
    if (!s_mask_ctr_rb) return;
    texel_rect(texture, tex_w, tex_h, x, y, w, h, &s_mask_ctr_tw, &s_mask_ctr_th, s_mask_ctr);
    // Kept as fractions because the window size is not known until mask_decide scales them.
    s_mask_ctr_x0 = static_cast<float>(offset) / static_cast<float>(wide_width);
    s_mask_ctr_x1 = static_cast<float>(w + offset) / static_cast<float>(wide_width);
    s_mask_ctr_valid = 1;
}

void postfx_slot_release(int slot) {
    if (slot < 0 || slot >= PFX_SLOTS) return;
    for (PassGl &g : s_slot_gl[slot].passes) {
        if (g.prog && s_ctx && p_glDeleteProgram) p_glDeleteProgram(g.prog);
        delete_fbo(&g.fbo);
        delete_tex(&g.tex);
        delete_fbo(&g.down_fbo);
        delete_tex(&g.down_tex);
        // Clearing the sizes along with the names makes the next run build and allocate everything
        // again.
        g = PassGl{};
    }
}

// Deletes nothing: the names died with their context, and in a new one the same numbers could
// belong to other objects. The sizes must go to 0 too, because allocation is triggered by a size
// difference and would otherwise be skipped for a texture named 0.
void postfx_forget_objects(void) {
    for (SlotGl &sg : s_slot_gl) sg = SlotGl{};
    pfx_slots_reset();
    s_post_copy_tex = 0;
    s_post_copy_w = s_post_copy_h = 0;
    s_mask_tex = s_mask_fbo = 0;
    s_mask_w = s_mask_h = 0;
    s_mask_ok = 0;
    s_mask_prog = s_mask_map_prog = 0;
    for (ClassTex &c : s_smask) c = ClassTex{};
    s_mask_src_valid = s_mask_ctr_valid = 0;
}

void gl_renderer_set_bloom(float strength) {
    gl_rth_acquire("set_bloom");
    const char *env = platform_env_get("PSX_BLOOM");
    // A non-empty environment value replaces the caller's strength at every call. The result is
    // then limited, so 3.5 becomes 2 and a NaN becomes 0.
    if (env && env[0]) strength = num_saturate<float>(env, kNumDecLeading, 0.0f);
    s_bloom = std::isnan(strength) ? 0.0f : std::fmin(std::fmax(strength, 0.0f), 2.0f);
    pfx_apply_mask_need();
}

float gl_renderer_get_bloom(void) { return s_bloom; }

int gl_renderer_bloom_debug(float strength, float threshold, int, BloomDebugStats *out) {
    gl_rth_acquire("bloom_debug");
    // A strength outside 0 to 2 or a threshold of 0 or less leaves that setting alone, so passing
    // -1 and 0 only reads the statistics.
    if (strength >= 0.0f && strength <= 2.0f) {
        s_bloom = strength;
        pfx_apply_mask_need();
    }
    if (threshold > 0.0f) s_bloom_thr = threshold;
    if (out) *out = BloomDebugStats{s_bloom, s_bloom_thr, s_bloom_passes, 0, 0.0, 0, 0.0, s_pfx_reused};
    return 0;
}

int gl_renderer_set_post_aa(int mode) {
    gl_rth_acquire("post_aa");
    // 3 and above become 0. A negative mode is stored as it is, but matches no slot and so has the
    // effect of 0.
    s_post_aa = mode < 3 ? mode : 0;
    pfx_apply_mask_need();
    return 1;
}

int gl_renderer_post_aa(void) {
    gl_rth_acquire("post_aa");
    return s_post_aa;
}

u64 gl_renderer_post_aa_passes(void) {
    gl_rth_acquire("post_aa_stats");
    return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }
}
