// Gives the GPU the OpenGL renderer as the program loads: its backend table getter and what the
// GP0 path asks of it beside the table; and the HD texture session its mode and cache. Every program links this file (cmake/Subsystems.cmake
// names gl_arm_gpu_hooks to the linker), so OpenGL can be selected whether or not start-up ran.
#include "content/gpu_hd_textures.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/gl_backend.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/textured/gl_textured.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/renderer.h"

namespace {

constexpr GpuGlHooks kOpenGl = {
    .select_texture_bank = gl_renderer_select_texture_bank,
    .select_texture_bank_live_clut = gl_renderer_select_texture_bank_live_clut,
    .texture_banks_supported = gl_renderer_texture_banks_supported,
    .pgxp_render_wanted = gl_renderer_pgxp_render_wanted,
    .note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery,
    .frame_generation = gl_renderer_frame_generation,
    .fg_source = gl_renderer_fg_source,
    .projective_supported = gl_renderer_projective_supported,
    .draw_projected_triangle = gl_renderer_draw_projected_triangle,
};

constexpr GpuHdTextureRenderer kHdRenderer = {gl_renderer_set_hd_texture_mode, gl_renderer_clear_hd_texture_cache};

}  // namespace

extern "C" void gl_arm_gpu_hooks(void) {
    gpu_set_gl_hooks(&kOpenGl);
    gr_set_backend_getter(GPU_RENDERER_OPENGL, gl_backend_get);
    gpu_hd_textures_set_renderer(&kHdRenderer);
}

namespace {
[[maybe_unused]] const bool s_gpu_hooks_armed = (gl_arm_gpu_hooks(), true);
}  // namespace
