/*
 * Keeps a copy of the caps a test chose and returns it instead of the real lobby's answer until
 * null is passed.
 */
#include "lobby_offer.h"

namespace {
PsxLobbyMatchCaps s_offer{};
bool s_offered = false;
}  // namespace

namespace modtest {

void lobby_offer(const PsxLobbyMatchCaps *caps) {
    s_offered = caps != nullptr;
    s_offer = caps ? *caps : PsxLobbyMatchCaps{};
}

}  // namespace modtest

extern "C" {
const PsxLobbyMatchCaps *__real_psx_lobby_match_caps(void);
const PsxLobbyMatchCaps *__wrap_psx_lobby_match_caps(void) {
    return s_offered ? &s_offer : __real_psx_lobby_match_caps();
}
}
