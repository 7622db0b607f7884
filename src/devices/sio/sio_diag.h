// Traffic records of the SIO port: counters, the byte, interrupt, card-transaction and card
// handoff rings, the audit of the synchronous pad path, and read-only getters for the debug
// server and the freeze watchdog. Nothing here changes what the guest sees.
//
// Everything is written on the emulation thread only. The freeze watchdog's heartbeat thread
// reads counters, sequences, indices, the freeze diagnostics and the IRQ ring while they are
// being written, so counters, sequences and indices are relaxed atomics; a ring record read
// while it is being filled may be torn, which that reader accepts.
#pragma once
#include <atomic>

#include "util/types.h"

// A counter with one writer and lock-free readers on other threads. Increments are a
// relaxed load and store (there is only one writer), so they cost a plain add.
template <class T>
struct SioRelaxed {
    std::atomic<T> v;
    constexpr SioRelaxed(T x = 0) noexcept : v(x) {}
    SioRelaxed(const SioRelaxed &) = delete;
    SioRelaxed &operator=(const SioRelaxed &) = delete;
    operator T() const noexcept { return v.load(std::memory_order_relaxed); }
    SioRelaxed &operator=(T x) noexcept {
        v.store(x, std::memory_order_relaxed);
        return *this;
    }
    T operator++() noexcept {
        const T n = static_cast<T>(v.load(std::memory_order_relaxed) + 1);
        v.store(n, std::memory_order_relaxed);
        return n;
    }
    T operator++(int) noexcept {
        const T o = v.load(std::memory_order_relaxed);
        v.store(static_cast<T>(o + 1), std::memory_order_relaxed);
        return o;
    }
};

enum : u32 {
    SIO_TRACE_RING = 1048576u,
    SIO_IRQ_RING = 1048576u,
    SIO_TXN_RING = 65536u,
    SIO_TXN_KEEP_BYTES = 256u,
    SIO_HANDOFF_RING = 256u,
};

// One exchanged byte.
struct SioTraceRecord {
    u32 seq;
    u8 tx;
    u8 rx;
    u8 mc_pre;
    u8 mc_post;
    u8 dev_pre;
    u8 dev_post;
    u16 ctrl;
    u32 func;
    u8 abort;
    u8 irq_cd;  // legacy ACK countdown, clamped to 255
    u8 in_exc;
    u8 ctr;  // guest RAM byte at 0x00007514
    u32 sr;
    u8 slot0;  // parked card states
    u8 slot1;
};

// One IRQ 7 raised by the port.
struct SioIrqRecord {
    u32 seq;
    u32 byte_seq;
    u32 i_stat_before;
    u32 i_stat_after;
    u32 mc_state;
    u32 active_device;
    u32 ctrl;
    u32 func;
    u32 counter_7514;
    u8 src;  // 1 card, 2 pad
    u8 slot;
    u8 delay;
    u8 undone;  // 1 once a state load went back before its byte sequence
};

// One memory-card transaction.
struct SioCardTxnRecord {
    u32 txn_seq;
    u32 start_byte_seq;
    u32 end_byte_seq;
    u32 start_func;
    u32 end_func;
    u8 slot;
    u8 cmd;
    u16 sector;  // 0xFFFF until the card state reaches 6
    u16 acks;
    u8 terminal_state;
    u8 end_reason;
    u16 bytes;
    u8 tx[SIO_TXN_KEEP_BYTES];
    u8 rx[SIO_TXN_KEEP_BYTES];
};

// One record of the card traffic around I_MASK bit 7.
struct SioCardHandoffRecord {
    u8 kind;
    u8 byte;
    u16 imask;
    u32 pc;
    u32 func;
    u32 ctrl;
    u32 stat;
    u32 card_state;
    u64 cyc;
};

// Handoff record kinds.
enum : u8 {
    SIO_HANDOFF_PROBE_ABORT = 1,
    SIO_HANDOFF_B7_SET = 2,
    SIO_HANDOFF_B7_CLEAR = 3,
    SIO_HANDOFF_TX = 4,
    SIO_HANDOFF_CARD_ACK = 5,
};

// Audit of the synchronous pad path, per device answering after the byte.
struct SioCardArmAuditEntry {
    u32 tx_total;
    u32 armed;
    u32 no_ack;
    u32 no_ackirqen;
    u32 ctrl_last;
    u32 stat_pre_last;
    u32 stat_post_last;
};
struct SioCardArmAudit {
    SioCardArmAuditEntry card;
    SioCardArmAuditEntry pad;
    SioCardArmAuditEntry none;
};

struct SioPaceState {
    u64 sio_model;  // 1 "cycle_paced"
    u64 sio_quantum_cycles;
    u64 shift_active;
    s64 shift_remaining;
    u64 tx_buffered;
    u64 ack_active;
    s64 ack_remaining;
    u64 bus_owner;  // 0 none, 1 card, 2 pad, 3 other
    u64 bus_byte_index;
    u64 tx_writes_buffered;
    u64 tx_writes_dropped_busy;
    u64 tx_writes_dropped_cross_device;
    u64 tx_buffer_promoted;
    u64 tx_buffer_promoted_during_card;
    u64 pad_byte_processed_in_card_data;
    u64 cross_device_pad_during_card;
};

