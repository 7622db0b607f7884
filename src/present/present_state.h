// Presentation state shared by the present paths, the held frame and the swap. Touched only
// by the thread that owns the GL context.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"
#include "present/presentation.h"

extern "C" {
extern s32 s_aspect_num, s_aspect_den;
extern s32 s_scanline_on;
extern float s_scanline_strength;
extern float s_present_gamma;
extern s32 s_fmv_filter_cfg;
extern s32 s_fmv_chroma;
extern u64 s_fmv_chroma_frames;
extern s32 s_present_d24;
extern GLuint s_bezel_tex;

extern s32 s_last_present_path;
extern s32 s_last_dx, s_last_dy, s_last_dw, s_last_dh;
extern s32 s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
extern GLuint s_hold_tex, s_hold_fbo;
extern s32 s_hold_tw, s_hold_th, s_hold_kind, s_hold_force_4_3, s_hold_linear;
extern s32 s_native_surface_enabled, s_native_surface_pending;
extern s32 s_native_surface_rect[4];
extern u64 s_stereo_presents;

enum : u32 { PRES_RING_SIZE = 4096 };
extern PresRingEntry s_pres_ring[PRES_RING_SIZE];
extern u64 s_pres_seq;

// The window's drawable size; 0 x 0 without a context.
void present_window_size(int *w, int *h);
// The letterbox rule for this present: the aspect (4:3 when forced), the output-aspect and
// fill-screen overrides; answers 1 when the screen is filled.
int present_letterbox(int win_w, int win_h, int force_4_3, int *x, int *y, int *w, int *h);
// Uploads 32-bit BGRA pixels into the bound texture: in place when the size equals the known
// one, else as a new RGBA8 image whose size becomes the known one.
void present_upload_bgra(const u32 *pixels, int width, int height, s32 *known_w, s32 *known_h);
// Every present-dirty tile marked (context creation, invalidation).
void present_mark_all_dirty(void);
// Framebuffer 0, no scissor, whole-window viewport; cleared to opaque black when clear is set.
void present_clear_window(int win_w, int win_h, int clear);
// The CPU picture path's drawing: the window cleared, the letterboxed picture drawn from
// s_present_tex (after uploading pixels when given) with a filter mode (-1 nearest, 0 linear,
// 1 sharp bilinear, 2 bicubic), force 4:3, a crop width and chroma smoothing; picture gets
// the picture rectangle.
void present_compose_cpu_picture(const u32 *pixels, int width, int height, int filter, int force_4_3, int crop_width,
                                 int chroma, int picture[4]);
// The end of every present that draws: the window copy for the held frame when copy_window is
// set (the path kept what a held present needs otherwise), swap, probe count.
void present_end_sequence(int copy_window);
// Forgets the held frame (kind 0).
void hold_forget(void);
// A held present can draw the last present again (kind 3) instead of copying its window:
// a VRAM picture from a copy of its source rectangle taken now (1, or 0 when the copy would
// cost more than the window copy and nothing was kept), a CPU picture from the picture
// texture, a blank present from nothing.
int hold_keep_vram_source(GLuint framebuffer, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear,
                          int force_4_3, int scale);
void hold_keep_cpu_picture(int width, int height, int filter, int force_4_3, int crop_width, int chroma);
void hold_keep_blank(void);
// The shutdown of the renderer: forgets the bezel, held frame and OSD objects.
void present_forget_objects(void);
// Initial present state (context creation).
void present_state_reset(void);
}
