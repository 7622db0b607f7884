// State of the OpenGL renderer shared by its files: the context, the internal scale and the
// surfaces made at context creation. Touched only by the thread that owns the GL context.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

// Context.
extern void *s_win;           // the window the context was created on
extern void *s_ctx;           // the GL context; null when none
extern s32 s_swap_interval;   // requested: 0 off, 1 vsync, negative adaptive
extern bool s_raster_ok;      // the GL drawing pipeline is ready
extern s32 s_present_w, s_present_h;  // last presented drawable size

// Internal scale.
extern s32 s_req_scale;       // requested, 1..32
extern s32 s_out_scale;       // of the displayed picture
extern s32 s_hr_scale;        // of the full-VRAM surface (1 with a high-resolution window)
extern s32 s_hr_alloc;        // the full-VRAM surface was allocated at this scale
extern s32 s_alloc_scale;     // dynamic-resolution ceiling; 0 when unavailable
extern s32 s_gl_max_dim;      // smallest positive GPU dimension limit; 0 when none
extern u64 s_vram_budget;     // bytes for surfaces; 0 unlimited
extern s32 s_scale_clamp_reason;  // GL_CLAMP_* bits
extern s32 s_scale_alloc_retries;
extern bool s_hiw;            // high-resolution window: VRAM at 1x, the display at s_out_scale
extern float s_shift_hr, s_shift_hi;  // 0.5 / scale - 1/64 at s_hr_scale and s_out_scale

enum : s32 { GL_CLAMP_TEXTURE_LIMIT = 1, GL_CLAMP_MEMORY_BUDGET = 2, GL_CLAMP_CEILING = 4 };

// Surfaces.
extern GLuint s_present_tex;     // CPU-side frame for presentation
extern GLuint s_interp_tex[3];   // temporal-blending frames
extern GLuint s_raw_tex;         // R16UI 1024 x 512: raw VRAM words at 1x
extern GLuint s_raw_fbo;
extern GLuint s_hr_tex;          // RGBA8 1024*S x 512*S; alpha holds the mask bit
extern GLuint s_hr_rb;           // depth 24 / stencil 8 of the same size; stencil bit 0 = mask
extern GLuint s_hr_fbo;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern s32 s_scratch_w, s_scratch_h;
extern GLuint s_hiw_scratch_tex, s_hiw_scratch_fbo;
extern s32 s_hiw_scratch_w, s_hiw_scratch_h;
extern GLenum s_last_fbo_status; // status of the last completeness check anywhere

// 0.5 / scale - 1/64: the sub-pixel shift of native positions drawn at that scale.
float gl_scale_shift(int scale);
}
