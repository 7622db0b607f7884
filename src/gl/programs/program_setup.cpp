// Program names, uniform locations and vertex arrays of the core programs.
#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include "gl/programs/gl_programs.h"
#include "gl/programs/gl_shaders.h"

extern "C" {
// Keeps the GL names and uniform locations of the core programs, builds the present and textured
// programs at first use, and describes the vertex layouts. The building functions store the
// program in a shared global, record a failure so the next call does not compile again, and
// refresh the matching location struct. Present programs are built only while s_present_vao is
// non-zero, textured ones only once s_geo_prog exists, because their placement uniforms are copied
// from it. gl_programs_forget resets names and failure flags, so that a new context starts over.
GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_tex_plain_prog = 0;
GLuint s_tex_nearest_prog = 0, s_tex_simple_prog = 0;
GLuint s_blit_prog = 0, s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
GLuint s_upload_prog = 0, s_upload_hi_prog = 0;
GLuint s_present_lean_prog[4] = {};

// GL ignores a uniform set at location -1, so a setter that runs before the lookup changes
// nothing, whereas 0 could be a real uniform.
GlPresentUniforms s_present_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// These start as zeros instead of -1; gl_present_program_use fills an entry right after building
// its program, before it returns the entry's address.
GlPresentUniforms s_present_lean_u[4] = {};
GlBlendUniforms s_interp_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GlGeometryUniforms s_geo_u = {-1, -1, -1, -1, -1, -1, -1, -1};
GlTexturedUniforms s_tex_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GlTexturedUniforms s_tex_plain_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GlTexturedUniforms s_tex_nearest_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GlTexturedUniforms s_tex_simple_u = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
GlBlitUniforms s_blit_u = {-1, -1, -1, -1, -1, -1, -1, -1};
GlBlitUniforms s_blit_hi_u = {-1, -1, -1, -1, -1, -1, -1, -1};
GlBlitUniforms s_upload_u = {-1, -1, -1, -1, -1, -1, -1, -1};
GlBlitUniforms s_upload_hi_u = {-1, -1, -1, -1, -1, -1, -1, -1};
GlPackUniforms s_pack_u = {-1, -1};
GlStencilUniforms s_stencil_u = {-1, -1};

GLuint s_present_vao = 0, s_empty_vao = 0;
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0;
}

