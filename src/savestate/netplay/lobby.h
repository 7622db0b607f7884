// Lobby client interface. This build has no lobby client: nothing connects, requests fail with
// -1 and records read as all zero.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "util/types.h"

// Lobby records. Without a lobby client every one handed out stays all zero.
struct PsxLobbyJoinInfo {
    // Check this before slot: in an all-zero record slot reads 0, which by itself cannot be told
    // from a record that really names slot 0.
    s32 valid;
    s32 slot;
    // Holds at most 63 characters, since the text needs its terminating zero inside the array.
    char room[64];
};
// One package of a host's mod offer: its id, version and feature option list
// ("hud=scale~2+mode~wide,music").
struct PsxLobbyModEntry {
    // The texts are stored inline, 96 + 96 + 392 = 584 bytes an entry, so copying the struct
    // copies them whole and there is nothing to free.
    char package_id[96];
    char version[96];
    // In the sample above, the comma parts two features: hud, with the options scale = 2 and mode
    // = wide, and music, which has none.
    char features[392];
};
// The match settings a room agreed on: the display aspect and the host's mod offer (a count
// of 0 or less is a vanilla session; the entries hold at most 12 packages).
struct PsxLobbyMatchCaps {
    s32 valid;
    s32 aspect_num;
    // Zero in an all-zero record, so test valid before dividing aspect_num by it.
    s32 aspect_den;
    char plan_fingerprint[72];
    // The count is signed and nothing in the struct ties it to the array: a loop over mods has to
    // treat negative values as none and stop at 12.
    s32 mod_count;
    // Twelve entries take 12 * 584 = 7008 bytes and bring the struct to 7096, which is a reason to
    // pass it by pointer.
    PsxLobbyModEntry mods[12];
};
struct PsxLobbyModOffer {
    s32 valid;
    // Only a number: the offer record carries no entries, unlike the match caps with their mods
    // array.
    s32 count;
};
struct PsxLobbyTurnCredentials {
    s32 valid;
    char user[64];
    char password[64];
};
struct PsxLobbyBiosOffer {
    s32 valid;
    // Meaningful only with valid set, because 0 is also a value a 32-bit checksum can take.
    u32 crc;
};
struct PsxLobbyMemcardOffer {
    s32 valid;
    u32 bytes;
};

extern "C" {
// C linkage leaves the parameter types out of the symbol names. A definition whose parameters
// differ from the ones declared here can still link, so change both together.
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(void);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(void);
// The one setter in this group that takes an argument; the others are declared with none and can
// pass nothing on.
void psx_lobby_set_disc_fp(const char *fingerprint);
void psx_lobby_set_max_slots(void);
void psx_lobby_set_relay_host_pref(void);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(void);
void psx_lobby_set_allow_spectators(void);
void psx_lobby_set_mod_offer(void);
void psx_lobby_mod_xfer_cancel(void);
void psx_lobby_set_local_match_caps(void);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(void);
void psx_lobby_set_bios_offer(void);
void psx_lobby_set_memcard_offer(void);
void psx_lobby_automatch_refuse_local(void);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_set_last_error(void);
void psx_lobby_clear_launch_pending(void);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
// Takes no index and no output pointer, so the int is all a caller gets back. The same goes for
// the other _get calls declared with void.
int psx_lobby_list_get(void);
int psx_lobby_online_count(void);
int psx_lobby_online_get(void);
int psx_lobby_relay_host_pref(void);
int psx_lobby_host_relay_status(void);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(void);
int psx_lobby_ice_take_guest_agent(void);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(void);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_encode_match_caps(void);
int psx_lobby_decode_match_caps(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(void);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(void);
int psx_lobby_member_is_host(void);
int psx_lobby_poll_signal(void);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(void);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(void);
int psx_lobby_automatch_room(void);
int psx_lobby_seat_swap_incoming(void);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(void);
int psx_lobby_handoff_active(void);
int psx_lobby_launch_pending(void);
// Where a request answers -1, a plain truth test would take the failure for success, as -1 is not
// zero. Compare the result with 0 instead.
int psx_lobby_connect(void);
int psx_lobby_create(void);
int psx_lobby_join(void);
int psx_lobby_leave(void);
int psx_lobby_ice_take_hub(void);
int psx_lobby_kick(void);
int psx_lobby_spectator_slot(void);
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(void);
int psx_lobby_mod_xfer_start(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_set_match_caps(void);
int psx_lobby_member_latency_ms(void);
int psx_lobby_send_server_chat(void);
int psx_lobby_send_signal(void);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(void);
int psx_lobby_send_chat(void);
int psx_lobby_report_chat(void);
int psx_lobby_set_blocks(void);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_queue(void);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(void);
int psx_lobby_seat_move_self(void);
int psx_lobby_seat_swap_request(void);
int psx_lobby_seat_swap_respond(void);
int psx_lobby_request_start(void);
int psx_lobby_ready_message(void);
int psx_lobby_start_message(void);
const char *psx_lobby_display_name(void);
const char *psx_lobby_player_id(void);
const char *psx_lobby_disc_fp(void);
const char *psx_lobby_ice_launch_error(void);
const char *psx_lobby_host_player_id(void);
const char *psx_lobby_automatch_error(void);
const char *psx_lobby_game_version(void);
int psx_lobby_spectator_slot_base(void);
int psx_lobby_seat_valid(int seat);
// This and the next five hand out pointers to const records: callers read through them, look at
// valid first, and neither write nor free them.
const PsxLobbyJoinInfo *psx_lobby_join_info(void);
const PsxLobbyMatchCaps *psx_lobby_match_caps(void);
const PsxLobbyModOffer *psx_lobby_mod_offer(void);
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials(void);
const PsxLobbyBiosOffer *psx_lobby_bios_offer(void);
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer(void);
// The size travels with the buffer, as an array passed to a function arrives as a bare pointer and
// sizeof on it would give the pointer's size.
int psx_lobby_mod_xfer_failed(char *text, size_t size);
int psx_lobby_json_str(const char *json, const char *key, char *out, size_t size);
int psx_lobby_replay_room(char *text, size_t size);
int psx_lobby_ingest_record(char *text, size_t size);
// Two text buffers, each followed by its own size; keep the pairs together, since swapped sizes
// would still compile.
int psx_lobby_settle_session_bios(char *bios, size_t size, u32 *bios_crc, char *reason, size_t reason_size);
const char *psx_lobby_default_url(void);
}
