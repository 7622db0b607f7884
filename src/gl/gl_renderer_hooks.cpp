// Textured drawing is not built yet: no texture bank can be selected, no HD texture is
// cached, no precision is wanted and frame generation is off.
#include "gl/gl_renderer_hooks.h"

extern "C" {
int gl_renderer_select_texture_bank(u32) { return 0; }
int gl_renderer_select_texture_bank_live_clut(u32) { return 0; }
int gl_renderer_texture_banks_supported(void) { return 0; }
void gl_renderer_clear_hd_texture_cache(void) {}
int gl_renderer_anisotropy(void) { return 1; }
int gl_renderer_pgxp_render_wanted(void) { return 0; }
void gl_renderer_note_wide_triangle_recovery(int) {}
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource *const[3], const s32[3], const s32[3]) {}
}
