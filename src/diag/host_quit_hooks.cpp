// Arms the host frame's quit request (host/host_frame.h) with the console-signal handlers, as the
// program loads: cmake/Subsystems.cmake names diag_arm_host_quit to the linker, so every program
// that links the runtime has it whether or not it runs start-up. Linking this file also links
// the crash handlers and with them the run report, which arms the fatal halt's report as it
// loads; every program with a host frame had both when the frame called the handlers directly.
#include "diag/launch_services.h"
#include "host/host_frame.h"

extern "C" void diag_arm_host_quit(void) {
    static const HostQuitHooks kQuit = {psx_crash_trace_quit_requested, psx_crash_trace_claim_exit};
    host_frame_set_quit_hooks(&kQuit);
}

namespace {
[[maybe_unused]] const bool s_host_quit_armed = (diag_arm_host_quit(), true);
}  // namespace
