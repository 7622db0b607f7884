// GP0 command execution: counting, the opcode switch and the per-kind handlers. Each
// handler reads the complete command from gp0_cmd_buf.
#pragma once
#include "util/types.h"

extern "C" {
void gp0_execute_command(void);
// The per-command stage of a drawing command before it draws: its census row and the
// widescreen layer's steps. Reads the command word and first vertex in gp0_cmd_buf.
void gp0_stage_command(u8 opcode);
void gp0_dispatch_command(u8 opcode);

// Fill (02h) and the drawing environment (E1h, E3h, E4h, E5h).
void gp0_exec_fill_rect(void);
void gp0_exec_draw_mode(void);
void gp0_exec_draw_area_tl(void);
void gp0_exec_draw_area_br(void);
void gp0_exec_draw_offset(void);

// Primitives: polygons (20h-3Fh), lines (40h-47h, 50h-57h), rectangles (60h-7Fh) and
// VRAM-to-VRAM copies (80h-9Fh).
void gp0_exec_polygon(u8 opcode);
void gp0_exec_line(u8 opcode);
// The steps of a line segment (a line command, or one segment of a polyline) between decoding
// and drawing, on guest coordinates: the size limit, the split-screen divider for a flat
// vertical segment (drawn here), the widescreen HUD shift, the draw offset and the cull. 1 when
// the segment is left to draw, at the screen coordinates x and y now hold.
int gp0_place_line_segment(s32 x[2], s32 y[2], int flat);
void gp0_exec_rectangle(u8 opcode);
void gp0_exec_copy_rect(void);

// The vertex rule applied to vertices a, 1 and b: 1 when the triangle breaks the size limit
// (1024 by 512) and no wide-triangle recovery applies.
int gpu_triangle_rejected(const s32 *xs, const s32 *ys, u32 a, u32 b);
// 1 when the bounding box of the first n vertices lies wholly outside the drawing area.
int draw_area_out_bbox(const s32 *xs, const s32 *ys, int n);
// Vertical split-screen bookkeeping after a drawing-area change.
void split_trace_note_draw_area(void);

// Native-wide projection correction (set from the widescreen configuration).
extern u32 s_native_wide_projection_correction;

// The frame's draw-offset statistics, rolled over at vblank.
extern s32 g_doff_min_this, g_doff_max_this;
extern u32 g_doff_cnt_this;

// Shaded-quad capture: positions after the draw offset and the four colour words.
struct GpuShadedQuadRecord {
    s32 x[4], y[4];
    u32 c[4];
};
enum : u32 { GPU_SQ_CAP_RECORDS = 32 };
extern u32 sq_cap_armed;
extern u32 sq_cap_count;
extern GpuShadedQuadRecord sq_cap_buf[GPU_SQ_CAP_RECORDS];


// Precision inputs of the next triangle. w0-w2 are the indices of its vertex words in
// gp0_cmd_buf, xs/ys its final screen positions.
void prepare_precise_triangle(u32 w0, u32 w1, u32 w2, const s32 xs[3], const s32 ys[3]);
void prepare_texture_triangle(u32 w0, u32 w1, u32 w2);
void gpu_texture_correction_set(int on);

extern u32 s_texture_correction_enabled;
extern u64 s_native_wide_projection_vertices;
// attempts, armed, off, no source, no depth
enum : int {
    GPU_TEXCORR_ATTEMPTS = 0,
    GPU_TEXCORR_ARMED = 1,
    GPU_TEXCORR_OFF = 2,
    GPU_TEXCORR_NO_SOURCE = 3,
    GPU_TEXCORR_NO_DEPTH = 4,
};
extern u64 s_texcorr[5];
}
