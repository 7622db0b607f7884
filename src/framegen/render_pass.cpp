// Projection capture and replay hook; the render-pass guards and transactions are in passes/.
#include "framegen/render_pass.h"

extern "C" {
int (*g_psx_projection_command)(CPUState *, u32) = nullptr;
}
