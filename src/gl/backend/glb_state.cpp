/*
 * Defines the GL backend's shared drawing state with its start values, plus a few helpers over it.
 * The setters write these variables, the drawing code reads them, and the per-triangle flags are
 * dropped together once a triangle is done.
 */
#include "gl/backend/glb_state.h"

#include <algorithm>

#include "framegen/fg_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gpu/sw_renderer.h"

extern "C" {
s32 s_semi_on = 0, s_semi_mode = 0;
s32 s_dither_bit = 0;
s32 s_mask_set = 0, s_mask_check = 0;
u8 s_tw_mx = 0, s_tw_my = 0, s_tw_ox = 0, s_tw_oy = 0;
s32 s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
s32 s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
s32 s_off_x = 0, s_off_y = 0;
s32 s_tex_filter = 0;
u8 s_pc_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {};
u8 s_pq_valid = 0;
float s_pq[3] = {};
u8 s_pz_valid = 0;
float s_pz[3] = {};
u8 s_puv_valid = 0;
float s_puv_u[3] = {}, s_puv_v[3] = {};
u8 s_prim_rect = 0, s_prim_shaded = 0;

void glb_set_scale(int scale) {
    s_req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return s_out_scale; }

void glb_clear_triangle_inputs(void) { s_pc_valid = s_pq_valid = s_pz_valid = s_puv_valid = 0; }

int glb_software_needed(void) {
    if (!s_raster_ok || s_depth24_skip_up) return 1;
    // The CPU image leads in either of two modes, but not inside a render pass (bit 0 of
    // s_pass_active) or while a generated frame is drawn.
    return (s_cpu_auth_dual || s_hd_native_authority) && !(s_pass_active & 1) && !s_fg_drawing;
}

u32 glb_texture_window_word(void) {
    return static_cast<u32>(s_tw_mx) | static_cast<u32>(s_tw_my) << 5 | static_cast<u32>(s_tw_ox) << 10 |
           static_cast<u32>(s_tw_oy) << 15;
}
}
