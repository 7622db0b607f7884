// The OpenGL renderer's side of the render thread: the recording table GL_RT_BACKEND, the
// record decision, the public-entry rule (take the context back from the render thread before
// touching GL state) and the emulation-side mirrors the recorders answer from. The render-side
// copies of the widescreen answers and draw flags (glw::s_rths_*, glw::s_rthx_*, filled by the
// executor) live with the native-wide surfaces that read them.
#pragma once
#include "util/types.h"
#include "gpu/renderer.h"

extern "C" {

// Render-thread ops (the numbering of the ring's records). A named type, so that a switch over
// the ops without a default has the compiler report an op it does not name.
enum RtOp : u16 {
    RT_OP_SEMI = 1, RT_OP_MASK = 2, RT_OP_TEXWIN = 3, RT_OP_MODULATION = 4, RT_OP_PRECISE = 5,
    RT_OP_PERSPECTIVE = 6, RT_OP_FILL = 7, RT_OP_COPY = 8, RT_OP_FLAT_TRI = 9, RT_OP_GOURAUD_TRI = 10,
    RT_OP_TEX_TRI = 11, RT_OP_SHADED_TEX_TRI = 12, RT_OP_FLAT_RECT = 13, RT_OP_TEX_RECT = 14,
    RT_OP_TEX_RECT_SCALED = 15, RT_OP_LINE = 16, RT_OP_SHADED_LINE = 17, RT_OP_VRAM_WRITE = 18,
    RT_OP_TRANSFER_IN = 19, RT_OP_DRAW_AREA = 20, RT_OP_DRAW_OFFSET = 21, RT_OP_WIDE_CONFIGURE = 22,
    RT_OP_WIDE_VIEW = 23, RT_OP_WIDE_TARGET = 24, RT_OP_WIDE_DISABLE = 25, RT_OP_WIDE_CLEAR = 26,
    RT_OP_WIDE_CLEAR_MARGINS = 27, RT_OP_PROJECTED = 28, RT_OP_WIDE_RECOVERY = 29, RT_OP_INTERP_SUSPEND = 30,
    RT_OP_PRESENT_VRAM = 31, RT_OP_PRESENT_WIDE = 32, RT_OP_WS_SWITCHES = 33, RT_OP_FBO_PEEK = 34,
    RT_OP_NONE = 35, RT_OP_DYNRES = 36, RT_OP_FRAME = 37, RT_OP_FG_SOURCE = 38, RT_OP_DEPTH = 39,
    RT_OP_HD_NOTE = 40, RT_OP_DITHER = 41,
};

// The triangle records: the four integer ones and the projected one. Frame generation fits
// and places these vertex by vertex.
inline bool rt_op_is_triangle(u16 op) {
    return (op >= RT_OP_FLAT_TRI && op <= RT_OP_SHADED_TEX_TRI) || op == RT_OP_PROJECTED;
}
// The rectangle records: flat, textured and scaled textured.
inline bool rt_op_is_rect(u16 op) { return op >= RT_OP_FLAT_RECT && op <= RT_OP_TEX_RECT_SCALED; }

extern const GpuRendererBackend GL_RT_BACKEND;

// 1 when the calling operation must record, 0 when it runs directly (a 24-bit display takes
// the context with "depth24" here and answers 0, as a refused widescreen-switch record does
// with "record_refused").
int rth_record_mode(void);
// Whether a call made now would record, asked without taking the context or sending anything:
// for read-outs. 0 on a 24-bit display (its calls run directly).
int rth_recording(void);
// The public-entry rule: with the render thread running, called from another thread that
// does not hold the context, takes the context (the ring is drained first), republishes the
// render side's VRAM image into the emulation side's and makes that the image in use. The
// context stays with the caller until the next frame boundary.
void gl_rth_acquire(const char *label);
// The flags of a draw record: 0 unless the native-wide backdrop classification is on; then
// bit 0 (classified), bit 1 (tagged) and bits 2-3 (backdrop class) of the current primitive.
u16 rth_draw_flags(void);
// Records one op with its payload words; 0 when the ring refused it.
int rth_record_words(u16 op, u16 flags, const u32 *words, int count);

// Emulation-side mirrors (emulation thread only): output scale, native-wide width and offset,
// a wide surface current on the render side, the four surface bases (-1 free), the draw area.
extern s32 s_rthm_scale, s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur;
extern s32 s_rthm_base[4];
extern s32 s_rthm_area[4];
// The widescreen switches last sent with op 33 (-1: not yet sent this run).
extern s32 s_rthe_bg_full, s_rthe_vp_w, s_rthe_flat_bd;
// Retakes the mirrors from the renderer's state (start, and every hand-back).
void rth_mirrors_take(void);

// The two VRAM images while the render thread runs: the emulation side's (the GPU core's)
// and the render side's private copy.
extern u16 *s_rth_vram_pub;
extern u16 *s_rth_vram_priv;
// Points the renderer, the software rasteriser and the HD texture front at one image.
void rth_bind_image(u16 *image);
}
