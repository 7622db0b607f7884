// What the GP0 path asks of the OpenGL renderer beside its backend table: texture banks,
// precision wishes and frame-generation sources. A table the GPU owns and the OpenGL renderer
// fills as the program loads (gl/gl_gpu_hooks.cpp, pulled into every program by the link).
// Unarmed, no bank can be selected, no precise depth is wanted and frame generation is off.
#pragma once
#include "core/gte/gte_fgsrc.h"
#include "util/types.h"

extern "C" {

// A projected triangle's vertex: clip x, clip y, w, u, v, r, g, b.
struct GlProjectedVertex {
    double x, y, w, u, v, r, g, b;
};

struct GpuGlHooks {
    // Retained texture banks for the following textured draws (0 deselects); 0 on failure.
    int (*select_texture_bank)(u32 bank);
    int (*select_texture_bank_live_clut)(u32 bank);
    int (*texture_banks_supported)(void);
    // 1 when the renderer wants precise vertices and depths.
    int (*pgxp_render_wanted)(void);
    // Counts whether the next triangle is drawn by native-wide triangle recovery.
    void (*note_wide_triangle_recovery)(int recovered);
    // Whether frame generation is on.
    int (*frame_generation)(void);
    // The projection sources chosen for a triangle's vertices (null: none) and its final screen
    // positions.
    void (*fg_source)(const GteFgSource *const sources[3], const s32 xs[3], const s32 ys[3]);
    // Native-wide projective drawing (from the widescreen layer): whether the renderer can, and
    // one textured triangle from its projected vertices.
    int (*projective_supported)(void);
    int (*draw_projected_triangle)(const GlProjectedVertex v[3], u32 texpage, int clut_x, int clut_y, int raw,
                                   int semi, int perspective);
};

// The table in force (never holds a null entry).
extern GpuGlHooks g_gpu_gl;
// Copies the table in (the armed table fills every entry); null returns to the unarmed answers.
void gpu_set_gl_hooks(const GpuGlHooks *hooks);

}  // extern "C"
