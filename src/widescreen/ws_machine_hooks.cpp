// Arms the machine's widescreen seams as the program loads: the GTE's and the GPU's widescreen
// and precision tables and the watchers of the GPU's linked-list DMA walk. Every program links this file
// (cmake/Subsystems.cmake names ws_arm_machine_hooks to the linker), so the headless runner and
// the test machines, which never run start-up, consult widescreen as the launcher does.
#include "core/gte/gte_pgxp_hooks.h"
#include "devices/dma/dma_list_hooks.h"
#include "gpu/gpu_ws_hooks.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/pgxp.h"
#include "widescreen/pgxp_gpu.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_gte.h"
#include "widescreen/ws_checkpoint.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_steps.h"
#include "widescreen/ws_tags.h"

namespace {

// Adapts the tag of the widescreen layer to the GPU's own struct, so the GPU needs no knowledge of
// WsPacketTag. Returns 0 and leaves out untouched when there is no tag; otherwise out must point
// to writable storage.
int screen_tag(GpuWsScreenTag *out) {
    const WsPacketTag *t = ws_screen_tag();
    if (!t) return 0;
    *out = GpuWsScreenTag{t->anchor, t->tile_period, t->tile_width};
    return 1;
}

// The GPU's calls into the widescreen layer. Designated initialisers have to follow the order in
// which GpuWsHooks declares its fields, so a new hook goes at the matching place in both. The
// table is constant and lives as long as the program, which lets its address be handed out.
constexpr GpuWsHooks kWidescreen = {
    .census_record = ws_census_record,
    .command_stage = ws_gp0_command_stage,
    .shared_ui_command = ws_shared_ui_command,
    .present_native_43 = gpu_ws_present_native_43,
    .tagged_world_primitive = ws_tagged_world_primitive,
    .bg2d_host_packet = ws_bg2d_host_packet,
    .draw_area_wide_x_margin = draw_area_wide_x_margin,
    .nw_configured_offset = ws_nw_configured_offset,
    .disp_w = ws_disp_w,
    .netplay_local_viewport_base_x = gpu_ws_netplay_local_viewport_base_x,
    .local_viewport_layout = ws_local_viewport_layout,
    .view_packet = ws_view_packet,
    .nw_sync_target = ws_nw_sync_target,
    .tagged_anchor = ws_tagged_anchor,
    .screen_tag = screen_tag,
    .repeat_rect_period = ws_repeat_rect_period,
    .prim_in_backdrop = psx_ws_prim_in_backdrop,
    .native_wide_projective_draw = native_wide_projective_draw,
    .auto_ui_transform_part = ws_auto_ui_transform_part,
    .auto_ui_transform_quad = ws_auto_ui_transform_quad,
    .auto_ui_transform_rect = ws_auto_ui_transform_rect,
    .nw_hud_shift_vertices = ws_nw_hud_shift_vertices,
    .nw_hud_shift = ws_nw_hud_shift,
    .nw_radial_mask_transform = ws_nw_radial_mask_transform,
    .screen_transform_quad = ws_screen_transform_quad,
    .nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad,
    .expand_fullscreen_rect = ws_expand_fullscreen_rect,
    .axis_aligned_quad = ws_axis_aligned_quad,
    .screen_mask_quad = ws_screen_mask_quad,
    .split_divider = ws_split_divider,
    .reveal_clear = ws_reveal_clear,
    .squeeze = ws_squeeze,
    .squeeze_width = ws_squeeze_width,
    .ui_anchor_for_bounds = ws_ui_anchor_for_bounds,
    .sprt_fixed_transform = ws_sprt_fixed_transform,
    .reset_scene_state = gpu_ws_reset_scene_state,
    .reset_tag_tables = gpu_ws_reset_tag_tables,
    .reset_caches = gpu_ws_reset_caches,
    .reset_scene_hold = gpu_ws_reset_scene_hold,
    .pass_checkpoint_save = ws_pass_checkpoint_save,
    .pass_checkpoint_restore = ws_pass_checkpoint_restore,
    .pass_checkpoint_restore_fmv = ws_pass_checkpoint_restore_fmv,
    .pgxp_set_enabled = pgxp_set_enabled,
    .pgxp_get_precise_vertex = pgxp_get_precise_vertex,
    .pgxp_probe_precise_vertex = pgxp_probe_precise_vertex,
    .pgxp_note_rect_bypass = pgxp_note_rect_bypass,
    .pgxp_note_triangle = pgxp_note_triangle,
    .pgxp_note_triangle_detail = pgxp_note_triangle_detail,
};

// Joins the precision functions with the few widescreen queries the GTE makes. set_enabled sets
// the PGXP state directly, while ws_rederive_enable works it out from its consumers and then sets
// it through the same function, so the later of the two calls decides.
constexpr GtePgxpHooks kGte = {
    .set_enabled = pgxp_set_enabled,
    .active = pgxp_active,
    .projection_tracking = pgxp_projection_tracking,
    .position_fallback = pgxp_position_fallback,
    .preserve_projection = pgxp_preserve_projection,
    .culling = pgxp_culling,
    .invalidate_all = pgxp_invalidate_all,
    .suppress_begin = pgxp_suppress_begin,
    .suppress_end = pgxp_suppress_end,
    .checkpoint_begin = pgxp_checkpoint_begin,
    .checkpoint_rollback = pgxp_checkpoint_rollback,
    .push_sxy = pgxp_gte_push_sxy,
    .set_projection = pgxp_gte_set_projection,
    .project_precise = pgxp_project_precise,
    .ppp_accept = pgxp_ppp_accept,
    .nclip_precise = pgxp_gte_nclip_precise,
    .note_nclip = pgxp_note_nclip,
    .mvmva = pgxp_gte_mvmva,
    .op_end = pgxp_gte_op_end,
    .reg_written = pgxp_gte_reg_written,
    .get_sxy_checked = pgxp_get_gte_sxy_checked,
    .store_gte_reg = pgxp_store_gte_reg,
    .load_precise_word = pgxp_load_precise_word,
    .ws_present_native_43 = gpu_ws_present_native_43,
    .ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled,
    .ws_rederive_enable = gpu_pgxp_rederive_enable,
    .ws_note_project = psx_ws_note_gte_project,
};

// The hooks share one state and depend on their order. prepass records the chain that
// validate_header and validate_node compare against, node_announced advances gp0_ot_rank, and
// begin and end both set it to 0xFFFF. restore_rank therefore has to follow begin when a walk is
// resumed, or the restored rank would be lost.
constexpr DmaListHooks kListWalk = {
    .prepass = gpu_ws_prepass_linked_list,
    .begin = gpu_ws_begin_linked_list,
    .end = gpu_ws_end_linked_list,
    .validate_header = gpu_ws_validate_linked_list_header,
    .validate_node = gpu_ws_validate_linked_list_node,
    .node_announced = gpu_set_gp0_linked_list_node,
    .restore_rank = gpu_ws_restore_linked_list_rank,
};

}  // namespace

// Hands over the addresses of the three tables, one for each part of the machine. It has C linkage
// so that its plain name can be given to the linker.
extern "C" void ws_arm_machine_hooks(void) {
    gte_set_pgxp_hooks(&kGte);
    gpu_set_ws_hooks(&kWidescreen);
    dma_set_list_hooks(&kListWalk);
}

namespace {
// The comma expression runs the arming as a side effect of initialising this constant, which
// nothing reads. The tables are constant-initialised and so are complete by then. The order
// against initialisers in other source files is not fixed, so code running in one of those cannot
// count on the hooks being set.
[[maybe_unused]] const bool s_machine_hooks_armed = (ws_arm_machine_hooks(), true);
}  // namespace
