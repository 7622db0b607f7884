// PGXP in the GL renderer: the depth buffer tested against PGXP depths, perspective-correct
// colour, seam expansion of precise triangles and the run-time triangle log.
#pragma once
#include <cstdio>

#include "util/types.h"

extern "C" {

// Switches (setters take the render thread first; getters do not).
int gl_renderer_set_pgxp_depth(u32 on);
int gl_renderer_get_pgxp_depth(void);
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// The five depth-clear reason counters: config, area, fill, threshold, present.
void gl_renderer_pgxp_depth_clear_reasons(u64 out[5]);
void gl_renderer_pgxp_render_stats(u64 *depth_tris, u64 *clears, u64 *seam_tris);

extern s32 s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam;

enum : int {
    PGXP_CLEAR_CONFIG = 0,
    PGXP_CLEAR_AREA = 1,
    PGXP_CLEAR_FILL = 2,
    PGXP_CLEAR_THRESHOLD = 3,
    PGXP_CLEAR_PRESENT = 4,
};
// A drawing-area change, a fill or a present asks for a depth clear before the next
// depth-tested triangle (only once depth has been used).
void pgxp_depth_request_clear(int reason);
// The context and its depth buffer are gone: depth is unused again and its counts restart.
void pgxp_render_forget(void);

// The depth-test bookkeeping: the clean flag (0: a clear is pending), the pending reason,
// whether depth was used, the previous triangle's average depth and the triangle, clear and
// clear-reason counts. A generated frame saves it before drawing into its own surfaces and
// puts it back after, so the real frame's pending clear, depth-rise baseline and counts stay
// as the real frame left them.
struct PgxpDepthBook {
    u8 need_clear, used;
    s32 need_reason;
    float last_avg;
    u64 tris, clears;
    u64 clear_reason[5];
};
void pgxp_depth_book_save(PgxpDepthBook *out);
void pgxp_depth_book_restore(const PgxpDepthBook *in);

// Drawing-path helpers (run on the thread that draws).
// 1 when an opaque triangle with precise vertices and these depths is depth-tested.
int pgxp_depth_tri_wanted(int semi);
void depth_before_tri(void);
// The seam width in native pixels for the current output scale (0: no expansion).
float pgxp_seam_width(void);
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
void seam_attr(const float bary[9], float *attrs, u32 stride, u32 count, const float weights[3]);
// Re-derives the three depths at the moved corners (1/z interpolated), whole numbers in
// 1..65535.
void pgxp_seam_depths(const float bary[9], float z[3]);
// Depth state around a bound batch: type 0 none, 1 depth-tested colour passes, 2 depth-only
// clear. zbias is the program's u_zbias; semipass its u_semipass (-1 for the geometry program).
// The restore of type 1 draws the batch once more into depth only.
void depth_apply_ex(int type, int zbias);
void depth_restore_ex(int type, int zbias, int semipass, int count);

FILE *pgxp_tri_log(void);
int pgxp_tri_log_tri(char kind, int depth, int semi, const float *verts, u32 stride);
}
