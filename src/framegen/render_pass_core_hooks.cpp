// Arms the machine's render-pass seam (core/render_pass_hooks.h) with the pass's store routing
// and I/O read guard as the program loads: a pass may be entered, and tests set the active flag,
// without start-up. cmake/Subsystems.cmake names framegen_arm_render_pass to the linker, since
// nothing below refers to this file.
#include "core/render_pass_hooks.h"
#include "framegen/render_pass.h"

extern "C" void framegen_arm_render_pass(void) {
    g_psx_render_pass_hooks.store_to = render_pass_store_to;
    g_psx_render_pass_hooks.mmio_read_allowed = render_pass_mmio_read_allowed;
}

namespace {
[[maybe_unused]] const bool s_render_pass_armed = (framegen_arm_render_pass(), true);
}  // namespace
