// Native-wide surfaces of the OpenGL renderer: one GL surface per framebuffer base, wider
// than the console's frame, into which every batch is drawn a second time (its wide pass)
// so that what lies outside the 4:3 frame is kept. Also the mask stencils of every drawing
// surface and their lazy repair, fast compositing of the 4:3 centre, and the backdrop gate.
//
// The state lives in namespace glw: the software rasteriser has its own wide surfaces under
// the same C names (gpu/sw_renderer.h).
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

namespace glw {

constexpr int kSlots = 4;

// Configuration (glb_wide_configure / glb_wide_set_view).
extern s32 g_wide_w;         // surface width in 1x pixels; 0: native-wide off
extern s32 g_wide_off;       // margin on each side
extern GLuint g_wide_cur;    // framebuffer targeted by the wide pass; 0 none
extern s32 g_wide_cur_base;  // its framebuffer base x
extern s32 view_enabled, view_shift, view_pad_left, view_pad_right;
extern s32 s_wide_fast;      // fast compositing of the 4:3 centre
// Set around a full-screen flat rectangle whose wide copy is drawn stretched.
extern s32 s_wide_suppress;

// Slots.
extern GLuint s_wide_fbo[kSlots], s_wide_tex[kSlots], s_wide_rb[kSlots];
extern s32 s_wide_base[kSlots], s_wide_as[kSlots];
extern s32 s_dyn_wide_y0[kSlots], s_dyn_wide_y1[kSlots];
extern s32 s_wst_x0[kSlots], s_wst_y0[kSlots], s_wst_x1[kSlots], s_wst_y1[kSlots];
extern u8 s_wide_refused_logged;

// Counters of the frame: backdrop stretches applied and primitives drawn (every primitive the
// drawing paths record); stencil rebuilds.
extern s32 s_bdg_applied, s_bdg_prims;
extern u64 s_wst_rebuilds;  // rectangles rebuilt by wst_rebuild

// Render-side copies of the widescreen answers the emulation side keeps. The render thread's
// recorder fills them; while it does not run, the wide_* readers below answer live.
extern s32 s_rths_vp_w, s_rths_bg_full, s_rths_flat_bd;
extern u8 s_rthx_prim, s_rthx_backdrop, s_rthx_tagged;

}  // namespace glw

extern "C" {

// All four slots free (base -1), no current surface, configuration 0 (context creation).
void wide_reset_surfaces(void);

// The backdrop-stretch results of the last presented frame, for diagnosis: stretches applied,
// primitives drawn, the backdrop clear x (-999999 from every frame end on), whether a wide
// surface was current, its base, width and margin.
extern s32 g_bdg_applied, g_bdg_prims, g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
// Frame end: publishes the frame's counters and native-wide state above and clears the counters.
void wide_publish_frame(void);
// The current wide surface's framebuffer (0 none) and its framebuffer base x.
unsigned wide_current_surface(void);
int wide_current_base(void);
// Wide width and offset in VRAM pixels, and the view shift.
int wide_width(void);
int wide_offset(void);
int wide_view_shift(void);

// The surface of a framebuffer base, allocated on first use; 0 when none can be had.
GLuint wide_fbo_for(int base);
int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
void wide_free_all(void);
// Slot of a framebuffer (0-3), -1 when it is none of the four.
int wide_slot_of(GLuint fbo);
// Binds the current surface for a wide pass translated by xoff VRAM pixels, through the
// placement uniforms of the program in use (in window mode its shift becomes the output
// scale's).
void wide_target_begin(int xoff, GLint u_xoff, GLint u_xhalf, GLint u_shift);
// Fast compositing: copies the 4:3 centre from the high-resolution picture.
void wide_blit_center(GLuint fbo, int base);
// Stretch kind of a primitive's wide pass: 0 none, 1 backdrop stretch, 2 edge stretch.
int bd_prim_gate(const int x[3], int count, int ignore_flat);
// Widescreen answers, from the render-side copies on the render thread.
int wide_vp_width(void);
int wide_bg_full(void);
int wide_flat_bd(void);
// 1 when fast compositing skips the wide pass of a draw (no local viewport, no full
// background composite, no view).
int wide_fast_active(void);

// Stencils.
void wst_note_draw(GLuint target, const float *v, int count, int stride, int xoff, float stretch, float centre,
                   int mask_check);
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_rebuild(int slot, int allow_defer);
void wide_stencil_ready(void);
void rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h);
void rebuild_target_stencil(GLuint fbo, int W, int H);
// PSX_GL_WIDE_STENCIL_FULL, read once into s_wide_stencil_full (-1 until read).
int wide_stencil_full(void);
extern s32 s_wide_stencil_full;

// Public entries.
int gl_renderer_fit_wide_aspect(int width43, int *num, int *den);
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
}
