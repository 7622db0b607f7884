// Netplay configuration and the session helpers that are real in this build: the configuration
// record with its defaults and PSX_NET* overrides, the user texts of start failures and session
// ends, BIOS agreement between seats, the transport decision, seat mapping and the Start-button
// diagnostics. The engine itself is absent (session.h), so most of these have no caller yet.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
struct PsxNetplayConfig {
    s32 enabled;
    s32 slot;
    s32 host_spectates;
    s32 slots;
    s32 input_player;  // -1 automatic
    s32 input_delay;
    s32 prediction;
    s32 force_turn;
    s32 transport;  // 0 none, 1 ICE, 2 LAN
    s32 mode;       // 1 rollback, 0 delay
    s32 guest_memcard;
    u32 session_id;
    char bind[64];
    char peer[64];
    // The content fingerprint peers must share (64 hexadecimal digits), empty when the session
    // does not negotiate its content.
    char content_fp[65];
};

void psx_netplay_config_defaults(PsxNetplayConfig *config);
void psx_netplay_apply_env(PsxNetplayConfig *config);

// The user texts of a session end (null for an unknown token) and of a failed start.
const char *netplay_exit_reason_text(const char *token);
void netplay_start_failure_text(int code, int library_present, const char *bind, const char *peer, int failure_kind,
                                int system_error, const char *system_text, char *buf, size_t size);
// 1 address in use, 2 access denied, 3 address not local (Linux and Windows numbers), else 0.
int bind_error_kind(int system_error);
int netplay_boot_mismatch_final(double mismatch_start_ms, double now_ms, double window_ms);

// One seat's BIOS offer and the agreement of all seats.
struct NetplayBiosOffer {
    u32 present;
    u32 has_openbios;
    u32 has_dump;
    u32 flag_a;
    u32 dump_crc;
    u32 flag_b;
};
struct NetplayBiosSettlement {
    u32 outcome;  // 0 everyone runs OpenBIOS, 1 everyone runs the dump with crc, 2 refused
    u32 crc;
    s32 first;  // seat indexes behind a refusal, -1 when not applicable
    s32 second;
};
void netplay_bios_settle(NetplayBiosSettlement *out, const NetplayBiosOffer *offers, int count);
const char *netplay_bios_token(int which);
void netplay_bios_format_crc(u32 crc, char *buf, size_t size);
u32 netplay_bios_parse_crc(const char *text);
void netplay_bios_describe_crc(u32 crc, char *buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettlement *result, const NetplayBiosOffer *offers, int count,
                                   char *buf, size_t size);

// -1 refuse, 0 none/direct, 1 ICE, 2 LAN; p..v are the engine's six conditions in order.
int psx_transport_decide(int requested, int p, int q, int r, int s, int u, int v);
// Maps seats to session slots 1..connections-1: 0 with the map filled, or -1 with the error
// (1 bad arguments, 2 a seat without a slot, 3 a seat or slot twice, 4 a slot without a seat).
int psx_ice_hub_map_seats(const int *connection_ids, int use_ids, int connections, int offset, const int *seats,
                          int seat_count, int *slot_map, int *error);
const char *psx_ice_hub_map_error_text(int error);

// Start-button diagnostics (PSX_START_BISECT*, PSX_START_CONSUMER), each switch read once.
int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin(void);
void psx_start_bisect_log(const char *path, u32 sim_tick, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_enabled(void);
u32 psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int port, u32 sim_frame, u16 buttons);
}
