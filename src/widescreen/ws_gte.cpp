// The GTE's side of widescreen: whether the precise native-wide NCLIP rescue applies, the
// PGXP enable state derived from its consumers, and the per-frame projection count that
// marks gameplay and sustained 3D scenes.
#include "widescreen/ws_gte.h"

#include "core/debug_hooks.h"
#include "core/gte/gte_precision.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_diag.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_config.h"

extern "C" {

int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0; }

u64 gpu_pgxp_rederive_enable(void) {
    const bool on = gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || ws_precise_nclip_cfg;
    const int enabled = on ? 1 : (s_native_wide_projection_correction ? 1 : 0);
    pgxp_set_enabled(enabled);
    return static_cast<u64>(enabled);
}

void psx_ws_note_gte_project(u32 vertices) {
    const s32 f = static_cast<s32>(static_cast<u32>(s_frame_count));
    if (f != ws_gte_frame) {
        ws_gte_prev_verts = (f == ws_gte_frame + 1) ? ws_gte_count : 0;
        ws_gte_frame = f;
        ws_gte_count = 0;
    }
    ws_gte_count += static_cast<s32>(vertices);
    if (ws_gte_game_mode_cfg && ws_gte_count >= 3) ws_last_gte_stamp = f;
    if (ws_gte_count >= 48 && ws_last_world3d_stamp != f) {
        if (ws_last_world3d_stamp + 1 == f) ws_sust_world3d_stamp = f;
        ws_last_world3d_stamp = f;
    }
}
}