namespace {

// Program 0 is answered with -1 without asking GL, which would raise an error for it. The lookups
// can therefore run over programs that were not built, and they reset the old locations as they
// go.
GLint at(GLuint program, const char *name) { return program ? p_glGetUniformLocation(program, name) : -1; }

// The 1x programs are not asked for u_xoff and u_xhalf: with hi false both become -1, so setting
// them has no effect.
void lookup_blit(GLuint p, GlBlitUniforms &u, bool hi) {
    u.src = at(p, "u_src");
    u.stp_pass = at(p, "u_stp_pass");
    u.maskset = at(p, "u_maskset");
    u.src_div = at(p, "u_src_div");
    u.src_off = at(p, "u_src_off");
    u.shift = at(p, "u_shift");
    u.xoff = hi ? at(p, "u_xoff") : -1;
    u.xhalf = hi ? at(p, "u_xhalf") : -1;
}

// The values are positional, so their order has to follow the fields of GlPresentUniforms. Lean
// programs do not use the chroma, scanline and gamma uniforms; where the linker drops them the
// location is -1 and the caller can set them regardless.
GlPresentUniforms present_uniforms(GLuint p) {
    return GlPresentUniforms{at(p, "u_tex"),      at(p, "u_uv_rect"),        at(p, "u_tex_size"),
                             at(p, "u_sharp_scale"), at(p, "u_sharp"),       at(p, "u_gamma"),
                             at(p, "u_chroma"),   at(p, "u_scanline"),       at(p, "u_scanline_strength"),
                             at(p, "u_scanline_lines"), at(p, "u_scanline_scale")};
}

// A present or textured program that would not build is not tried again in this context.
bool s_present_lean_failed[4] = {};
// Stays set until gl_programs_forget; without it a driver that rejects the full program would be
// made to compile it again at each present that needs it.
bool s_present_full_failed = false;
bool s_tex_failed[TEX_VARIANTS] = {};

// Indexed by variant, in the same order as kTexturedUniforms and kTexturedHeads. Reordering one
// table alone would pair a program with the wrong defines or locations.
GLuint *const kTexturedPrograms[TEX_VARIANTS] = {&s_tex_prog, &s_tex_plain_prog, &s_tex_nearest_prog,
                                                 &s_tex_simple_prog};
GlTexturedUniforms *const kTexturedUniforms[TEX_VARIANTS] = {&s_tex_u, &s_tex_plain_u, &s_tex_nearest_u,
                                                             &s_tex_simple_u};
// Each variant leaves out what the one before it has.
const char *const kTexturedHeads[TEX_VARIANTS] = {
    "#version 330\n",
    "#version 330\n#define TEX_PLAIN 1\n",
    "#version 330\n#define TEX_PLAIN 1\n#define TEX_NEAREST 1\n",
    "#version 330\n#define TEX_PLAIN 1\n#define TEX_NEAREST 1\n#define TEX_SIMPLE 1\n"};

// Assigns the whole struct, so program 0 leaves -1 in each field and no location of an earlier
// program survives. The order is that of the fields of GlTexturedUniforms.
void lookup_textured(GLuint t, GlTexturedUniforms &u) {
    u = {at(t, "u_vram"),    at(t, "u_palette"), at(t, "u_semipass"),  at(t, "u_semimode"), at(t, "u_maskset"),
         at(t, "u_aniso"),   at(t, "u_hd_texture"), at(t, "u_bcls"),   at(t, "u_shift"),    at(t, "u_xoff"),
         at(t, "u_xhalf"),   at(t, "u_xscale"),  at(t, "u_xcenter"),   at(t, "u_zbias")};
}

// Records the buffer bound to GL_ARRAY_BUFFER in the bound vertex array, so make_array has to come
// first. The offset travels as a pointer but is a byte offset into that buffer. Values reach the
// shader as floats without normalisation, even those that the shader rounds back to integers.
void attribute(GLuint index, int components, size_t stride, size_t offset) {
    p_glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(stride),
                            reinterpret_cast<const void *>(offset));
    p_glEnableVertexAttribArray(index);
}

// Leaves the new array and buffer bound on purpose: the attribute calls that follow act on them.
void make_array(GLuint *vao, GLuint *vbo) {
    p_glGenVertexArrays(1, vao);
    p_glGenBuffers(1, vbo);
    p_glBindVertexArray(*vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, *vbo);
}

}  // namespace

