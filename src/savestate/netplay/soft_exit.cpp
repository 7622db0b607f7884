// The end of a netplay session that does not take the program down with an error: the reason
// becomes the run's exit origin and, for the session ends a player is told about, a line.
#include "savestate/netplay/soft_exit.h"

#include <cstdio>
#include <cstring>

#include "core/run_end.h"
#include "core/trace/run_notes.h"
#include "savestate/frontend_hooks.h"
#include "savestate/netplay/config.h"
#include "savestate/netplay/rollback.h"
#include "savestate/netplay/session.h"
#include "savestate/savestate_test_seams.h"

namespace {
const char *s_exit_text = nullptr;
}  // namespace

extern "C" const char *netplay_soft_exit_text(void) { return s_exit_text ? s_exit_text : ""; }

extern "C" void netplay_soft_exit(const char *reason) {
    // A peer that leaves while the boot digests disagree left because of the disagreement.
    const char *token = reason;
    if (token && std::strcmp(token, "netplay_peer_disconnect") == 0 && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        token = "netplay_boot_mismatch";
    const char *text = token ? netplay_exit_reason_text(token) : nullptr;
    s_exit_text = text;
    psx_crash_trace_set_exit_origin(token);
    // Vsync that the session turned off comes back before the window goes.
    g_savestate_frontend.netplay_ended();
    psx_netplay_shutdown();
    if (text) std::printf("quillmere: %s\n", text);
    std::fflush(stdout);
    psx_run_shutdown();
    psx_run_exit(0);
}
