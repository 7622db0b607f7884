// The host offer the lobby agreed for a room, as the mod tests choose it. The program's lobby
// has no server and always hands out an all-zero record; test_mods wraps psx_lobby_match_caps
// (see CMakeLists.txt) so that a test can put an offer in the room.
#pragma once
#include "savestate/netplay/lobby.h"

namespace modtest {

// psx_lobby_match_caps hands out a copy of caps from now on; null gives back the lobby's own
// all-zero record.
void lobby_offer(const PsxLobbyMatchCaps *caps);

}  // namespace modtest
