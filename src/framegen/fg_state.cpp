// Frame generation and render passes are not built yet: nothing is open or drawing.
#include "framegen/fg_state.h"

extern "C" {
u8 s_pass_active = 0;
s32 s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
u8 s_fg_drawing = 0;
u8 s_fg_on = 0;
u8 s_fg_broken = 0;

int pass_refuse_write(const char *, int, int, int, int) { return 0; }

u32 psx_openxr_shutdown(void) {
    static u32 generation = 0;
    return ++generation;
}
}
