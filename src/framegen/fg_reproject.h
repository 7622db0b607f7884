// Reprojection: a generated frame made by warping the newer real frame's image with the fitted
// camera motion. Resources live from first use until released (rp_free, fg_settings.h).
#pragma once
#include "util/types.h"
#include "framegen/fg_prims.h"
#include "gl/context/gl_api.h"

extern "C" {
struct FgLogEntry;

// Makes the reprojection resources; 1 when ready. A failure switches the method to replay.
int rp_resources(void);
// 1 when a last-source capture holds recorded frame slot.
int rp_has_capture(int slot);
// Warps the capture of src (the newer real frame) to phase into fbo's area (x, y, w, h) in
// display pixels at scale S, wide origin offset ox; 1 when done, 0 to fall back.
int fg_reproject(const FgLogEntry *src, const FgLogEntry *other, double phase, GLuint fbo, int x, int y, int w, int h,
                 float ox, int S);
// 1 when primitive i of prims moves on its own (it is redrawn over the warped image).
int rp_is_car(const FgPrimList *prims, u32 i);
// Entries of the HUD match of the last reprojected frame (one per source primitive when made),
// and whether a primitive was marked as HUD by it.
u32 rp_needles(void);
int rp_hud_marked(u32 prim);
}
