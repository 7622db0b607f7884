// SIO traffic records. The rings (about 100 MiB together) are zero-initialised statics that
// are written in place and never cleared, so pages no record reached cost nothing.
#include "devices/sio/sio_diag.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/trace/ring_storage.h"
#include "util/debug_rings.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_internal.h"

extern "C" {
SioRelaxed<u32> sio_tx_writes;
SioRelaxed<u32> sio_tx_gated;
SioRelaxed<u16> sio_last_ctrl_on_tx;
SioRelaxed<u32> sio_mc_probe_count;
SioRelaxed<u32> sio_mc_last_caller;
SioRelaxed<u32> sio_mc_abort_count;
SioRelaxed<u32> sio_mc_abort_state;
SioRelaxed<u32> sio_mc_abort_ctrl;
SioRelaxed<u32> sio_mc_ack_count;
SioRelaxed<u32> sio_mc_cmd_count;
SioRelaxed<u32> sio_mc_read_count;
SioRelaxed<u32> sio_mc_read_done;
SioRelaxed<u32> sio_mc_max_state;
SioRelaxed<u64> s_pace_tx_writes_buffered;
SioRelaxed<u64> s_pace_tx_writes_dropped_busy;
SioRelaxed<u64> s_pace_tx_buffer_promoted;
SioRelaxed<u64> s_pace_tx_buffer_promoted_during_card;
SioRelaxed<u64> s_pace_pad_byte_processed_in_card_data;
SioRelaxed<u64> s_pace_shift_completes;
SioRelaxed<u64> s_pace_ack_fires;
SioRelaxed<u64> s_sio_advance_called;
SioRelaxed<u64> s_sio_advance_with_work;
SioRelaxed<u32> sio_trace_seq;
}

namespace {

// The byte and IRQ rings keep each record at its sequence modulo the ring size, so a reader
// finds a sequence where it was written: also after a state load sets the byte sequence back
// (the undone timeline's bytes are then written over as the new one numbers them again) and
// after stretches with the rings off, which count the sequences but record nothing.
RingStorage<SioTraceRecord, SIO_TRACE_RING> sio_trace_buf;

RingStorage<SioIrqRecord, SIO_IRQ_RING> sio_irq_buf;
SioRelaxed<u32> sio_irq_seq;

RingStorage<SioCardTxnRecord, SIO_TXN_RING> sio_txn_buf;
SioRelaxed<u32> sio_txn_idx;
SioRelaxed<u32> sio_txn_seq;
SioCardTxnRecord sio_txn_cur;
SioRelaxed<u8> sio_txn_open;

SioCardHandoffRecord s_card_handoff[SIO_HANDOFF_RING];
SioRelaxed<u32> s_card_handoff_idx;
SioRelaxed<u32> s_card_handoff_count;
SioRelaxed<u8> s_card_handoff_armed;

SioCardArmAudit s_card_arm_audit;
s32 s_card_arm_countdown;  // of the last transfer to the card

constexpr u32 k_counter_addr = 0x00007514u;

// The guest byte some drivers count their card retries in. Read without the guest
// accessor's hooks: a diagnostics read must never show up in a lockstep record or replay.
u8 counter_7514() {
    u32 w = 0;
    if (!psx_peek_word(k_counter_addr & ~3u, &w)) return 0;
    return static_cast<u8>(w >> ((k_counter_addr & 3u) * 8u));
}

u32 current_func() { return g_debug_current_func_addr; }

void handoff_record(u8 kind, u8 byte, u32 ctrl, u32 stat, u32 card_state) {
    SioCardHandoffRecord &r = s_card_handoff[s_card_handoff_idx];
    r.kind = kind;
    r.byte = byte;
    r.imask = static_cast<u16>(i_mask & 0x7FFu);
    r.pc = g_debug_last_store_pc;
    r.func = current_func();
    r.ctrl = ctrl;
    r.stat = stat;
    r.card_state = card_state;
    r.cyc = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1u) % SIO_HANDOFF_RING;
    ++s_card_handoff_count;
}

