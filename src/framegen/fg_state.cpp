// Render-pass and frame-generation flags the renderer reads.
#include "framegen/fg_state.h"


extern "C" {
// Holds the shared flags of render passes and frame generation, and judges whether a stereo pair
// is recent enough.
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
    // The first test keeps the unsigned subtraction from wrapping when the pair is ahead.
    return current_cycle >= pair_cycle && current_cycle - pair_cycle <= 24 * vblank_cycles ? 1 : 0;
}


}

