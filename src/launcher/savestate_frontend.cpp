// The host's notices and most of the front-end reset are not built yet: of the reset after a
// load only the mod plan's executable writes are put back.
#include "launcher/savestate_frontend.h"

#include "mods/runtime/mod_runtime.h"

extern "C" {
void psx_frontend_on_savestate_refused(int, int, const char *) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_loaded(void) { mod_runtime_on_savestate_loaded(); }
void psx_frontend_on_rb_snap_loaded(void) {}
}