// Closes the open transaction. probe_state is the card state a probe-abort handoff record
// carries (the busy state when the select line was released, 0 from byte routing).
void txn_close(u8 reason, u32 terminal_state, u32 probe_state) {
    if (!sio_txn_open) return;
    SioCardTxnRecord &c = sio_txn_cur;
    c.end_func = current_func();
    c.terminal_state = static_cast<u8>(terminal_state);
    c.end_reason = reason;
    if (reason == SIO_TXN_ABORT_OTHER && c.bytes == 3 && c.tx[0] == 0x81 && c.tx[1] == 0x52) {
        handoff_record(SIO_HANDOFF_PROBE_ABORT, 0x52, sio_ctrl, sio_stat, probe_state);
        s_card_handoff_armed = 1;
    }
    if (g_psx_debug_rings) {
        sio_txn_buf[sio_txn_idx] = c;
        sio_txn_idx = (sio_txn_idx + 1u) % SIO_TXN_RING;
    }
    ++sio_txn_seq;
    sio_txn_open = 0;
}

SioCardArmAuditEntry *audit_for(u32 device) {
    if (device == SIO_DEV_CARD) return &s_card_arm_audit.card;
    if (device == SIO_DEV_PAD) return &s_card_arm_audit.pad;
    return &s_card_arm_audit.none;
}

