// Presentation of the OpenGL renderer's picture: each vblank's picture drawn into the
// window's back buffer by one of the present paths (CPU picture, VRAM display area,
// native-wide surface, blank, held frame), fitted by the letterbox rule, recorded in the
// present ring and the probe line, then swapped with the on-screen display.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

// One present as the ring keeps it. Window pixels use GL's origin (bottom left).
struct PresRingEntry {
    u32 frame;          // low 32 bits of the host frame counter
    u32 ms;             // low 32 bits of SDL's tick count
    u8 path;            // 0 VRAM, 1 native-wide, 2 CPU picture, 3 blank, 4 blended, 5 stereo
    u8 win_rgb[3];      // window pixel at the picture's centre (probe on)
    s16 gl_error;       // GL error read before the probe (probe on)
    s16 src_x, src_y, src_w, src_h;
    s16 pic_x, pic_y, pic_w, pic_h;
    u8 src_rgb[3];      // high-resolution surface pixel at the source centre (path 0, probe on)
    u8 src_sampled;     // 1 when src_rgb was read
};

// Present paths. Pixels of the CPU picture are 32-bit, bytes blue, green, red, alpha, rows
// top down; crop width between 1 and width - 1 shows only the left crop-width columns.
void gl_renderer_present(const u32 *pixels, int width, int height, int smooth, int force_4_3, int crop_width);
void gl_renderer_present_vram(int x, int y, int width, int height, int smooth, int force_4_3);
// 1 when presented or skipped; 0 when there is no such wide surface (the host presents
// another way).
int gl_renderer_present_wide_fbo(int base, int y, int height, int smooth);
void gl_renderer_present_blank(void);
// 1 when the held frame was presented; 0 with nothing held, no context or no window.
int gl_renderer_present_hold_last(void);
// Forces the next presents to redraw and forgets the held frame and the blending history.
void gl_renderer_invalidate_present(void);

// Settings.
int gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float *strength);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
void gl_renderer_set_fmv_filter(unsigned mode);
int gl_renderer_note_present_depth24(int flag);
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
u64 gl_renderer_fmv_chroma_frames(void);
// RGBA bytes; null or a size below 1 removes the bezel.
int gl_renderer_set_bezel(const u8 *rgba, int width, int height);
int gl_renderer_has_bezel(void);

// Present ring.
u64 gl_renderer_pres_total(void);
int gl_renderer_pres_get(u64 seq, PresRingEntry *out);

// The shared draw of every path: a source rectangle of texture (sizes in native units, scale
// texels per native unit) into a window rectangle (GL origin bottom left).
void present_target_quad(GLuint texture, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear,
                         int tx, int ty, int tw, int th, int top_down, int gamma_on, int scale);
void present_bezel(int win_w, int win_h, int px, int py, int pw, int ph);
// Sets (set non-zero) or clears the present-dirty tiles of an inclusive rectangle.
void present_dirty_rect(int x0, int y0, int x1, int y1, int set);
void pres_record(int path, int sx, int sy, int sw, int sh, int px, int py, int pw, int ph);
void hold_capture_drawable(void);
void hold_capture_native_fbo(GLuint framebuffer, int x, int y, int w, int h, int force_4_3, int linear);
void hold_ensure_tex(int width, int height);
void letterbox_rect_aspect(int win_w, int win_h, int num, int den, int *x, int *y, int *w, int *h);
// The display aspect's steps, the one rule every picture follows (the GL present paths, the
// high-resolution capture, composed frames, the SDL software present): the aspect num:den, or
// 4:3 with four_three; output_aspect ("16:9", "21:9", else none) overriding either; fill, or an
// aspect that is not positive, giving the whole window; else the largest centred rectangle of
// that aspect (letterbox_rect_aspect).
void present_picture_rect(int win_w, int win_h, int num, int den, int four_three, const char *output_aspect,
                          int fill, int *x, int *y, int *w, int *h);
// present_picture_rect with the output aspect from PS1_KESTRIX_OUTPUT_ASPECT and fill from
// PS1_KESTRIX_FILL_SCREEN (a first character "1"); answers 1 when the screen is filled.
int present_output_rect(int win_w, int win_h, int num, int den, int four_three, int *x, int *y, int *w, int *h);
// A display of 1 to 191 lines is shown at its share of 240 lines, centred in the picture's
// height; a filled screen stays whole.
void present_trim_short(int filled, int lines, int *y, int *h);
void gl_perf_present_enter(void);
}
