// The widescreen debug record: plain reads of the configuration, the scene stamps, the auto-UI
// prepass, the cull counters and the backdrop-extension detector's last evaluation.
#include "widescreen/ws_debug_record.h"

#include "core/debug_hooks.h"
#include "gpu/gpu_display.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_aspect_cone.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_linked_list.h"

extern "C" {

// Takes a snapshot of the widescreen state for a debug reader. The values are gathered in a zeroed
// local record and copied out in one assignment at the end, so a null pointer returns before
// anything is read and a field not set here reads as zero. Counters are copied without being
// reset, so a reader can compare two snapshots to see what happened between them.
void gpu_ws_get_debug(GpuWsDebugInfo *out) {
    if (!out) return;
    GpuWsDebugInfo d{};
    d.configured = ws_xnum != ws_xden;
    d.present_native_43 = gpu_ws_present_native_43();
    // Unlike the active member of the UI groups JSON, this does not require mode 1.
    d.active = d.configured && !d.present_native_43;
    d.game_mode = ws_game_mode();
    d.x_margin = psx_ws_x_margin();
    d.activation_margin = psx_ws_activation_margin();
    d.squash[0] = ws_xnum;
    d.squash[1] = ws_xden;
    d.mode = ws_mode;
    const bool native_wide = ws_native_wide_active() != 0;
    // The offset is for one side, so it is doubled: 53 per side reports 106.
    d.nw_extra = native_wide ? 2 * ws_nw_configured_offset() : 0;
    // The anchor is reported only for display widths up to 384, so a 512 or 640 mode shows it as
    // off even when configured.
    d.view_anchor = ws_view_anchor_configured() && native_wide && ws_disp_w() <= 384;
    WsView view{};
    ws_view_current(&view);
    d.view_left = view.v[0];
    d.view_right = view.v[1];
    d.view_shift = view.v[2];
    d.view_padding[0] = view.v[3];
    d.view_padding[1] = view.v[4];
    d.cur_frame = s_frame_count;
    d.bg2d_generations = g_bg2d_host_generation;
    d.last_tag_frame = static_cast<u32>(ws_last_tag_stamp);
    // Stamps are signed and start in the past: -1000 appears here as 4294966296. Subtracting in 32
    // bits still gives the age, so at frame 10 it is 1010.
    d.last_3d_frame = static_cast<u32>(ws_last_3d_stamp);
    d.gte_verts = static_cast<u32>(ws_gte_prev_verts);
    d.last_world3d_frame = static_cast<u32>(ws_sust_world3d_stamp);
    d.ovh_prims = static_cast<u32>(ws_ovh_prev);
    d.last_ovh_frame = static_cast<u32>(ws_sust_ovh_stamp);

    // This group and the two below are filled by position, so their order must follow the member
    // order of the record.
    d.auto_ui = {ws_auto_ui_squash,
                 ws_auto_ui_in_place,
                 ws_auto_ui_dense,
                 ws_ui_prepass_rank == 0xFFFF ? -1 : static_cast<s32>(ws_ui_prepass_rank),
                 ws_auto_ui_candidate_count,
                 ws_auto_ui_transform_count};
    d.aspect_cone = {ws_aspect_cone_calls,
                     ws_aspect_cone_43_identity,
                     ws_aspect_cone_vanilla_keep,
                     ws_aspect_cone_visible_keep,
                     ws_aspect_cone_guard_keep,
                     ws_aspect_cone_hysteresis_keep,
                     ws_aspect_cone_outside_reject,
                     ws_aspect_cone_queue_reject,
                     {ws_aspect_cone_queue_highwater[0], ws_aspect_cone_queue_highwater[1],
                      ws_aspect_cone_queue_highwater[2]}};
    // Calls minus identities is the number of angles really widened; the two maxima are updated by
    // those calls alone.
    d.terrain_angle = {ws_angle_calls, ws_angle_43_identity, ws_angle_max_vanilla, ws_angle_max_widened};

    const WsBdxRecord &b = ws_bdx;
    // The veto is asked for now, while the fields below come from the record of the last
    // evaluation.
    d.backdrop.veto = ws_bdx_scene_confirmed();
    d.backdrop.eval_frame = static_cast<s32>(b.eval_frame);
    d.backdrop.rects = static_cast<s32>(b.rects);
    d.backdrop.last_short = static_cast<s32>(b.last_short);
    d.backdrop.full = b.full;
    d.backdrop.short_ = b.short_;
    // With no rectangles counted, the stored extents are ignored and 0 is reported.
    d.backdrop.x[0] = b.rects ? b.x[0] : 0;
    d.backdrop.x[1] = b.rects ? b.x[1] : 0;
    d.backdrop.reveal = b.reveal;
    d.backdrop.canon_pct = static_cast<s32>(b.canon_pct);
    d.backdrop.left_pct = static_cast<s32>(b.left_pct);
    d.backdrop.right_pct = static_cast<s32>(b.right_pct);
    d.backdrop.evaluations = b.evaluations;
    d.backdrop.short_frames = b.short_frames;
    *out = d;
}
}