// Port state read by the heartbeat thread while the emulation thread writes it.
template <class T>
T relaxed_peek(T &x) {
    return std::atomic_ref<T>(x).load(std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void sio_diag_trace_byte(u8 tx, u8 rx, u8 mc_pre, u8 mc_post, u8 dev_pre, u8 dev_post, int aborted) {
    if (!g_psx_debug_rings) return;
    const u32 seq = sio_trace_seq;
    SioTraceRecord &r = sio_trace_buf[seq % SIO_TRACE_RING];
    r.seq = seq;
    r.tx = tx;
    r.rx = rx;
    r.mc_pre = mc_pre;
    r.mc_post = mc_post;
    r.dev_pre = dev_pre;
    r.dev_post = dev_post;
    r.ctrl = sio_ctrl;
    r.func = current_func();
    r.abort = aborted ? 1 : 0;
    r.irq_cd = static_cast<u8>(sio_irq_countdown < 0 ? 0 : (sio_irq_countdown > 255 ? 255 : sio_irq_countdown));
    r.in_exc = static_cast<u8>(psx_get_in_exception());
    r.ctr = counter_7514();
    r.sr = memory_get_sr();
    r.slot0 = static_cast<u8>(mc_slots[0].state);
    r.slot1 = static_cast<u8>(mc_slots[1].state);
}

void sio_diag_irq_record(u32 i_stat_before, u32 i_stat_after, u8 src, u8 slot, u8 delay, u32 mc_state_pending,
                         u32 byte_seq) {
    if (!g_psx_debug_rings) {
        ++sio_irq_seq;
        return;
    }
    const u32 seq = sio_irq_seq;
    SioIrqRecord &r = sio_irq_buf[seq % SIO_IRQ_RING];
    r.seq = seq;
    r.byte_seq = byte_seq;
    r.i_stat_before = i_stat_before;
    r.i_stat_after = i_stat_after;
    r.mc_state = mc_state_pending;
    r.active_device = active_device;
    r.ctrl = sio_ctrl;
    r.func = current_func();
    r.counter_7514 = counter_7514();
    r.src = src;
    r.slot = slot;
    r.delay = delay;
    r.undone = 0;
    ++sio_irq_seq;
}

void sio_diag_byte_seq_restored(u32 byte_seq, int irq_due) {
    // The IRQ ring keeps its own sequence, so its records of the undone timeline stay; what
    // tells them is their byte sequence. Records still in force rise in byte sequence from the
    // oldest to the newest, so the undone ones are the newest few, behind those earlier loads
    // marked. The restored sequence is that of the state's last ACK: its interrupt belongs to
    // the state's past unless the state has it still to raise. The walk ends at the first slot
    // not recorded (the rings were off), which is at once while nothing records.
    const u32 total = sio_irq_seq;
    const u32 held = total < SIO_IRQ_RING ? total : SIO_IRQ_RING;
    for (u32 back = 1; back <= held; ++back) {
        const u32 seq = total - back;
        SioIrqRecord &r = sio_irq_buf[seq % SIO_IRQ_RING];
        if (r.seq != seq) break;
        if (r.undone) continue;
        if (r.byte_seq < byte_seq || (r.byte_seq == byte_seq && !irq_due)) break;
        r.undone = 1;
    }
}

void sio_diag_txn_open(u32 slot) {
    if (sio_txn_open) return;
    std::memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
    sio_txn_cur.txn_seq = sio_txn_seq;
    sio_txn_cur.start_byte_seq = sio_trace_seq;
    sio_txn_cur.start_func = current_func();
    sio_txn_cur.slot = static_cast<u8>(slot);
    sio_txn_cur.sector = 0xFFFF;
    sio_txn_open = 1;
}

void sio_diag_txn_after_byte(u8 tx, u8 rx, u32 state_before, u32 state_after, int ack_grew) {
    if (!sio_txn_open) return;
    SioCardTxnRecord &c = sio_txn_cur;
    if (c.bytes < SIO_TXN_KEEP_BYTES) {
        c.tx[c.bytes] = tx;
        c.rx[c.bytes] = rx;
    }
    ++c.bytes;
    c.end_byte_seq = sio_trace_seq;
    // The live command byte keeps the previous exchange's value until the card has taken
    // this exchange's command, so it only counts from the command byte on.
    if (c.cmd == 0 && state_before >= 1 && mc_cmd != 0) c.cmd = mc_cmd;
    // Only reads and writes carry a sector; an identify leaves the previous one in place.
    if (state_after >= 6 && state_after <= 18) c.sector = mc_sector;
    if (ack_grew) ++c.acks;

    if (state_before != 0 && state_after == 0) {
        const u8 reason = state_before == 1 ? SIO_TXN_ABORT_BAD_CMD
                          : (state_before == 12 || state_before == 18 || state_before == 22) ? SIO_TXN_SUCCESS
                                                                                               : SIO_TXN_ABORT_OTHER;
        txn_close(reason, state_before, 0);
    } else if (state_before == 0 && state_after == 0) {
        // Nobody answered the selection (an empty slot): the exchange ends here, or the
        // record would swallow the next exchange, on whatever slot it comes.
        txn_close(SIO_TXN_ABORT_OTHER, 0, 0);
    }
}

void sio_diag_txn_close(u8 reason, u32 terminal_state) { txn_close(reason, terminal_state, terminal_state); }

void sio_diag_txn_forget(void) { sio_txn_open = 0; }

void sio_diag_handoff_tx(u8 byte, u16 ctrl, u16 stat, u32 card_state) {
    if (byte == 0x81 && (ctrl & SIO_CTRL_SELECT)) s_card_handoff_armed = 1;
    if (!s_card_handoff_armed) return;
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57)
        handoff_record(SIO_HANDOFF_TX, byte, ctrl, stat, card_state);
}

void sio_diag_handoff_ack(int card_involved, u16 ctrl, u16 stat, u32 card_state) {
    if (s_card_handoff_armed && card_involved) handoff_record(SIO_HANDOFF_CARD_ACK, 0, ctrl, stat, card_state);
}

void sio_diag_handoff_imask(u32 old_mask, u32 new_mask, u16 ctrl, u16 stat, u32 card_state) {
    if (!s_card_handoff_armed) return;
    const bool was = (old_mask & 0x80u) != 0, now = (new_mask & 0x80u) != 0;
    if (was == now) return;
    handoff_record(now ? SIO_HANDOFF_B7_SET : SIO_HANDOFF_B7_CLEAR, 0, ctrl, stat, card_state);
}

void sio_card_arm_audit_record(u32 device, u16 ctrl, u16 stat_pre, u16 stat_post, int ack_scheduled, s32 countdown) {
    SioCardArmAuditEntry &a = *audit_for(device);
    ++a.tx_total;
    if (ack_scheduled)
        ++a.armed;
    else if (!(stat_post & SIO_STAT_ACK))
        ++a.no_ack;
    else
        ++a.no_ackirqen;
    a.ctrl_last = ctrl;
    a.stat_pre_last = stat_pre;
    a.stat_post_last = stat_post;
    if (device == SIO_DEV_CARD) s_card_arm_countdown = countdown;
}

void sio_diag_audit_sync(u32 device, u16 ctrl, u16 stat_pre, u16 stat_post, int ack_scheduled, s32 countdown) {
    sio_card_arm_audit_record(device, ctrl, stat_pre, stat_post, ack_scheduled, countdown);
}

u32 sio_get_trace(const SioTraceRecord **buf, u32 *idx) {
    if (buf) *buf = sio_trace_buf.data();
    const u32 seq = sio_trace_seq;
    if (idx) *idx = seq % SIO_TRACE_RING;
    return seq;
}

u32 sio_get_irq_ring(const SioIrqRecord **buf, u32 *idx) {
    if (buf) *buf = sio_irq_buf.data();
    const u32 seq = sio_irq_seq;
    if (idx) *idx = seq % SIO_IRQ_RING;
    return seq;
}

u32 sio_get_card_txns(const SioCardTxnRecord **buf, u32 *idx, u8 *open) {
    if (buf) *buf = sio_txn_buf.data();
    if (idx) *idx = sio_txn_idx;
    if (open) *open = sio_txn_open;
    return sio_txn_seq;
}

const SioCardTxnRecord *sio_get_card_txn_live(void) { return sio_txn_open ? &sio_txn_cur : nullptr; }

const SioCardHandoffRecord *sio_get_card_handoff(u32 *idx, u32 *count) {
    if (idx) *idx = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}

u32 sio_card_handoff_cap(void) { return SIO_HANDOFF_RING; }
u8 sio_card_handoff_armed(void) { return s_card_handoff_armed; }

void sio_get_card_arm_audit(SioCardArmAudit *out) {
    if (!out) return;
    *out = s_card_arm_audit;
}

s32 sio_get_card_arm_countdown_after(void) { return s_card_arm_countdown; }

void sio_get_pace_state(SioPaceState *out) {
    if (!out) return;
    out->sio_model = 1;
    out->sio_quantum_cycles = 64;
    out->shift_active = sio_shift_active;
    out->shift_remaining = sio_shift_remaining;
    out->tx_buffered = sio_tx_buffered;
    out->ack_active = sio_pending_ack;
    out->ack_remaining = sio_ack_remaining;
    out->bus_owner = sio_bus_owner;
    out->bus_byte_index = sio_bus_byte_index;
    out->tx_writes_buffered = s_pace_tx_writes_buffered;
    out->tx_writes_dropped_busy = s_pace_tx_writes_dropped_busy;
    out->tx_writes_dropped_cross_device = 0;
    out->tx_buffer_promoted = s_pace_tx_buffer_promoted;
    out->tx_buffer_promoted_during_card = s_pace_tx_buffer_promoted_during_card;
    out->pad_byte_processed_in_card_data = s_pace_pad_byte_processed_in_card_data;
    out->cross_device_pad_during_card = 0;
}

void sio_get_burst_stats(SioBurstStats *out) {
    if (out) std::memset(out, 0, sizeof *out);
}

u64 sio_get_advance_called(void) { return s_sio_advance_called; }
u64 sio_get_advance_with_work(void) { return s_sio_advance_with_work; }
u32 sio_get_tx_writes(void) { return sio_tx_writes; }
u32 sio_get_tx_gated(void) { return sio_tx_gated; }
u16 sio_get_last_ctrl_on_tx(void) { return sio_last_ctrl_on_tx; }
u32 sio_get_mc_probe_count(void) { return sio_mc_probe_count; }
u32 sio_get_mc_ack_count(void) { return sio_mc_ack_count; }
u32 sio_get_mc_cmd_count(void) { return sio_mc_cmd_count; }
u32 sio_get_mc_read_count(void) { return sio_mc_read_count; }
u32 sio_get_mc_read_done(void) { return sio_mc_read_done; }
u32 sio_get_mc_last_caller(void) { return sio_mc_last_caller; }
u32 sio_get_mc_abort_count(void) { return sio_mc_abort_count; }
u32 sio_get_mc_abort_state(void) { return sio_mc_abort_state; }
u32 sio_get_mc_abort_ctrl(void) { return sio_mc_abort_ctrl; }
u32 sio_get_mc_max_state(void) { return sio_mc_max_state; }

void sio_get_freeze_diag(u32 *countdown_armed, s32 *countdown, u16 *stat, u16 *ctrl, u32 *card_busy) {
    if (countdown_armed) *countdown_armed = relaxed_peek(sio_irq_pending);
    if (countdown) *countdown = relaxed_peek(sio_irq_countdown);
    if (stat) *stat = relaxed_peek(sio_stat);
    if (ctrl) *ctrl = relaxed_peek(sio_ctrl);
    if (card_busy) {
        const u32 live = relaxed_peek(mc_state);
        const u32 s0 = relaxed_peek(mc_slots[0].state);
        const u32 s1 = relaxed_peek(mc_slots[1].state);
        *card_busy = (live | s0 | s1) != 0 ? 1u : 0u;
    }
}

}  // extern "C"
