// Netplay glue of the launcher. This build has no netplay library: a start always fails with
// the text saying so, and the start barrier has nothing to wait for.
#include "launcher/launcher_netplay.h"

#include <cstdio>

#include "savestate/netplay/config.h"
#include "savestate/netplay/session.h"

extern "C" {

void netplay_start_failure(int code, int slot, const char *bind, const char *peer) {
    char text[512];
    netplay_start_failure_text(code, 0, bind, peer, 0, 0, nullptr, text, sizeof text);
    // Without the library there is no system error text, so the " [system: ...]" part is empty.
    std::fprintf(stderr, "quillmere: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 text, "", "", "", slot, bind ? bind : "", peer ? peer : "");
    std::fflush(stderr);
}

void netplay_barrier_admit(int) {
    if (!psx_netplay_active()) return;
}
}
