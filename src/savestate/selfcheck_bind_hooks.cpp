// Arms the CPU bind's self-check member (core/cpu/cpu_state.h) as the program loads: every
// program that binds a CPU switches the determinism self-check on from the environment, start-up
// or not. cmake/Subsystems.cmake names savestate_arm_cpu_bind to the linker, since nothing below
// refers to this file.
#include "core/cpu/cpu_state.h"
#include "savestate/selfcheck.h"

extern "C" void savestate_arm_cpu_bind(void) { g_psx_cpu_bind_hooks.selfcheck = psx_selfcheck_init; }

namespace {
[[maybe_unused]] const bool s_cpu_bind_armed = (savestate_arm_cpu_bind(), true);
}  // namespace
