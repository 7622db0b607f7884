// Netplay glue of the launcher. This build has no netplay library: a start always fails with
// the text saying so, and the start barrier has nothing to wait for.
#include "launcher/launcher_netplay.h"

#include <cstdio>
#include <string>

#include "mods/mod_netplay_profile.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "savestate/netplay/config.h"
#include "savestate/netplay/lobby.h"
#include "savestate/netplay/session.h"

namespace {

// 16:9 gives profile aspect 1, 21:9 gives 2, anything else 0.
int profile_aspect(int num, int den) {
    if (num <= 0 || den <= 0) return 0;
    if (9 * num == 21 * den) return 2;
    if (9 * num == 16 * den) return 1;
    return 0;
}

}  // namespace

bool netplay_commit_mods(const std::filesystem::path &disc, int video_aspect_num, int video_aspect_den) {
    using namespace QuillmereV4;
    const bool negotiation = mod_runtime_netplay_content_negotiation();
    const PsxLobbyMatchCaps *offer = psx_lobby_match_caps();
    const bool offered = offer != nullptr && offer->valid != 0;
    std::string error;
    bool ok;
    if (psx_mod_netplay_profile() != nullptr) {
        const int aspect = offered ? profile_aspect(offer->aspect_num, offer->aspect_den)
                                   : profile_aspect(video_aspect_num, video_aspect_den);
        if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
        ok = mod_runtime_commit_netplay(disc, &error);
    } else if (negotiation) {
        ok = offered ? mod_runtime_commit_for_netplay(disc, &error) : mod_runtime_commit_for_direct_netplay(disc, &error);
    } else {
        ok = mod_runtime_commit_netplay_view(disc, &error);
    }
    if (!ok)
        std::fprintf(stderr, negotiation ? "quillmere: cannot apply netplay mods: %s\n"
                                         : "quillmere: cannot clear mods for netplay: %s\n",
                     error.c_str());
    return ok;
}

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