// Burst statistics are not kept; the record always reads as zeros.
struct SioBurstStats {
    u64 calls;
    u64 iters_total;
    u64 iter_max;
    u64 break_idle;
    u64 break_mode_clear;
    u64 break_capped;
    u64 fires_in_burst;
    u64 last_iters;
    u64 last_break_reason;  // 1 idle, 2 mode_clear, 3 capped
    u64 reserved;
};

extern "C" {
// Counters; the port's start-up leaves them alone.
extern SioRelaxed<u32> sio_tx_writes;
extern SioRelaxed<u32> sio_tx_gated;
extern SioRelaxed<u16> sio_last_ctrl_on_tx;
extern SioRelaxed<u32> sio_mc_probe_count;
extern SioRelaxed<u32> sio_mc_last_caller;
extern SioRelaxed<u32> sio_mc_abort_count;
extern SioRelaxed<u32> sio_mc_abort_state;
extern SioRelaxed<u32> sio_mc_abort_ctrl;
extern SioRelaxed<u32> sio_mc_ack_count;
extern SioRelaxed<u32> sio_mc_cmd_count;
extern SioRelaxed<u32> sio_mc_read_count;
extern SioRelaxed<u32> sio_mc_read_done;
extern SioRelaxed<u32> sio_mc_max_state;
extern SioRelaxed<u64> s_pace_tx_writes_buffered;
extern SioRelaxed<u64> s_pace_tx_writes_dropped_busy;
extern SioRelaxed<u64> s_pace_tx_buffer_promoted;
extern SioRelaxed<u64> s_pace_tx_buffer_promoted_during_card;
extern SioRelaxed<u64> s_pace_pad_byte_processed_in_card_data;
extern SioRelaxed<u64> s_pace_shift_completes;
extern SioRelaxed<u64> s_pace_ack_fires;
extern SioRelaxed<u64> s_sio_advance_called;
extern SioRelaxed<u64> s_sio_advance_with_work;
// Bytes exchanged so far (the byte ring's sequence).
extern SioRelaxed<u32> sio_trace_seq;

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

// Feeding points, called by the port.
// A byte was routed (called before sio_trace_seq moves on).
void sio_diag_trace_byte(u8 tx, u8 rx, u8 mc_pre, u8 mc_post, u8 dev_pre, u8 dev_post, int aborted);
// IRQ 7 was raised; I_STAT around the raise.
void sio_diag_irq_record(u32 i_stat_before, u32 i_stat_after, u8 src, u8 slot, u8 delay, u32 mc_state,
                         u32 byte_seq);
// A state load set the byte sequence back (or on) to byte_seq, with irq_due when the loaded
// port still has the interrupt of that byte to raise: the IRQ records of the timeline the load
// undid (above that byte sequence, or at it when it is still due) are marked undone.
void sio_diag_byte_seq_restored(u32 byte_seq, int irq_due);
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
// The same audit update as a standalone operation.
void sio_card_arm_audit_record(u32 device, u16 ctrl, u16 stat_pre, u16 stat_post, int ack_scheduled, s32 countdown);

// Getters: no side effects; every out-pointer may be null.
u32 sio_get_trace(const SioTraceRecord **buf, u32 *idx);
u32 sio_get_irq_ring(const SioIrqRecord **buf, u32 *idx);
u32 sio_get_card_txns(const SioCardTxnRecord **buf, u32 *idx, u8 *open);
// The transaction being filled, or null when none is open.
const SioCardTxnRecord *sio_get_card_txn_live(void);
const SioCardHandoffRecord *sio_get_card_handoff(u32 *idx, u32 *count);
u32 sio_card_handoff_cap(void);
u8 sio_card_handoff_armed(void);
void sio_get_card_arm_audit(SioCardArmAudit *out);
s32 sio_get_card_arm_countdown_after(void);
void sio_get_pace_state(SioPaceState *out);
void sio_get_burst_stats(SioBurstStats *out);
u64 sio_get_advance_called(void);
u64 sio_get_advance_with_work(void);
u32 sio_get_tx_writes(void);
u32 sio_get_tx_gated(void);
u16 sio_get_last_ctrl_on_tx(void);
u32 sio_get_mc_probe_count(void);
u32 sio_get_mc_ack_count(void);
u32 sio_get_mc_cmd_count(void);
u32 sio_get_mc_read_count(void);
u32 sio_get_mc_read_done(void);
u32 sio_get_mc_last_caller(void);
u32 sio_get_mc_abort_count(void);
u32 sio_get_mc_abort_state(void);
u32 sio_get_mc_abort_ctrl(void);
u32 sio_get_mc_max_state(void);
// Legacy countdown armed and its value, status, control, and whether a card exchange (live
// or parked) is busy.
void sio_get_freeze_diag(u32 *countdown_armed, s32 *countdown, u16 *stat, u16 *ctrl, u32 *card_busy);
}
