// The lobby client without a server: constant answers; the relay address is only reported,
// never contacted.
#include "savestate/netplay/lobby.h"

#include "platform/env.h"
#include "savestate/netplay/put_text.h"

namespace {
using netplay_inert::put_text;
// One all-zero record of each type, never written.
template <class T>
const T *zero_record() {
    // Each type gets its own static object, created on first use and alive until the program ends.
    // The same address comes back on every call, so callers may keep the pointer but must not free
    // it.
    static const T k_none{};
    return &k_none;
}
// Shared by the calls that report a reason along with their failure.
constexpr const char *k_no_lobby = "this build has no lobby client";
// Used when PSX_NET_LOBBY_URL is unset or empty.
constexpr const char *k_default_lobby_url = "wss://lobby.quillmere.invalid/v1/ws";
}  // namespace

extern "C" {

// These calls keep nothing, so no setter is reflected by its getter: after
// psx_lobby_set_display_name, psx_lobby_display_name still returns an empty text. Most do not even
// take the value, so storing one means changing the declaration too.
void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(void) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(void) {}
void psx_lobby_set_disc_fp(const char *) {}
void psx_lobby_set_max_slots(void) {}
void psx_lobby_set_relay_host_pref(void) {}
void psx_lobby_host_relay_release_port(void) {}
void psx_lobby_set_relay_via_ice_pref(void) {}
void psx_lobby_ice_discard(void) {}
void psx_lobby_ice_destroy_agent(void) {}
void psx_lobby_set_allow_spectators(void) {}
void psx_lobby_set_mod_offer(void) {}
void psx_lobby_mod_xfer_cancel(void) {}
void psx_lobby_set_local_match_caps(void) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(void) {}
void psx_lobby_set_bios_offer(void) {}
void psx_lobby_set_memcard_offer(void) {}
void psx_lobby_automatch_refuse_local(void) {}
void psx_lobby_seat_swap_clear(void) {}
void psx_lobby_chat_clear(void) {}
void psx_lobby_set_last_error(void) {}
void psx_lobby_clear_launch_pending(void) {}
// Zero reads as "no" for the state queries and as "none" for the counts. The counts and their
// matching get calls agree, so a loop over a list ends before its first entry.
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
int psx_lobby_list_count(void) { return 0; }
int psx_lobby_list_get(void) { return 0; }
int psx_lobby_online_count(void) { return 0; }
int psx_lobby_online_get(void) { return 0; }
int psx_lobby_relay_host_pref(void) { return 0; }
int psx_lobby_host_relay_status(void) { return 0; }
int psx_lobby_relay_via_ice_pref(void) { return 0; }
int psx_lobby_ice_available(void) { return 0; }
int psx_lobby_host_ice_status(void) { return 0; }
int psx_lobby_ice_take_guest_agent(void) { return 0; }
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_need_mods_count(void) { return 0; }
int psx_lobby_need_mods_get(void) { return 0; }
int psx_lobby_need_mods_can_transfer(void) { return 0; }
int psx_lobby_encode_match_caps(void) { return 0; }
int psx_lobby_decode_match_caps(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(void) { return 0; }
int psx_lobby_server_chat_count(void) { return 0; }
int psx_lobby_server_chat_get(void) { return 0; }
int psx_lobby_member_is_host(void) { return 0; }
int psx_lobby_poll_signal(void) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_automatch_available(void) { return 0; }
int psx_lobby_automatch_ruleset_count(void) { return 0; }
int psx_lobby_automatch_ruleset_get(void) { return 0; }
int psx_lobby_automatch_state(void) { return 0; }
int psx_lobby_automatch_queued_secs(void) { return 0; }
int psx_lobby_automatch_pool(void) { return 0; }
int psx_lobby_automatch_found_get(void) { return 0; }
int psx_lobby_automatch_room(void) { return 0; }
int psx_lobby_seat_swap_incoming(void) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
int psx_lobby_chat_count(void) { return 0; }
int psx_lobby_chat_get(void) { return 0; }
int psx_lobby_handoff_active(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }
// Requests fail at once instead of appearing to be under way. The slot and latency queries also
// use -1, because 0 there could pass for a real slot or a latency of 0 ms.
int psx_lobby_connect(void) { return -1; }
int psx_lobby_create(void) { return -1; }
int psx_lobby_join(void) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_ice_take_hub(void) { return -1; }
int psx_lobby_kick(void) { return -1; }
int psx_lobby_spectator_slot(void) { return -1; }
int psx_lobby_local_wire_slot(void) { return -1; }
int psx_lobby_move_member(void) { return -1; }
int psx_lobby_mod_xfer_start(void) { return -1; }
int psx_lobby_mod_xfer_progress(void) { return -1; }
int psx_lobby_set_match_caps(void) { return -1; }
int psx_lobby_member_latency_ms(void) { return -1; }
int psx_lobby_send_server_chat(void) { return -1; }
int psx_lobby_send_signal(void) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
int psx_lobby_set_ready(void) { return -1; }
int psx_lobby_send_chat(void) { return -1; }
int psx_lobby_report_chat(void) { return -1; }
int psx_lobby_set_blocks(void) { return -1; }
int psx_lobby_automatch_request_rulesets(void) { return -1; }
int psx_lobby_automatch_queue(void) { return -1; }
int psx_lobby_automatch_cancel(void) { return -1; }
int psx_lobby_automatch_accept(void) { return -1; }
int psx_lobby_seat_move_self(void) { return -1; }
int psx_lobby_seat_swap_request(void) { return -1; }
int psx_lobby_seat_swap_respond(void) { return -1; }
int psx_lobby_request_start(void) { return -1; }
int psx_lobby_ready_message(void) { return -1; }
int psx_lobby_start_message(void) { return -1; }
// The text getters return literals and never null, so callers can print or compare the result
// directly, but must neither free nor modify it.
const char *psx_lobby_display_name(void) { return ""; }
const char *psx_lobby_player_id(void) { return ""; }
const char *psx_lobby_disc_fp(void) { return ""; }
const char *psx_lobby_ice_launch_error(void) { return ""; }
const char *psx_lobby_host_player_id(void) { return ""; }
const char *psx_lobby_automatch_error(void) { return ""; }
const char *psx_lobby_game_version(void) { return "0.0.0"; }
// Lies well above the seats 0 to 7 that psx_lobby_seat_valid accepts, so a slot counted up from
// this base is not mistaken for a player seat.
int psx_lobby_spectator_slot_base(void) { return 64; }
// Seats 0 to 7 are valid, whatever the lobby state; -1, the answer of the slot queries above, and
// 8 are not.
int psx_lobby_seat_valid(int seat) { return seat >= 0 && seat < 8 ? 1 : 0; }
// The record getters hand out an all-zero record instead of null, so callers can read fields
// without a check. A non-null pointer therefore does not mean that the lobby has supplied data.
const PsxLobbyJoinInfo *psx_lobby_join_info(void) { return zero_record<PsxLobbyJoinInfo>(); }
const PsxLobbyMatchCaps *psx_lobby_match_caps(void) { return zero_record<PsxLobbyMatchCaps>(); }
const PsxLobbyModOffer *psx_lobby_mod_offer(void) { return zero_record<PsxLobbyModOffer>(); }
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials(void) { return zero_record<PsxLobbyTurnCredentials>(); }
const PsxLobbyBiosOffer *psx_lobby_bios_offer(void) { return zero_record<PsxLobbyBiosOffer>(); }
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer(void) { return zero_record<PsxLobbyMemcardOffer>(); }
// Answers that no transfer has failed and empties the text, so that a caller who prints it anyway
// does not show old buffer contents.
int psx_lobby_mod_xfer_failed(char *text, size_t size) {
    put_text(text, size, "");
    return 0;
}
// Neither input string is looked at. The output is still written, so the caller is not left with
// an uninitialised buffer beside the 0 result.
int psx_lobby_json_str(const char *, const char *, char *out, size_t size) {
    put_text(out, size, "");
    return 0;
}
// Unlike the plain -1 requests, this call and psx_lobby_ingest_record also give the reason in the
// caller's buffer.
int psx_lobby_replay_room(char *text, size_t size) {
    put_text(text, size, k_no_lobby);
    return -1;
}
int psx_lobby_ingest_record(char *text, size_t size) {
    put_text(text, size, k_no_lobby);
    return -1;
}
// Settles on OpenBIOS without comparing any offers; the agreement between seats in
// netplay_bios_settle is not consulted here.
int psx_lobby_settle_session_bios(char *bios, size_t size, u32 *bios_crc, char *reason, size_t reason_size) {
    // "openbios" needs 8 characters and a terminator, hence 9 bytes. Refusing a smaller buffer
    // avoids a cut name, and on this path neither bios_crc nor reason is written, so the caller
    // must not read them after -1.
    if (!bios || size < 9) return -1;
    put_text(bios, size, "openbios");
    // A checksum of 0 goes with OpenBIOS, as in the settlement record, where only a shared dump
    // carries a number. The pointer is optional.
    if (bios_crc) *bios_crc = 0;
    // Clears any earlier message, since success has no reason to report.
    put_text(reason, reason_size, "");
    return 0;
}
// Returns the override exactly as given, without checking that it is a usable address. The pointer
// may belong to the environment, so the caller must not free it.
const char *psx_lobby_default_url(void) {
    const char *url = platform_env_get("PSX_NET_LOBBY_URL");
    return url && url[0] ? url : k_default_lobby_url;
}

}  // extern "C"
