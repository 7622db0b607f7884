// The host's notices and most of the front-end reset are not built yet: the refusal and notify
// callbacks do nothing; a completed load puts the mod plan's executable writes back, holds
// dynamic resolution still and arms the post-load probe when PSX_POST_LOAD_PROBE asks for it.
#include "launcher/savestate_frontend.h"

#include <cstdio>

#include "host/internal_resolution.h"
#include "host/post_load_probe.h"
#include "mods/runtime/mod_runtime.h"
#include "platform/env.h"

extern "C" {
void psx_frontend_on_savestate_refused(int, int, const char *) {}
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_loaded(void) {
    mod_runtime_on_savestate_loaded();
    dynres_note_savestate_load();
    if (!platform_env_flag_is_1("PSX_POST_LOAD_PROBE")) return;
    post_load_probe_arm();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}
void psx_frontend_on_rb_snap_loaded(void) {}
}
