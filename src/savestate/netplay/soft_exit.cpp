#include "savestate/netplay/soft_exit.h"

#include "core/run_end.h"
#include "core/trace/run_notes.h"

extern "C" void netplay_soft_exit(const char *reason) {
    psx_crash_trace_set_exit_origin(reason);
    psx_run_shutdown();
    psx_run_exit(0);
}
