// The render-pass seam's storage (see render_pass_hooks.h).
#include "core/render_pass_hooks.h"

PsxRenderPassHooks g_psx_render_pass_hooks = {};
int (*g_psx_projection_command)(CPUState *, u32) = nullptr;
