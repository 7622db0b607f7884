// Software wide surfaces. None is ever allocated yet: wide drawing is off, no surface can
// be selected and the wide read-outs write nothing.
#include "gpu/sw_renderer.h"

extern "C" {
void sw_wide_configure(int, int) {}
void sw_wide_set_view(int, int, int, int) {}
u16 *sw_wide_set_target(int) { return nullptr; }
void sw_wide_disable_target(void) {}
void sw_wide_clear(int, int, int, u16) {}
void sw_wide_clear_margins(int, int, int, u16, int) {}
int sw_render_wide_display(u32 *, int, int, int, int) { return 0; }
int sw_wide_dump_full(u32 *, int, int *w, int *h, int) {
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
}
