#include "savestate/netplay/soft_exit.h"

#include "core/trace/run_notes.h"
#include "launcher/launcher.h"

extern "C" void netplay_soft_exit(const char *reason) {
    psx_crash_trace_set_exit_origin(reason);
    shutdown_runtime();
    launcher_exit(0);
}
