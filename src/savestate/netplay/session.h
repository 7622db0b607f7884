// Netplay session interface. This build has no netplay engine: queries answer inactive, a start
// fails with -1 and notifications do nothing. The queries the machine makes itself are
// core/state/netplay_machine.h.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "core/state/netplay_machine.h"
#include "util/types.h"

extern "C" {
// Declares the session calls used around the frame loop, the pads, save requests and diagnostics.
// All have C linkage and use plain integers, text buffers and pointers, and success or state comes
// back as an int. No session handle is passed, so a caller does not have to create or own anything
// before calling.
void psx_netplay_diag_tick(void);
void psx_netplay_present_local_view(void);
void psx_netplay_local_view_clear(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(void);
void psx_netplay_pad_trace_dev(void);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(void);
int psx_netplay_peer_seats(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_input_player(void);
int psx_netplay_content_note(void);
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(void);
int psx_netplay_local_view_shed(void);
int psx_netplay_local_view(void);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_peer_disconnected(void);
int psx_netplay_is_host(void);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
int psx_netplay_rollback_mode(void);
u32 psx_netplay_resolved_through(void);
u32 psx_netplay_hash_confirm_through(void);
int psx_netplay_request_save(int);
int psx_netplay_request_load(int);
// Returns 0 without writing to the three pointers, so a caller must not read them after a 0.
int psx_netplay_input_desync(u32 *, u32 *, u32 *);
int psx_netplay_local_slot(void);
int psx_netplay_local_port(void);
int psx_netplay_start(void);
// The text is a string literal: it stays valid for the whole run and must not be freed or changed.
const char *psx_netplay_transport_name(void);
int psx_netplay_poll_admit(void);
int psx_netplay_input_delay(void);
int psx_netplay_running_liveness_timeout_ms(void);
// Writes a released button word when the pointer is not null.
int psx_netplay_live_pad_buttons(u16 *buttons);
// The text needs its buffer size; the two count pointers may be null.
int psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *players);
void psx_netplay_link_diag(char *text, size_t size);
// Tick and lead are set to 0 where their pointers are given.
void psx_netplay_admit_wait_info(char *text, size_t size, u32 *sim_tick, int *remote_lead);
// Acts on the serial port's pads even though no session runs.
void psx_netplay_release_pads(void);
}
