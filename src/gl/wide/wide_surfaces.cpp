// No native-wide surface exists yet.
#include "gl/wide/wide_surfaces.h"

extern "C" {
void wide_reset_surfaces(void) {}
unsigned wide_current_surface(void) { return 0; }
int wide_current_base(void) { return 0; }
int wide_width(void) { return 0; }
int wide_offset(void) { return 0; }
int wide_view_shift(void) { return 0; }
}
