// Reprojection on the GPU: a generated frame made from the newer real frame's captured image
// by three passes. The classification pass draws the recorded geometry (rp_depth.h) into a
// float image of inverse depth, class and view; the warp pass moves a mesh of one quad per
// display pixel through each view's camera motion at the generated frame's phase, carrying the
// captured pixels along (nearest surface wins); the resolve pass puts the unmoved image back
// wherever the classification says it must not move. The classification is kept while its
// key stays the same, so the frames of one sequence after the first skip that pass.
// Render thread only; the GL state the passes touch is restored before they return.
#pragma once
#include "util/types.h"
#include "framegen/rp_depth.h"
#include "gl/context/gl_api.h"

extern "C" {

// A captured image of a real frame: framebuffer, RGBA8 texture, size in surface pixels and
// the scale it was taken at.
struct RpCapture {
    GLuint fbo, tex;
    s32 w, h, S;
};

struct RpRequest {
    RpFrame src;    // the newer real frame (its image is cap)
    RpFrame other;  // the older one; other.prims null when there is none
    const FgCamFit *fit;
    const FgVertexPlace *states;  // three per primitive of src, may be null
    double phase;                 // 0 = other, 1 = src
    RpCapture cap;
    RpCapture prev;  // the older frame's image, tex 0 when there is none
    GLuint target;   // framebuffer with a depth attachment
    s32 x, y, w, h;  // target area in display pixels
    s32 S;           // scale of target and captures
    u64 key;         // classification cache key
};

// What a reprojected frame cost and did.
struct RpPassInfo {
    double depth_ms;  // classification pass (0 when the cached one served)
    double warp_ms;   // warp and resolve passes
    u32 zn;           // classification vertices
    s32 depth_drawn;  // 1 when the classification was drawn for this frame
    s32 cold;         // cost samples that this call made unrepresentative
};

// Builds the programs and buffers on first use and reads the debug switches PSX_RP_DEBUG and
// PSX_RP_NOPREV; 1 when ready. On failure everything built is released and 0 returned. *cold
// (may be null) receives the cost samples that building made unrepresentative.
int rp_gl_build(s32 *cold);
int rp_gl_built(void);
// Releases the programs, buffers and classification image, and the CPU arrays of rp_depth.h.
void rp_gl_release(void);

// Reprojects rq->cap into rq->target's area: 1 when the area holds the generated image, 0 when
// the caller must fall back (no resources, empty area, a capture of the wrong size, or a
// classification image or vertex array that cannot be made).
int rp_gl_reproject(const RpRequest *rq, RpPassInfo *info);

// Program sources (replaceable before a build).
extern const char *rp_glsl_depth_vs, *rp_glsl_depth_fs, *rp_glsl_warp_vs, *rp_glsl_warp_fs, *rp_glsl_resolve_fs;

}  // extern "C"
