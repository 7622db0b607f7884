// The host's notices and front-end reset are not built yet: the callbacks do nothing.
#include "launcher/savestate_frontend.h"

extern "C" {
void psx_frontend_on_savestate_refused(int, int, const char *) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_loaded(void) {}
void psx_frontend_on_rb_snap_loaded(void) {}
}
