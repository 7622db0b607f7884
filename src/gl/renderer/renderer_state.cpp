// Definitions of the renderer's shared state.
#include "gl/renderer/gl_state.h"

extern "C" {
void *s_win = nullptr;
void *s_ctx = nullptr;
s32 s_swap_interval = 1;
bool s_raster_ok = false;
s32 s_present_w = 0, s_present_h = 0;

s32 s_req_scale = 1;
s32 s_out_scale = 1;
s32 s_hr_scale = 1;
// Stays 0 until hr_surface_allocate succeeds, so it tells an allocated surface from a scale merely
// chosen.
s32 s_hr_alloc = 0;
s32 s_alloc_scale = 0;
s32 s_gl_max_dim = 0;
u64 s_vram_budget = 0;
s32 s_scale_clamp_reason = 0;
s32 s_scale_alloc_retries = 0;
bool s_hiw = false;
// The value of gl_scale_shift(1), matching the 1x scales above.
float s_shift_hr = 0.484375f, s_shift_hi = 0.484375f;

GLuint s_present_tex = 0;
GLuint s_interp_tex[3] = {0, 0, 0};
GLuint s_raw_tex = 0;
GLuint s_raw_fbo = 0;
GLuint s_hr_tex = 0;
GLuint s_hr_rb = 0;
GLuint s_hr_fbo = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
s32 s_scratch_w = 0, s_scratch_h = 0;
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
s32 s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
GLenum s_last_fbo_status = 0;

// 8x gives 0.0625 - 0.015625 = 0.046875 and 32x gives exactly 0. A scale of 0 or less counts as 1,
// which avoids a division by zero.
float gl_scale_shift(int scale) { return 0.5f / static_cast<float>(scale > 0 ? scale : 1) - 0.015625f; }
}
