// Camera fit between two recorded real frames: vertices are paired by the identity of the
// projection that produced them, one rigid motion of camera space is fitted per view (drawing
// area) by seeded random sampling with two refinements, and every vertex of the second frame is
// classified as moving with the camera, moving on its own, borrowing its neighbours' motion, or
// staying. Deterministic: the same lists always give the same fit, bit for bit.
//
// A failing fit or view is told by a constant reason text in the result, never a log line:
// "no projections", "too many views", "out of memory", "few pairs", "no consistent camera",
// "few inliers", "camera turned too far", "camera moved too far".
#pragma once
#include "util/types.h"
#include "framegen/fg_prims.h"

extern "C" {

// Fit parameters; fg_cam_defaults gives the defaults noted here.
struct FgCamParams {
    s32 iterations;          // 64: random samples per view
    float tolerance;         // 1.0: inlier tolerance in pixels
    float min_inlier_share;  // 0.5: inliers must reach this share of the pairs
    s32 min_pairs;           // 24: minimum pairs and inliers of a view; also the counted
                             //     primitives from which a failing view fails the whole fit
    float max_turn;          // 0.35: largest rotation angle in radians
    float max_shift;         // 0.5: largest translation as a share of the view's median depth
    float object_slack;      // 0.25: per unit of depth, how far an object vertex may move
    s32 accept_partial;      // 0: keep the views that fitted when others failed
    s32 hold_small_views;    // 0: copied into the result for placement
};

struct FgCamView {
    u32 view;       // the view hash
    u32 sources;    // distinct source vertices of the second list
    u32 pairs;      // vertices paired between the lists
    u32 inliers;    // pairs consistent with the final motion
    s32 ok;
    float area[4];  // x0, y0, x1, y1
    double rotation[4];     // unit quaternion w, x, y, z with w >= 0
    double translation[3];  // second = R first + translation
    const char *reason;     // why the view failed, or null
};

enum { FG_CAM_MAX_VIEWS = 4 };

struct FgCamFit {
    s32 ok;
    s32 hold_small_views;
    const char *reason;  // first failure reason, or null
    u32 views;
    u32 prims;
    u32 n_camera, n_object, n_neighbour, n_unchanged;
    u32 clamped;  // written by placement
    u32 guessed;  // written by placement
    FgCamView view[FG_CAM_MAX_VIEWS];
};

// Vertex classes of the second list.
enum : u8 { FG_VERTEX_UNCHANGED = 0, FG_VERTEX_CAMERA = 1, FG_VERTEX_OBJECT = 2, FG_VERTEX_NEIGHBOUR = 3 };

// One per vertex of the second list, three per primitive in list order.
struct FgVertexPlace {
    u8 state;
    s8 view;         // index into FgCamFit.view, -1 for none
    u8 paired;       // paired with a vertex of the first list
    float older[3];  // camera-space position in the first list (objects only)
};

// One gathered source vertex.
struct FgSourceVertex {
    u32 id;
    float x, y, z;
    float h;
};

void fg_cam_defaults(FgCamParams *params);

// Fits the camera motion from the first list to the second and classifies the second list's
// vertices into states (three per primitive of second). 1 when the fit is usable.
int fg_cam_fit(const FgPrimList *first, const FgPrimList *second, const FgCamParams *params, FgCamFit *fit,
               FgVertexPlace *states);

}  // extern "C"

// Sort order of gathered vertices: id as unsigned, then x, y, z ascending; h takes no part.
// A NaN coordinate sorts after every number and NaNs compare equal among themselves, so this is
// a strict weak ordering. -1, 0 or 1.
int src_cmp(const FgSourceVertex *a, const FgSourceVertex *b);

// The distinct source vertices of the list's primitives in view, sorted by src_cmp; out has room
// for three per primitive. Entries equal in id and position (exactly) collapse to the first.
u32 gather(const FgPrimList *list, u32 view, FgSourceVertex *out);

// The rigid motion (rotation then translation) that best maps the first positions onto the
// second over the n pairs named by idx (positions are 3 floats each): quaternion w, x, y, z with
// w >= 0 and translation x, y, z. 0 when the solution is degenerate.
int fit_rigid(const float *first, const float *second, const u32 *idx, u32 n, double out[7]);

static_assert(sizeof(FgVertexPlace) == 16, "FgVertexPlace is 16 bytes");
