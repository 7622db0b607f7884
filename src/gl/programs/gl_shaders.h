// GLSL sources of the renderer's core programs (all "#version 330").
#pragma once

extern "C" {
// One triangle covering the viewport, positions from the vertex index; no attributes.
extern const char *const k_glsl_full_viewport_vs;
// The same triangle with v_uv spanning u_uv_rect, its first corner at the top left.
extern const char *const k_glsl_present_vs;
extern const char *const k_glsl_present_fs;
// Temporal blend of two frames (drawn with the present vertex program).
extern const char *const k_glsl_blend_fs;
// Untextured primitives (24-byte geometry vertices).
extern const char *const k_glsl_geometry_vs;
extern const char *const k_glsl_geometry_fs;
// Textured primitives (108-byte textured vertices), dual-source output.
extern const char *const k_glsl_textured_vs;
extern const char *const k_glsl_textured_fs;
// Copies between VRAM surfaces: native positions onto the 1024 x 512 surface (blit) or onto
// a wide or windowed target (blit-hi); one fragment program for both.
extern const char *const k_glsl_blit_vs;
extern const char *const k_glsl_blit_hi_vs;
extern const char *const k_glsl_blit_fs;
// High-resolution colour to raw 15-bit words with the mask bit.
extern const char *const k_glsl_pack_fs;
// Discards pixels whose mask bit (alpha) is clear, for stencil rebuilds.
extern const char *const k_glsl_stencil_fs;
// Dynamic-resolution steps (drawn with the full-viewport triangle): the top-left texel of each
// u_s block (1x snapshot), the 1x texel under each block (reseed), and the nearest rescale of
// each 1x pixel's block from u_old to u_new (rectangles kept at high resolution).
extern const char *const k_glsl_dyn_snapshot_fs;
extern const char *const k_glsl_dyn_seed_fs;
extern const char *const k_glsl_dyn_rescale_fs;
}
