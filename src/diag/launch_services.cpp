/*
 * Provides the debug server's shutdown call, which does nothing here.
 */
#include "diag/launch_services.h"

extern "C" {
void debug_server_shutdown(void) {}
}
