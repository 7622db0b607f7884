// High-resolution window state. Tiles are never placed yet, so the queue stays empty and the
// flush and clear have nothing to act on.
#include "gl/hires/hiw.h"

#include "gl/renderer/gl_state.h"

extern "C" {
HiwTile s_hiw_t[4] = {};
s32 s_hiw_n = 0;
u8 s_hiw_refused_logged = 0;
s32 s_hiw_grows = 0;
s32 s_hiw_span_x0 = 0, s_hiw_span_x1 = 0;

void hiw_reset(void) {
    for (HiwTile &t : s_hiw_t) t = HiwTile{};
    s_hiw_n = 0;
    s_hiw_refused_logged = 0;
    s_hiw_grows = 0;
    s_hiw_span_x0 = s_hiw_span_x1 = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

void hiw_flush_queue(void) {}
void hiw_clear_rect(int, int, int, int, float, float, float) {}
void hiw_release_queue(void) {}
}
