// The renderer's core programs: building, their names and uniform locations, and the vertex
// layouts the drawing code fills.
#pragma once
#include <cstddef>

#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

// Untextured vertex, 24 bytes: position in native VRAM pixels (fractional when precise) and
// colour, whose alpha is the geometry program's packed code.
struct GeoVertex {
    float pos[2];
    float col[4];
};
static_assert(sizeof(GeoVertex) == 24);

// Textured vertex, 108 bytes; the textured program's attributes 0-13 in order.
struct TexturedVertex {
    float pos[2];        // native VRAM pixels
    float uv[2];         // texels of the page, unwrapped
    float col[4];        // modulation; alpha carries the PGXP code
    float tpage[2];      // page origin in VRAM pixels
    float clut[2];       // palette origin in VRAM pixels
    float depth;         // 0 4-bit, 1 8-bit, 2 15-bit
    float raw;           // 1: no colour modulation
    float limits[4];     // inclusive sampling bounds umin, vmin, umax, vmax
    float semi;          // 0 none, 1-4 the PS1 modes 0-3, +8 when dither-eligible
    float q;             // perspective weight; 0 affine
    float twin;          // texture window, GP0(E2h) bits 0-19
    float hd_source[4];  // HD source: page origin x, y and native extent w, h
    float hd_mode;       // HD replacement mode (0 none)
    float filter;        // filter mode 0-3, +16 for level-of-detail sampling
};
static_assert(sizeof(TexturedVertex) == 108);

// Compiles and links a program; dual binds "frag" and "blend_factor" to colour 0 indices 0
// and 1 (dual-source blending) before linking. 0 on failure, after printing the driver's log.
GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual);
// The same with a fragment source given as a version-and-defines head followed by the body of
// one of the sources here (its own "#version" line left out, see glsl_body): the driver joins
// the parts, so building a variant allocates nothing.
GLuint build_program_variant(const char *vertex_source, const char *fragment_head, const char *fragment_body,
                             int dual);
// A source of this layer without its leading "#version 330" line.
const char *glsl_body(const char *source);

// Programs built by context creation (0 until then), except the full present program and the
// textured variants other than the simple one, which are built at their first use (below).
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog;
// The textured program without the costly samplers (stable, edge-directed, level of detail,
// HD replacement): batches that use none of them draw with it, which software rasterisers
// such as llvmpipe run several times faster.
extern GLuint s_tex_plain_prog;
// The plain variant without its bilinear and perspective paths, for batches that sample only
// nearest texels with neither perspective texels nor perspective colour.
extern GLuint s_tex_nearest_prog;
// The nearest variant without dithering, texture windows, bank textures and every pass but the
// opaque one, for opaque batches drawn without the mask check or bloom classes that use none
// of them.
extern GLuint s_tex_simple_prog;
extern GLuint s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
// The blit programs over raw VRAM words (the CPU's uploads), onto the full-VRAM surface and
// onto a window tile.
extern GLuint s_upload_prog, s_upload_hi_prog;
// Lean variants of the present program, one per sampling mode (u_sharp 0 to 3), without
// chroma smoothing, scanlines and gamma; each built at its first use (0 until then, and where
// it could not be built).
extern GLuint s_present_lean_prog[4];

// Uniform locations, looked up once per context; -1 where the driver has none.
struct GlPresentUniforms {
    GLint tex, uv_rect, tex_size, sharp_scale, sharp, gamma, chroma;
    GLint scanline, scanline_strength, scanline_lines, scanline_scale;
};
struct GlBlendUniforms {
    GLint scanline, scanline_strength, scanline_lines, scanline_scale;
    GLint prev, curr, alpha, uv_rect, blend_mode, gamma;
};
struct GlGeometryUniforms {
    GLint bcls, badd, shift, xoff, xhalf, xscale, xcenter, zbias;
};
struct GlTexturedUniforms {
    GLint vram, palette, semipass, semimode, maskset, aniso, hd_texture, bcls;
    GLint shift, xoff, xhalf, xscale, xcenter, zbias;
};
// The blit program has no u_xoff and u_xhalf (they stay -1).
struct GlBlitUniforms {
    GLint src, stp_pass, maskset, src_div, src_off, shift, xoff, xhalf;
};
struct GlPackUniforms {
    GLint hr, scale;
};
struct GlStencilUniforms {
    GLint src, off;
};
extern GlPresentUniforms s_present_u;
extern GlPresentUniforms s_present_lean_u[4];
extern GlBlendUniforms s_interp_u;
extern GlGeometryUniforms s_geo_u;
extern GlTexturedUniforms s_tex_u, s_tex_plain_u, s_tex_nearest_u, s_tex_simple_u;
extern GlBlitUniforms s_blit_u, s_blit_hi_u, s_upload_u, s_upload_hi_u;
extern GlPackUniforms s_pack_u;
extern GlStencilUniforms s_stencil_u;

// Vertex arrays and their buffers. The present and empty arrays have no attributes.
extern GLuint s_present_vao, s_empty_vao;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo;

// The textured program's variants by number: the full program, the plain, the nearest and the
// simple one, each lighter than the one before.
enum : int {
    TEX_VARIANT_FULL = 0,
    TEX_VARIANT_PLAIN = 1,
    TEX_VARIANT_NEAREST = 2,
    TEX_VARIANT_SIMPLE = 3,
    TEX_VARIANTS = 4
};
struct GlTexturedProgram {
    GLuint program;
    const GlTexturedUniforms *u;
};
// The built textured programs, full first; answers how many (0 before context creation).
int gl_textured_programs(GlTexturedProgram out[TEX_VARIANTS]);
// A textured variant (TEX_VARIANT_*), built now when this is its first use in the context,
// with its uniform locations and the placement the drawing programs hold (the settings'
// uniforms are the caller's); 0 without a context or where it does not build (it is not
// tried again in the context).
GLuint gl_textured_program_build(int variant);

// Looks up the uniforms of the present and blend programs.
void gl_programs_lookup_present(void);
// Puts in use the present program that draws a sampling mode (u_sharp 0 to 3) with or without
// the extras (chroma smoothing, scanlines, a gamma other than 1) and returns its uniforms: the
// lean variant of the mode without extras, else the full program (also when the variant does
// not build; the lean variant when the full one does not), each built at its first use. Its
// pixels are the full program's for the same uniform values.
const GlPresentUniforms *gl_present_program_use(int sharp, int extras);
// Looks up the uniforms of the drawing and VRAM programs.
void gl_programs_lookup_drawing(void);
// Creates the geometry, textured and blit arrays with their layouts, and the empty array.
void gl_programs_create_vertex_arrays(void);
// Forgets every program, array and location (their objects end with the context).
void gl_programs_forget(void);
}
