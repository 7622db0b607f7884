// The netplay session without an engine: every operation answers its constant.
#include "savestate/netplay/session.h"

#include "devices/sio/sio.h"
#include "savestate/netplay/put_text.h"

namespace {
using netplay_inert::put_text;
}  // namespace

extern "C" {

// Gives the netplay interface fixed answers so that callers run their ordinary offline path.
// Notifications have empty bodies, queries return constants, and the calls with output pointers
// fill them with idle values, except psx_netplay_input_desync, which leaves its three untouched.
// No state is kept here, so the calls have no required order. psx_netplay_release_pads is the
// exception that reaches a device, through the serial port module.
void psx_netplay_diag_tick(void) {}
void psx_netplay_present_local_view(void) {}
void psx_netplay_local_view_clear(void) {}
void psx_netplay_ice_stash_discard(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_stage_local(void) {}
void psx_netplay_pad_trace_dev(void) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
void psx_netplay_wait_recv(void) {}
int psx_netplay_peer_seats(void) { return 0; }
int psx_netplay_is_running(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
int psx_netplay_input_player(void) { return 0; }
int psx_netplay_content_note(void) { return 0; }
int psx_netplay_seat_count(void) { return 0; }
int psx_netplay_sim_pad(void) { return 0; }
int psx_netplay_local_view_shed(void) { return 0; }
int psx_netplay_local_view(void) { return 0; }
int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }
int psx_netplay_peer_disconnected(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
u32 psx_netplay_resolved_through(void) { return 0; }
u32 psx_netplay_hash_confirm_through(void) { return 0; }
// The slot number is ignored and nothing is queued, so 0 tells the caller that no request was
// taken.
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_input_desync(u32 *, u32 *, u32 *) { return 0; }
// Slot and port are indices, for which 0 would be a valid answer, so -1 stands for none.
int psx_netplay_local_slot(void) { return -1; }
int psx_netplay_local_port(void) { return -1; }
int psx_netplay_start(void) { return -1; }
const char *psx_netplay_transport_name(void) { return "none"; }
// Answers 1 at once, so a loop that polls until a tick is admitted ends on its first call.
int psx_netplay_poll_admit(void) { return 1; }
int psx_netplay_input_delay(void) { return 2; }
int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
int psx_netplay_live_pad_buttons(u16 *buttons) {
    // Button words are active low, so all ones means that nothing is pressed. The word is written
    // even though the result is 0.
    if (buttons) *buttons = 0xFFFFu;
    return 0;
}
int psx_netplay_diag_snapshot(char *text, size_t size, int *max_players, int *players) {
    put_text(text, size, "off");
    // Both counts are optional: a null pointer is skipped, and the text is written either way.
    if (max_players) *max_players = 0;
    if (players) *players = 0;
    return 0;
}
void psx_netplay_link_diag(char *text, size_t size) { put_text(text, size, "off"); }
void psx_netplay_admit_wait_info(char *text, size_t size, u32 *sim_tick, int *remote_lead) {
    put_text(text, size, "off");
    if (sim_tick) *sim_tick = 0;
    if (remote_lead) *remote_lead = 0;
}
void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(); }

}  // extern "C"
