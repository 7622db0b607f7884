#include "diag/launch_services.h"

extern "C" {
void psx_crash_trace_install_handlers(void) {}
void freeze_heartbeat_start(const char *) {}
void debug_server_shutdown(void) {}
}
