// SIO traffic counters; the rings behind the feeding points are not kept yet.
#include "devices/sio_diag.h"

extern "C" {
// Gives the SIO counters their storage, starting at zero, and gives the feeding points empty
// bodies. A caller can therefore report a byte, interrupt or card transaction at any time, in any
// order, and no state here changes.
u32 sio_tx_writes = 0;
u32 sio_tx_gated = 0;
u16 sio_last_ctrl_on_tx = 0;
u32 sio_mc_probe_count = 0;
u32 sio_mc_last_caller = 0;
u32 sio_mc_abort_count = 0;
u32 sio_mc_abort_state = 0;
u32 sio_mc_abort_ctrl = 0;
u32 sio_mc_ack_count = 0;
u32 sio_mc_cmd_count = 0;
u32 sio_mc_read_count = 0;
u32 sio_mc_read_done = 0;
u32 sio_mc_max_state = 0;
u64 s_pace_tx_writes_buffered = 0;
u64 s_pace_tx_writes_dropped_busy = 0;
u64 s_pace_tx_buffer_promoted = 0;
u64 s_pace_tx_buffer_promoted_during_card = 0;
u64 s_pace_pad_byte_processed_in_card_data = 0;
u64 s_pace_shift_completes = 0;
u64 s_pace_ack_fires = 0;
u64 s_sio_advance_called = 0;
u64 s_sio_advance_with_work = 0;
// The empty trace call below does not advance this, so the code that routes a byte has to.
u32 sio_trace_seq = 0;

void sio_diag_trace_byte(u8, u8, u8, u8, u8, u8, int) {}
void sio_diag_irq_record(u32, u32, u8, u8, u8, u32, u32) {}
void sio_diag_txn_open(u32) {}
void sio_diag_txn_after_byte(u8, u8, u32, u32, int) {}
void sio_diag_txn_close(u8, u32) {}
void sio_diag_txn_forget(void) {}
void sio_diag_handoff_tx(u8, u16, u16, u32) {}
void sio_diag_handoff_ack(int, u16, u16, u32) {}
void sio_diag_handoff_imask(u32, u32, u16, u16, u32) {}
void sio_diag_audit_sync(u32, u16, u16, u16, int, s32) {}
}
