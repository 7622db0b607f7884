// Traffic records of the SIO port: counters, and the points at which the port feeds its
// byte, interrupt, card-transaction and handoff rings and the synchronous-path audit. The
// rings are not kept yet, so the feeding points are empty; the counters are live.
#pragma once
#include "core/types.h"

extern "C" {
// Counters; the port's start-up leaves them alone.
extern u32 sio_tx_writes;
extern u32 sio_tx_gated;
extern u16 sio_last_ctrl_on_tx;
extern u32 sio_mc_probe_count;
extern u32 sio_mc_last_caller;
extern u32 sio_mc_abort_count;
extern u32 sio_mc_abort_state;
extern u32 sio_mc_abort_ctrl;
extern u32 sio_mc_ack_count;
extern u32 sio_mc_cmd_count;
extern u32 sio_mc_read_count;
extern u32 sio_mc_read_done;
extern u32 sio_mc_max_state;
extern u64 s_pace_tx_writes_buffered;
extern u64 s_pace_tx_writes_dropped_busy;
extern u64 s_pace_tx_buffer_promoted;
extern u64 s_pace_tx_buffer_promoted_during_card;
extern u64 s_pace_pad_byte_processed_in_card_data;
extern u64 s_pace_shift_completes;
extern u64 s_pace_ack_fires;
extern u64 s_sio_advance_called;
extern u64 s_sio_advance_with_work;
// Bytes exchanged so far (the byte ring's sequence).
extern u32 sio_trace_seq;

// Why a card transaction ended.
enum : u8 {
    SIO_TXN_OPEN = 0,
    SIO_TXN_SUCCESS = 1,
    SIO_TXN_ABORT_RESELECT = 2,
    SIO_TXN_ABORT_RESET = 3,
    SIO_TXN_ABORT_SLOT = 4,
    SIO_TXN_ABORT_BAD_CMD = 5,
    SIO_TXN_ABORT_OTHER = 6,
};

// A byte was routed (called before sio_trace_seq moves on).
void sio_diag_trace_byte(u8 tx, u8 rx, u8 mc_pre, u8 mc_post, u8 dev_pre, u8 dev_post, int aborted);
// IRQ 7 was raised; I_STAT around the raise.
void sio_diag_irq_record(u32 i_stat_before, u32 i_stat_after, u8 src, u8 slot, u8 delay, u32 mc_state,
                         u32 byte_seq);
// Card transactions: opened when none is open; extended after each card byte (closing it
// when the card went idle); closed from the port's abandon points.
void sio_diag_txn_open(u32 slot);
void sio_diag_txn_after_byte(u8 tx, u8 rx, u32 state_before, u32 state_after, int ack_grew);
void sio_diag_txn_close(u8 reason, u32 terminal_state);
// Start-up: no transaction is open (nothing is recorded).
void sio_diag_txn_forget(void);
// Card handoff log: a data write, an ACK that raised IRQ 7, an I_MASK write.
void sio_diag_handoff_tx(u8 byte, u16 ctrl, u16 stat, u32 card_state);
void sio_diag_handoff_ack(int card_involved, u16 ctrl, u16 stat, u32 card_state);
void sio_diag_handoff_imask(u32 old_mask, u32 new_mask, u16 ctrl, u16 stat, u32 card_state);
// Synchronous pad path: one byte exchanged at once.
void sio_diag_audit_sync(u32 device, u16 ctrl, u16 stat_pre, u16 stat_post, int ack_scheduled, s32 countdown);
}