extern "C" {

// Reads the two program globals as they are at the call, so it belongs after any build that sets
// them; a program still 0 gets -1 throughout.
void gl_programs_lookup_present(void) {
    s_present_u = present_uniforms(s_present_prog);
    const GLuint b = s_interp_prog;
    s_interp_u = {at(b, "u_scanline"), at(b, "u_scanline_strength"), at(b, "u_scanline_lines"),
                  at(b, "u_scanline_scale"), at(b, "u_prev"), at(b, "u_curr"), at(b, "u_alpha"),
                  at(b, "u_uv_rect"), at(b, "u_blend_mode"), at(b, "u_gamma")};
}

// Makes the present program for this mode current and returns its locations, which the caller then
// uses to set the uniforms. Without extras, modes 0 to 3 take their lean program, so sharp 2 gives
// the bicubic one; extras or another mode take the full program, which reads the mode from
// u_sharp. If neither can be built, program 0 becomes current. The pointer refers to static
// storage and is not to be freed.
const GlPresentUniforms *gl_present_program_use(int sharp, int extras) {
    if (!extras && sharp >= 0 && sharp < 4 && s_present_vao) {
        // Built at its first use: a run that never presents (headless) keeps none of them.
        if (!s_present_lean_prog[sharp] && !s_present_lean_failed[sharp]) {
            // The longest head, with a single-digit mode, is 62 characters and the terminator, so
            // 80 bytes hold it.
            char head[80];
            std::snprintf(head, sizeof head, "#version 330\n#define PRESENT_SHARP %d\n#define PRESENT_EXTRAS 0\n",
                          sharp);
            // The head goes before the shared body because #version must come first and the
            // defines must precede the #ifndef defaults in the source.
            s_present_lean_prog[sharp] =
                build_program_variant(k_glsl_present_vs, head, glsl_body(k_glsl_present_fs), 0);
            s_present_lean_failed[sharp] = s_present_lean_prog[sharp] == 0;
            s_present_lean_u[sharp] = present_uniforms(s_present_lean_prog[sharp]);
        }
        // A lean program that failed falls through to the full one, which gives the same picture
        // once its uniforms are set to the same mode with the extras off.
        if (s_present_lean_prog[sharp]) {
            p_glUseProgram(s_present_lean_prog[sharp]);
            return &s_present_lean_u[sharp];
        }
    }
    // The full program too is built at its first use (the extras, or a lean variant that would
    // not build); where it cannot be built, the lean variant of the mode draws without extras.
    if (!s_present_prog && !s_present_full_failed && s_present_vao) {
        s_present_prog = build_program_ex(k_glsl_present_vs, k_glsl_present_fs, 0);
        s_present_full_failed = s_present_prog == 0;
        s_present_u = present_uniforms(s_present_prog);
    }
    // Recurses once at most: the inner call has extras 0, which makes this condition false.
    if (!s_present_prog && extras && sharp >= 0 && sharp < 4) return gl_present_program_use(sharp, 0);
    p_glUseProgram(s_present_prog);
    return &s_present_u;
}

// Returns the program of a variant, building it when needed, or 0 for a variant out of range, a
// missing geometry program or a failed build. The program current before the call is current again
// afterwards.
GLuint gl_textured_program_build(int variant) {
    if (variant < 0 || variant >= TEX_VARIANTS || !s_geo_prog) return 0;
    // A reference into the table, so the assignment below updates the shared global itself.
    GLuint &program = *kTexturedPrograms[variant];
    if (program || s_tex_failed[variant]) return program;
    program = build_program_variant(k_glsl_textured_vs, kTexturedHeads[variant], glsl_body(k_glsl_textured_fs), 1);
    s_tex_failed[variant] = program == 0;
    lookup_textured(program, *kTexturedUniforms[variant]);
    if (!program) return 0;
    // Every drawing program holds the same placement; the geometry program's is the current one.
    GLint previous = 0;
    // glUniform1f writes to the current program, so the new one has to be made current for the
    // copy; the caller's choice is saved here and put back at the end.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    p_glUseProgram(program);
    // Uniforms of a freshly linked program are zero. Without this copy u_xhalf would stay 0, and
    // place() divides by it, until the placement was next set.
    for (const char *name : {"u_shift", "u_xoff", "u_xhalf", "u_xscale", "u_xcenter"}) {
        const GLint from = p_glGetUniformLocation(s_geo_prog, name), to = p_glGetUniformLocation(program, name);
        // A uniform the linker dropped has no location, and reading a value at -1 would raise a GL
        // error.
        if (from < 0 || to < 0) continue;
        GLfloat value = 0.0f;
        p_glGetUniformfv(s_geo_prog, from, &value);
        p_glUniform1f(to, value);
    }
    p_glUseProgram(static_cast<GLuint>(previous));
    return program;
}

// Packs the built programs at the front of out and returns their number, so an index in out is not
// a variant number: with only variants 0 and 2 built, they land in out[0] and out[1]. The caller
// provides room for TEX_VARIANTS entries.
int gl_textured_programs(GlTexturedProgram out[TEX_VARIANTS]) {
    const GlTexturedProgram all[TEX_VARIANTS] = {{s_tex_prog, &s_tex_u},
                                                 {s_tex_plain_prog, &s_tex_plain_u},
                                                 {s_tex_nearest_prog, &s_tex_nearest_u},
                                                 {s_tex_simple_prog, &s_tex_simple_u}};
    int n = 0;
    for (const GlTexturedProgram &p : all)
        if (p.program) out[n++] = p;
    return n;
}

// Looks up the drawing programs after they are built. Textured variants not built yet get -1 here
// and their real locations in gl_textured_program_build.
void gl_programs_lookup_drawing(void) {
    const GLuint g = s_geo_prog;
    s_geo_u = {at(g, "u_bcls"),   at(g, "u_badd"),   at(g, "u_shift"),   at(g, "u_xoff"),
               at(g, "u_xhalf"), at(g, "u_xscale"), at(g, "u_xcenter"), at(g, "u_zbias")};
    for (int i = 0; i < TEX_VARIANTS; ++i) lookup_textured(*kTexturedPrograms[i], *kTexturedUniforms[i]);
    lookup_blit(s_blit_prog, s_blit_u, false);
    lookup_blit(s_blit_hi_prog, s_blit_hi_u, true);
    lookup_blit(s_upload_prog, s_upload_u, false);
    lookup_blit(s_upload_hi_prog, s_upload_hi_u, true);
    s_pack_u = {at(s_pack_prog, "u_hr"), at(s_pack_prog, "u_scale")};
    s_stencil_u = {at(s_stencil_prog, "u_src"), at(s_stencil_prog, "u_off")};
}

// Creates the arrays and buffers in the current context; calling it again would overwrite the old
// names without deleting them. The attribute indices must equal the layout locations in the vertex
// shaders.
void gl_programs_create_vertex_arrays(void) {
    make_array(&s_geo_vao, &s_geo_vbo);
    attribute(0, 2, sizeof(GeoVertex), offsetof(GeoVertex, pos));
    attribute(1, 4, sizeof(GeoVertex), offsetof(GeoVertex, col));

    make_array(&s_tex_vao, &s_tex_vbo);
    // The stride is the whole struct, and offsetof keeps the offsets right if fields move, but a
    // field has to remain made of floats with at least the component count given here.
    const size_t st = sizeof(TexturedVertex);
    attribute(0, 2, st, offsetof(TexturedVertex, pos));
    attribute(1, 2, st, offsetof(TexturedVertex, uv));
    attribute(2, 4, st, offsetof(TexturedVertex, col));
    attribute(3, 2, st, offsetof(TexturedVertex, tpage));
    attribute(4, 2, st, offsetof(TexturedVertex, clut));
    attribute(5, 1, st, offsetof(TexturedVertex, depth));
    attribute(6, 1, st, offsetof(TexturedVertex, raw));
    attribute(7, 4, st, offsetof(TexturedVertex, limits));
    attribute(8, 1, st, offsetof(TexturedVertex, semi));
    attribute(9, 1, st, offsetof(TexturedVertex, q));
    attribute(10, 1, st, offsetof(TexturedVertex, twin));
    attribute(11, 4, st, offsetof(TexturedVertex, hd_source));
    attribute(12, 1, st, offsetof(TexturedVertex, hd_mode));
    attribute(13, 1, st, offsetof(TexturedVertex, filter));

    make_array(&s_blit_vao, &s_blit_vbo);
    // Two tightly packed floats a vertex, so the stride is 8 bytes with 4-byte floats.
    attribute(0, 2, 2 * sizeof(float), 0);

    // A core profile refuses to draw with no vertex array bound, even when the shader makes its
    // positions from gl_VertexID alone; this array has no attributes for such draws.
    p_glGenVertexArrays(1, &s_empty_vao);
    // The arrays keep the buffers recorded by their attributes, so clearing both bindings loses
    // nothing and keeps later attribute calls from altering the last array.
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Drops the names without deleting the GL objects, which suits a context that is already gone; in
// a live one they would leak. Clearing the failure flags lets the next context try each build
// again. The location structs keep their old values until the next lookup or build.
void gl_programs_forget(void) {
    s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_tex_plain_prog = s_tex_nearest_prog = 0;
    s_tex_simple_prog = 0;
    for (GLuint &p : s_present_lean_prog) p = 0;
    for (bool &f : s_present_lean_failed) f = false;
    for (bool &f : s_tex_failed) f = false;
    s_present_full_failed = false;
    s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
    s_upload_prog = s_upload_hi_prog = 0;
    s_present_vao = s_empty_vao = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = 0;
}
}
