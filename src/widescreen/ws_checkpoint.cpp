// One static copy of everything the render-pass checkpoint covers, copied byte for byte: the
// tag tables and prepass, the background phase and detector, the activity and overhang
// stamps with their counters, the 2D-scene latch and hold, and the movie test's cache.
#include "widescreen/ws_checkpoint.h"

#include <cstring>

#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_tags.h"

namespace {

struct Saved {
    WsPacketTag tags[WS_TAG_SLOTS];
    WsAnchorTag hud[WS_TAG_SLOTS], background[WS_TAG_SLOTS], reveal[WS_TAG_SLOTS], mask[WS_TAG_SLOTS];
    WsRepeatRectTag repeat[WS_SMALL_TAG_SLOTS];
    WsRadialMaskTag radial[WS_SMALL_TAG_SLOTS];
    WsPrimitiveRole roles[WS_TAG_SLOTS];
    s32 background_used;
    u32 background_frame;
    s32 last_tag_stamp, last_3d_stamp;
    s32 phase_frame, phase_over;
    s32 gte_frame, gte_count, gte_prev_verts, last_gte_stamp, last_world3d_stamp, sust_world3d_stamp;
    s32 ovh_frame, ovh_count, ovh_prev, sust_ovh_stamp;
    WsSceneLatch latch;
    WsSceneHold hold;
    s32 fmv_frame, fmv_cached;
    WsBdxRecord bdx;
    WsUiItem items[WS_UI_ITEMS];
    WsUiNode nodes[WS_UI_NODES];
    s32 count, node_count;
    u16 rank;
    s32 dense;
    s32 shared_copy;
};
Saved s_saved;
bool s_valid = false;
// The last restore's movie-test cache may still be put back once more.
bool s_fmv_pending = false;

// Copies every field between the live state and the saved record in the given direction.
template <class T> void move(T &live, T &saved, bool save) {
    if (save) std::memcpy(&saved, &live, sizeof(T));
    else std::memcpy(&live, &saved, sizeof(T));
}

// The movie test's per-frame cache.
void move_fmv(bool save) {
    move(s_ws_fmv_frame_cache, s_saved.fmv_frame, save);
    move(s_ws_fmv_cached, s_saved.fmv_cached, save);
}

void transfer(bool save) {
    Saved &s = s_saved;
    move(ws_tags, s.tags, save);
    move(ws_hud_anchor_tags, s.hud, save);
    move(ws_background_tags, s.background, save);
    move(ws_reveal_clear_tags, s.reveal, save);
    move(ws_screen_mask_tags, s.mask, save);
    move(ws_repeat_rect_tags, s.repeat, save);
    move(ws_radial_screen_mask_tags, s.radial, save);
    move(ws_primitive_roles, s.roles, save);
    move(ws_background_tags_used, s.background_used, save);
    move(ws_background_tag_frame, s.background_frame, save);
    move(ws_last_tag_stamp, s.last_tag_stamp, save);
    move(ws_last_3d_stamp, s.last_3d_stamp, save);
    move(s_bg_phase_frame, s.phase_frame, save);
    move(s_bg_phase_over, s.phase_over, save);
    move(ws_gte_frame, s.gte_frame, save);
    move(ws_gte_count, s.gte_count, save);
    move(ws_gte_prev_verts, s.gte_prev_verts, save);
    move(ws_last_gte_stamp, s.last_gte_stamp, save);
    move(ws_last_world3d_stamp, s.last_world3d_stamp, save);
    move(ws_sust_world3d_stamp, s.sust_world3d_stamp, save);
    move(ws_ovh_frame, s.ovh_frame, save);
    move(ws_ovh_count, s.ovh_count, save);
    move(ws_ovh_prev, s.ovh_prev, save);
    move(ws_sust_ovh_stamp, s.sust_ovh_stamp, save);
    move(ws_scene_latch, s.latch, save);
    move(s_ws_scene_hold, s.hold, save);
    move_fmv(save);
    move(ws_bdx, s.bdx, save);
    move(ws_ui_prepass, s.items, save);
    move(ws_ui_prepass_nodes, s.nodes, save);
    move(ws_ui_prepass_count, s.count, save);
    move(ws_ui_prepass_node_count, s.node_count, save);
    move(ws_ui_prepass_rank, s.rank, save);
    move(ws_auto_ui_dense, s.dense, save);
    move(ws_shared_ui_copy, s.shared_copy, save);
}

}  // namespace

extern "C" {

void ws_pass_checkpoint_save(void) {
    transfer(true);
    s_valid = true;
    s_fmv_pending = false;
}

void ws_pass_checkpoint_restore(void) {
    if (!s_valid) return;
    transfer(false);
    // The node index is rebuilt for the restored nodes.
    ++ws_ui_prepass_gen;
    s_valid = false;
    s_fmv_pending = true;
}

void ws_pass_checkpoint_restore_fmv(void) {
    if (!s_fmv_pending) return;
    move_fmv(false);
    s_fmv_pending = false;
}
}
