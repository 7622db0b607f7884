// Reprojection's classification geometry, built on the CPU from the recorded primitives of the
// newer real frame (and the older one): every triangle and rectangle becomes triangles of a
// small classification image, two texels per display pixel in each direction, that tells the
// warp which pixels follow their view's camera, which stay put, and which are HUD elements.
// The vertex array, the HUD flags and the per-view projection estimates live here and keep
// their capacity between frames. Render-thread state.
#pragma once
#include "util/types.h"
#include "framegen/fg_camfit.h"
#include "framegen/fg_prims.h"

extern "C" {

// Pixel classes of the classification image.
enum : int {
    RP_CLASS_KEEP = 0,   // 2-D element or unknown: the source pixel stays
    RP_CLASS_WORLD = 1,  // surface that follows its view's camera: warped
    RP_CLASS_STILL = 2,  // geometry of a large view that does not follow the camera
    RP_CLASS_HUD = 3,    // HUD element that moves: taken from the previous image
};

// Floats per classification vertex: x, y (texels), inverse depth, class, view.
enum { RP_VERTEX_FLOATS = 5 };

// A rectangle drawn by a recorded frame, relative to its display rectangle, with the index of
// its drawing command so that it sorts among the frame's triangles.
struct RpRect {
    u32 draw_index;
    float x0, y0, x1, y1;
};

// One recorded frame as reprojection reads it: its primitives and rectangles in drawing order,
// and where its display origin lies in the image (the wide origin offset, 0 when not wide).
struct RpFrame {
    const FgPrimList *prims;
    const RpRect *rects;
    u32 nrects;
    float ox;
};

// Per view v: the projection centre and distance from the camera vertices of prims, as (mean
// of x - X H / Z, mean of y - Y H / Z, mean H, 1); (0, 0, 1, 0) for a view without one.
void rp_view_estimates(const FgPrimList *prims, const FgVertexPlace *states, float out[4][4]);

// The smallest drawing area that counts as a camera view: 0.15 of the largest fitted view.
float rp_small_area(const FgCamFit *fit);

// 1 when primitive i moves on its own: all three vertices are objects of a view and at least
// one lies clearly away from where the camera motion alone puts it in the older frame.
int rp_prim_moves(const FgPrimList *prims, const FgVertexPlace *states, const FgCamFit *fit, u32 i);

// Appends two class-0 triangles covering (x0, y0)-(x1, y1) at inverse depth 0 and view 0 to
// the vertex array; *count (vertices) grows by 6. 0 when the array cannot grow.
int rp_push_quad(u32 *count, float x0, float y0, float x1, float y1);

// The HUD flags of src against other (one byte per primitive of src); null when they cannot
// be stored. *count receives the number of entries (0 on failure).
const u8 *rp_needle_fill(const FgPrimList *src, const FgPrimList *other, u32 *count);
// The flags of the last fill and their number.
const u8 *rp_needle_data(u32 *count);

// Fills the vertex array with the classification of src (states three per primitive of src,
// may be null), then the 2-D elements of src and of other (other->prims may be null) as class
// 0; views from rp_view_estimates; needles from rp_needle_fill. 1 with *count vertices, 0
// when the array could not grow.
int rp_depth_build(const RpFrame *src, const RpFrame *other, const FgCamFit *fit, const FgVertexPlace *states,
                   const float views[4][4], const u8 *needles, u32 *count);
// The vertex array (RP_VERTEX_FLOATS per vertex).
const float *rp_depth_vertices(void);

// Frees the vertex array and the HUD flags.
void rp_depth_free(void);

}  // extern "C"
