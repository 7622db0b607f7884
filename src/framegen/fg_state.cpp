// Render-pass and frame-generation flags the renderer reads, and the inert OpenXR layer.
#include "framegen/fg_state.h"

#include <cstring>

#include "platform/env.h"

extern "C" {
u8 s_pass_active = 0;
s32 s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
u8 s_fg_drawing = 0;
u8 s_fg_on = 0;
u8 s_fg_broken = 0;

u8 s_fg_presenting = 0;
u64 s_fg_flips = 0;
u8 s_fg_capture_real = 0;
u32 s_fg_real_fbo = 0, s_fg_real_tex = 0;
s32 s_fg_real_w = 0, s_fg_real_h = 0;
u8 s_fg_real_kept = 0;

int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 current_cycle, u64 vblank_cycles) {
    return current_cycle >= pair_cycle && current_cycle - pair_cycle <= 24 * vblank_cycles ? 1 : 0;
}

int xr_mirror_active(void) { return 0; }

int xr_mirror_mode(void) {
    static const int mode = [] {
        const char *v = platform_env_get("PSX_VR_DESKTOP_MIRROR");
        if (!v || !v[0]) return 1;
        if (v[0] == '0') return 0;
        if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
        if (!std::strcmp(v, "right") || !std::strcmp(v, "3") || !std::strcmp(v, "r")) return 3;
        return 1;
    }();
    return mode;
}

u32 psx_openxr_shutdown(void) {
    static u32 generation = 0;
    return ++generation;
}

int psx_openxr_session_active(void) { return 0; }

}

