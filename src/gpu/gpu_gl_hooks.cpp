// The GPU's OpenGL table: the unarmed answers until the OpenGL renderer arms it.
#include "gpu/gpu_gl_hooks.h"

namespace {

// Holds one table of function pointers that begins with do-nothing answers, so a caller can go
// through an entry without a null test; installing hooks overwrites the whole table.
int no_bank(u32) { return 0; }
int zero() { return 0; }
void no_note(int) {}
void no_sources(const GteFgSource *const[3], const s32[3], const s32[3]) {}
int no_triangle(const GlProjectedVertex[3], u32, int, int, int, int, int) { return 0; }

constexpr GpuGlHooks kUnarmed = {
    .select_texture_bank = no_bank,
    .select_texture_bank_live_clut = no_bank,
    .texture_banks_supported = zero,
    .pgxp_render_wanted = zero,
    .note_wide_triangle_recovery = no_note,
    .frame_generation = zero,
    .fg_source = no_sources,
    .projective_supported = zero,
    .draw_projected_triangle = no_triangle,
};

}  // namespace

extern "C" {

constinit GpuGlHooks g_gpu_gl = kUnarmed;

// Entries are not merged with the defaults: one left null in hooks becomes null here too.
void gpu_set_gl_hooks(const GpuGlHooks *hooks) { g_gpu_gl = hooks ? *hooks : kUnarmed; }
}
