// The widescreen state as one fixed record, filled on request for the debug server's GPU-state
// command and the present ring. The field comments name the keys the GPU-state JSON prints.
#pragma once
#include "util/types.h"

extern "C" {
struct GpuWsDebugInfo {
    s32 configured;         // "configured": the projection scale is not 1:1
    s32 active;             // "active": configured and not presenting native 4:3
    s32 game_mode;          // "game_mode"
    s32 present_native_43;  // "present_native_43"
    s32 x_margin;           // "x_margin"
    s32 activation_margin;  // "activation_margin"
    s32 squash[2];          // "squash": ws_xnum, ws_xden
    s32 mode;               // "mode"
    s32 nw_extra;           // "nw_extra": both side offsets while native-wide is active
    s32 view_anchor;        // "view_anchor"
    s32 view_left, view_right, view_shift, view_padding[2];
    u64 cur_frame;
    u32 bg2d_generations;
    u32 last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    struct {
        s32 configured, in_place, dense;
        s32 ot_rank;  // -1 when the prepass has no rank (0xFFFF)
        u64 candidates, transforms;
    } auto_ui;
    struct {
        u64 calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
        u32 queue_highwater[3];
    } aspect_cone;
    struct {
        u64 calls, identity_43;
        u32 max_vanilla, max_widened;
    } terrain_angle;
    struct {
        s32 veto;
        s32 eval_frame, rects;
        s32 last_short;
        s32 full, short_;
        s32 x[2];  // both 0 when the last evaluation saw no rectangle
        s32 reveal, canon_pct, left_pct, right_pct;
        u64 evaluations, short_frames;
    } backdrop;
};

// Fills out from the widescreen layer's state; nothing when out is null.
void gpu_ws_get_debug(GpuWsDebugInfo *out);
}
