// Arms the CPU bind's debugger member (core/cpu/cpu_state.h) as the program loads: every program
// that binds a CPU hands it to the debug server, start-up or not. cmake/Subsystems.cmake names
// diag_arm_cpu_bind to the linker, since nothing below refers to this file.
#include "core/cpu/cpu_state.h"
#include "diag/debug_server.h"

namespace {
void bind_debugger(CPUState *cpu) { debug_server_set_cpu(cpu); }
}  // namespace

extern "C" void diag_arm_cpu_bind(void) { g_psx_cpu_bind_hooks.debugger = bind_debugger; }

namespace {
[[maybe_unused]] const bool s_cpu_bind_armed = (diag_arm_cpu_bind(), true);
}  // namespace
