// What RTPS/RTPT apply on top of the console's perspective transform: field-of-view scale,
// widescreen horizontal ratio, far-depth threshold and statistics, dome expansion with its
// sites and probe, and the render pose of extra render passes. All 1:1 / off by default.
#pragma once

#include "util/types.h"

extern "C" {

struct GteRenderPose {
    s32 enabled;
    s32 rotation[9];  // row-major, 4.12
    s32 view_x, view_y, view_z;
    s32 projection_override;  // non-zero: the scales, divisor and offsets below replace the division
    u32 divisor;
    s32 x_scale, y_scale;
    s32 x_offset, y_offset;  // 16.16 screen units
};

struct GteRenderView {
    s32 x, y, z;
};

void gte_set_display_aspect(int w, int h);
void gte_get_display_ratio(s32 *num, s32 *den);
void gte_set_fov_scale(int num, int den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int t);
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(u32 *min, s32 *max, s32 *n, s32 *far);
void gte_ws_set_dome_expand(int on, int w, int h);
void gte_ws_configure_dome_sites(const u32 *sites, int count);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(u32 *sites, u32 *counts, u32 *max_sz, int cap);
void gte_render_pose_set(const GteRenderPose *pose);
void gte_render_pose_get(GteRenderPose *pose);
void gte_render_view_set(const GteRenderView *view);
void gte_render_view_get(GteRenderView *view);

}  // extern "C"

namespace Quillmere::GTE {

// State read by RTPS/RTPT.
extern s32 s_ws_xnum, s_ws_xden;
extern s32 s_h_scale_num, s_h_scale_den;
extern s32 s_ws_suppress;
extern s32 s_ws_far_threshold;
extern s32 s_ws_dome_on, s_ws_dome_num, s_ws_dome_den;
// How many dome call sites are configured (RTPS looks a site up only when there are some).
extern s32 s_ws_dome_call_sites_n;
// The dome probe is armed.
extern s32 s_dome_probe_on;
extern GteRenderPose s_render_pose;
extern bool s_render_rotate;
extern s32 s_render_view[3];

bool dome_site_configured(u32 site);
// One SZ statistics sample (callers skip it inside the replay sandbox).
void ws_sz_sample(u32 sz3);
// A dome-probe sample of site at depth sz3 when the probe is armed and sz3 is deep enough.
void dome_probe_note(u32 site, u32 sz3);

}  // namespace Quillmere::GTE
