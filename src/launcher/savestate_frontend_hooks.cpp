// Gives save states the front end's callbacks as the program loads. Every program links this
// file (cmake/Subsystems.cmake names launcher_arm_savestate_frontend to the linker), so the
// reset after a self-check's snapshot applies in the headless runner and the machine tests too.
#include "launcher/launcher_netplay.h"
#include "launcher/savestate_frontend.h"
#include "savestate/frontend_hooks.h"

namespace {
constexpr SavestateFrontendHooks kFrontend = {
    .refused = psx_frontend_on_savestate_refused,
    .notify = psx_frontend_on_savestate_notify,
    .loaded = psx_frontend_on_savestate_loaded,
    .rb_snap_loaded = psx_frontend_on_rb_snap_loaded,
    .netplay_ended = psx_frontend_on_netplay_ended,
    .netplay_admit = netplay_barrier_admit,
};
}  // namespace

extern "C" void launcher_arm_savestate_frontend(void) { savestate_set_frontend_hooks(&kFrontend); }

namespace {
[[maybe_unused]] const bool s_frontend_armed = (launcher_arm_savestate_frontend(), true);
}  // namespace
