// Serial I/O port 0: registers, the byte timing in guest cycles (1,088 cycles a byte, the
// ACK and IRQ 7 170 cycles later), routing of each byte to the pad or the memory card, and
// the parking of an unfinished card exchange per slot.
#include <cstring>

#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/debug_hooks.h"
#include "core/time/cycles.h"
#include "core/trace/card_trace.h"
#include "core/trace/event_ring.h"
#include "devices/devices_test_seams.h"
#include "devices/sio/sio.h"
#include "devices/sio/sio_diag.h"
#include "devices/sio/sio_internal.h"
#include "platform/env.h"

namespace {

constexpr u32 k_sio_base = 0x1F801040u;
constexpr s32 k_byte_cycles = 1088;
// Counted from the moment a byte is exchanged. It is shorter than k_byte_cycles, so the ACK of one
// byte fires before a byte promoted behind it completes, and one pending-ACK slot is enough for
// paced transfers.
constexpr s32 k_ack_delay = 170;
constexpr s32 k_sync_ack_cycles = k_byte_cycles + k_ack_delay;
// Used when the exchange happens at the register write itself: 1,088 + 170 = 1,258 cycles put the
// ACK where a paced byte would have had it.
constexpr u64 k_present_hold_cycles = 5644800;

// Values of sio_bus_owner, decided at write time from the first byte after a select. active_device
// changes only when a byte is actually exchanged, so the two can differ while that byte is still
// shifting.
enum : u32 { BUS_NONE = 0, BUS_CARD = 1, BUS_PAD = 2, BUS_OTHER = 3 };

u32 sio_debug_poll_counter = 0;

bool card_busy(u32 state) { return state != 0; }

// Synchronous pad mode: PSX_SIO_PAD_SYNC_RX, read once.
int g_pad_sync_rx = -1;
// -1 means not read yet. The environment is consulted on the first call and again only after
// sio_reset_env_cache.
bool pad_sync_rx() {
    if (g_pad_sync_rx < 0) g_pad_sync_rx = platform_env_flag_is_1("PSX_SIO_PAD_SYNC_RX") ? 1 : 0;
    return g_pad_sync_rx != 0;
}

// Presentation hold.
u32 s_hold_armed = 0;
// Value of sio_trace_seq when the measure began; a different value means that a byte has been
// exchanged since.
u32 s_hold_seq = 0;
u64 s_hold_cycle = 0;

}  // namespace

extern "C" {
u8 sio_tx_data = 0;
u8 sio_rx_data = 0xFF;
u16 sio_mode = 0;
u16 sio_baud = 0;
u16 sio_stat = SIO_STAT_RESET;
u16 sio_ctrl = 0;
u32 active_device = SIO_DEV_NONE;
u32 selected_slot = 0;

// Gate for sio_advance and sio_cycles_to_irq. Code that starts a shift or leaves an ACK pending
// must set it, or the transfer stalls under sio_advance; it may drop only when neither is
// outstanding.
u32 g_sio_timing_active = 0;
u32 sio_shift_active = 0;
u8 sio_shift_byte = 0;
s32 sio_shift_remaining = 0;
u32 sio_tx_buffered = 0;
u8 sio_tx_buffer = 0;
// The ACK interrupt enable is sampled when the byte is written and travels with it: from the
// buffer to the shifter, then to sio_pending_ack_irq_en.
u32 sio_shift_ack_irq_en = 0;
u32 sio_tx_buffer_ack_irq_en = 0;
u32 sio_pending_ack = 0;
s32 sio_ack_remaining = 0;
u32 sio_pending_ack_irq_en = 0;
u32 sio_bus_owner = BUS_NONE;
u32 sio_bus_byte_index = 0;
// Number of status reads that may still see the ACK bit before sio_read drops it.
s32 sio_ack_visible_reads = 0;
u32 sio_irq_pending = 0;
s32 sio_irq_countdown = 0;
u8 sio_irq_pending_source = 0;
u8 sio_irq_pending_slot = 0;
u8 sio_irq_pending_delay = 0;
u8 sio_irq_pending_mc_state = 0;
u32 sio_irq_pending_byte_seq = 0;
}

namespace {

// Drops the shifting byte, the buffered byte and the unfired ACK together. Status bits, bus owner
// and g_sio_timing_active are left alone, so each caller settles those itself.
void cancel_transfer() {
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_tx_buffered = 0;
    sio_pending_ack = 0;
    sio_ack_remaining = 0;
}

// Snapshots the exchange for the interrupt record, since device and card state may have moved on
// by the time the ACK fires. It must run after sio_process_byte, which updates active_device and
// mc_state. Source 1 is the card; 2 covers everything else, an unanswered byte included.
void record_pending(void) {
    sio_irq_pending_source = active_device == SIO_DEV_CARD ? 1 : 2;
    sio_irq_pending_slot = static_cast<u8>(selected_slot);
    sio_irq_pending_delay = static_cast<u8>(k_ack_delay);
    sio_irq_pending_mc_state = static_cast<u8>(mc_state);
    sio_irq_pending_byte_seq = sio_trace_seq;
}

// Callers must run this before they clear mc_state or sio_ctrl, because both values are kept for
// diagnosis. From write_ctrl the control value recorded is the newly written one.
void count_card_abort(u32 state) {
    ++sio_mc_abort_count;
    sio_mc_abort_state = state;
    sio_mc_abort_ctrl = sio_ctrl;
}

// i_stat is read before and after the raise so that the record can tell a fresh interrupt from one
// already pending. Detail is 0 for a paced ACK and 1 for the countdown.
void raise_irq7(int detail) {
    const u32 before = i_stat;
    psx_irq_raise(7, detail);
    event_ring_record_aux(10, 28, static_cast<u32>(detail));
    sio_diag_irq_record(before, i_stat, sio_irq_pending_source, sio_irq_pending_slot, sio_irq_pending_delay,
                        sio_irq_pending_mc_state, sio_irq_pending_byte_seq);
}

// Hands one card byte to the card protocol and extends the open transaction with it.
void card_byte(u8 byte) {
    // State and ACK count are taken before the call; comparing the count afterwards shows whether
    // this particular byte was acknowledged.
    const u32 before = mc_state;
    const u32 acks = sio_mc_ack_count;
    mc_process_byte(byte);
    sio_diag_txn_after_byte(byte, sio_rx_data, before, mc_state, sio_mc_ack_count != acks);
}

// The line reads as 0xFF and SIO_STAT_ACK is not set, so complete_shift schedules neither ACK nor
// interrupt for the byte.
void no_device_answer() {
    sio_rx_data = 0xFF;
    sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
}

// Routes one exchanged byte to the device that answers it.
void sio_process_byte(u8 byte) {
    const u32 dev_pre = active_device;
    const u32 mc_pre = mc_state;
    const u32 aborts = sio_mc_abort_count;

    if (active_device == SIO_DEV_CARD) {
        // In mid-exchange every value is payload, so 0x81 and 0x01 must not be taken as device
        // addresses here.
        if (card_busy(mc_state)) {
            card_byte(byte);
        } else if (byte == 0x81) {
            sio_diag_txn_open(mc_slot);
            card_byte(byte);
        } else {
            // The card has finished and the byte does not address it again. The port is sampled
            // anew and the byte is treated as a first byte, so a pad can be addressed without
            // releasing select.
            active_device = SIO_DEV_NONE;
            selected_slot = (sio_ctrl & SIO_CTRL_PORT) ? 1 : 0;
            if (byte == 0x01) {
                active_device = SIO_DEV_PAD;
                pad_process_byte(byte);
            } else {
                no_device_answer();
            }
        }
    } else if (active_device == SIO_DEV_PAD) {
        // Once the pad is addressed, all values go to it, 0x81 included, until active_device
        // changes.
        pad_process_byte(byte);
    } else {
        // The port bit is sampled only while no exchange is running; changing it in mid-exchange
        // does not move that exchange to the other slot.
        selected_slot = (sio_ctrl & SIO_CTRL_PORT) ? 1 : 0;
        if (byte == 0x81) {
            // Brings in the slot's parked registers first. If an exchange was parked there, the
            // new address byte abandons it: it is counted and closed while mc_state still holds
            // the old state, then cleared so that the card sees 0x81 as a start.
            mc_slot_to_live(&mc_slots[selected_slot]);
            if (card_busy(mc_state)) {
                count_card_abort(mc_state);
                sio_diag_txn_close(SIO_TXN_ABORT_RESELECT, mc_state);
                mc_state = 0;
            }
            active_device = SIO_DEV_CARD;
            mc_slot = selected_slot;
            ++sio_mc_probe_count;
            sio_mc_last_caller = g_debug_current_func_addr;
            sio_diag_txn_open(mc_slot);
            card_byte(byte);
        } else if (byte == 0x01) {
            if (card_busy(mc_state)) {
                // Parks the card's live state under the slot it belongs to, mc_slot, which need
                // not be selected_slot. The live state is then cleared so that the pad exchange
                // does not look like a busy card.
                mc_live_to_slot(&mc_slots[mc_slot]);
                mc_state = 0;
            }
            active_device = SIO_DEV_PAD;
            pad_process_byte(byte);
        } else {
            // Neither address byte: this can only continue a parked exchange. It resumes when the
            // selected slot is the one last addressed; otherwise the parked exchange is closed as
            // aborted and the byte goes unanswered.
            mc_slot_to_live(&mc_slots[selected_slot]);
            bool resumed = false;
            if (card_busy(mc_state)) {
                if (selected_slot == mc_slot) {
                    active_device = SIO_DEV_CARD;
                    sio_diag_txn_open(mc_slot);
                    card_byte(byte);
                    resumed = true;
                } else {
                    sio_diag_txn_close(SIO_TXN_ABORT_SLOT, mc_state);
                }
            }
            if (!resumed) {
                mc_state = 0;
                no_device_answer();
            }
        }
    }

    sio_diag_trace_byte(byte, sio_rx_data, static_cast<u8>(mc_pre), static_cast<u8>(mc_state),
                        static_cast<u8>(dev_pre), static_cast<u8>(active_device), sio_mc_abort_count != aborts);
    // Advances for every routed byte, pad and unanswered bytes included. sio_hold_present_for_card
    // relies on this as its sign of progress.
    ++sio_trace_seq;
}

// Exchanges the shifting byte: routes it and schedules the ACK the device raised.
void complete_shift() {
    const u8 byte = sio_shift_byte;
    if (byte == 0x01 && mc_state >= 10 && mc_state <= 12) ++s_pace_pad_byte_processed_in_card_data;
    // Cleared before routing so that an ACK bit found afterwards can only come from this byte.
    sio_stat &= static_cast<u16>(~SIO_STAT_ACK);
    sio_process_byte(byte);
    ++s_pace_shift_completes;
    sio_shift_active = 0;
    record_pending();
    if (sio_stat & SIO_STAT_ACK) {
        sio_pending_ack = 1;
        sio_ack_remaining = k_ack_delay;
        sio_pending_ack_irq_en = sio_shift_ack_irq_en;
    }
    // The ACK level shows only when the ACK fires.
    sio_stat &= static_cast<u16>(~SIO_STAT_ACK);
    // The buffered byte starts at once with a full byte time, while the ACK of the byte just
    // exchanged counts down beside it.
    if (sio_tx_buffered) {
        sio_tx_buffered = 0;
        sio_shift_active = 1;
        sio_shift_byte = sio_tx_buffer;
        sio_shift_remaining = k_byte_cycles;
        sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
        ++sio_bus_byte_index;
        ++s_pace_tx_buffer_promoted;
        if (sio_bus_owner == BUS_CARD) ++s_pace_tx_buffer_promoted_during_card;
        sio_stat |= SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
    } else {
        sio_stat |= SIO_STAT_BYTE_DONE;
        // With an ACK still pending the gate must stay on, or the ACK would never be reached;
        // fire_ack then closes it.
        if (!sio_pending_ack) g_sio_timing_active = 0;
    }
}

void fire_ack() {
    sio_pending_ack = 0;
    sio_stat |= SIO_STAT_ACK;
    sio_ack_visible_reads = 2;
    // Either enable suffices: the one sampled when the byte was written, or the one in the control
    // register now. Without both, the ACK level still appears but no interrupt is raised.
    if (sio_pending_ack_irq_en || (sio_ctrl & SIO_CTRL_ACK_IRQ)) {
        sio_stat |= SIO_STAT_IRQ;
        raise_irq7(0);
        sio_diag_handoff_ack(sio_irq_pending_source == 1 || active_device == SIO_DEV_CARD, sio_ctrl, sio_stat,
                             mc_state);
        ++s_pace_ack_fires;
    }
    // A following byte may already be shifting, in which case timing has to continue.
    if (!sio_shift_active && !sio_tx_buffered) g_sio_timing_active = 0;
}

// Steps from event to event within n cycles, so work scheduled by one event can still fall due in
// the same call. With two bytes queued and n = 3,000, the first is exchanged at 1,088 and
// acknowledged at 1,258; the second is exchanged at 2,176 and acknowledged at 2,346, if the device
// acknowledges both. The remaining 654 cycles pass without an event.
void sio_pace_walk(s32 n) {
    for (;;) {
        const bool shift_due = sio_shift_active && sio_shift_remaining <= 0;
        const bool ack_due = sio_pending_ack && sio_ack_remaining <= 0;
        // Events already due are still served after the cycles run out, which happens when a byte
        // and an ACK share the last cycle.
        if (n <= 0 && !shift_due && !ack_due) return;

        enum { NONE, SHIFT, ACK } ev = NONE;
        s32 step;
        if (shift_due) {
            ev = SHIFT;
            step = 0;
        } else if (ack_due) {
            ev = ACK;
            step = 0;
        } else {
            if (sio_shift_active && sio_shift_remaining <= n) {
                ev = SHIFT;
                step = sio_shift_remaining;
            } else {
                step = n;
            }
            // On a shared cycle the byte is exchanged before the ACK fires.
            if (sio_pending_ack && (sio_ack_remaining < step || (sio_ack_remaining == step && ev != SHIFT))) {
                ev = ACK;
                step = sio_ack_remaining;
            }
        }

        // Both counters are charged before the handler runs. Reversed, a counter the handler has
        // just started would lose time that passed before it existed.
        if (sio_shift_active) sio_shift_remaining -= step;
        if (sio_pending_ack) sio_ack_remaining -= step;
        n -= step;
        if (ev == NONE) return;
        if (ev == SHIFT)
            complete_shift();
        else
            fire_ack();
    }
}

void legacy_countdown_step() {
    if (!sio_irq_pending || sio_irq_countdown <= 0) return;
    if (--sio_irq_countdown != 0) return;
    sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK | SIO_STAT_IRQ;
    sio_irq_pending = 0;
    sio_ack_visible_reads = 2;
    raise_irq7(1);
}

void poll_debug_server() {
    if (++sio_debug_poll_counter % 1024 == 0) psx_debug_poll();
}

// Takes one of three paths: ignored with transmit off, exchanged at once in synchronous pad mode,
// or queued for sio_pace_walk. On the queued path, three quick writes put the first byte in the
// shifter and the second in the buffer, and drop the third.
void write_data(u8 byte) {
    const u16 stat_pre = sio_stat;
    sio_tx_data = byte;
    ++sio_tx_writes;
    sio_last_ctrl_on_tx = sio_ctrl;
    sio_diag_handoff_tx(byte, sio_ctrl, sio_stat, mc_state);

    // The byte stays in sio_tx_data and is counted, but nothing is transferred.
    if (!(sio_ctrl & SIO_CTRL_TX_ENABLE)) {
        ++sio_tx_gated;
        return;
    }

    // A card exchange always keeps its paced timing, even with this mode on. The bus-owner test
    // also catches pad bytes that follow one the pad did not keep active.
    if (pad_sync_rx() && active_device != SIO_DEV_CARD &&
        (byte == 0x01 || active_device == SIO_DEV_PAD || sio_bus_owner == BUS_PAD)) {
        cancel_transfer();
        sio_bus_owner = BUS_PAD;
        ++sio_bus_byte_index;
        g_sio_timing_active = 0;
        // The earlier ACK level is set aside so that this byte's own ACK can be recognised; it is
        // put back below if the byte raises none.
        const u16 level = sio_stat & SIO_STAT_ACK;
        sio_stat &= static_cast<u16>(~SIO_STAT_ACK);
        sio_process_byte(byte);
        int scheduled = 0;
        if ((sio_stat & SIO_STAT_ACK) && (sio_ctrl & SIO_CTRL_ACK_IRQ)) {
            // The answer is already in sio_rx_data, but the ACK is hidden until fire_ack restores
            // it after k_sync_ack_cycles.
            sio_stat &= static_cast<u16>(~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK));
            sio_pending_ack = 1;
            sio_ack_remaining = k_sync_ack_cycles;
            sio_pending_ack_irq_en = 1;
            g_sio_timing_active = 1;
            event_ring_record_aux(9, 28, static_cast<u32>(k_sync_ack_cycles));
            sio_irq_pending_source = 2;
            sio_irq_pending_slot = static_cast<u8>(selected_slot);
            sio_irq_pending_delay = static_cast<u8>(k_ack_delay);
            sio_irq_pending_mc_state = static_cast<u8>(mc_state);
            sio_irq_pending_byte_seq = sio_trace_seq;
            scheduled = 1;
        } else {
            if (!(sio_stat & SIO_STAT_ACK)) sio_stat |= level;
            sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
        }
        sio_diag_audit_sync(active_device, sio_ctrl, stat_pre, sio_stat, scheduled, sio_irq_countdown);
        return;
    }

    // Only the first byte after a select names the owner; later 0x81 or 0x01 values are data and
    // leave it unchanged.
    if (sio_bus_byte_index == 0) sio_bus_owner = byte == 0x81 ? BUS_CARD : byte == 0x01 ? BUS_PAD : BUS_OTHER;
    ++sio_bus_byte_index;
    const u32 irq_en = (sio_ctrl & SIO_CTRL_ACK_IRQ) ? 1 : 0;
    if (!sio_shift_active) {
        sio_shift_active = 1;
        sio_shift_byte = byte;
        sio_shift_remaining = k_byte_cycles;
        sio_shift_ack_irq_en = irq_en;
        sio_stat &= static_cast<u16>(~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE));
        g_sio_timing_active = 1;
    } else if (sio_tx_buffered) {
        ++s_pace_tx_writes_dropped_busy;
    } else {
        sio_tx_buffered = 1;
        sio_tx_buffer = byte;
        sio_tx_buffer_ack_irq_en = irq_en;
        sio_stat &= static_cast<u16>(~SIO_STAT_TX_DONE);
        ++s_pace_tx_writes_buffered;
    }
}

// The blocks run in a fixed order and test old and value, not sio_ctrl, which a reset zeroes on
// the way. One write can therefore trigger several, such as a reset that also releases select;
// mc_state is already 0 by then, so the abort is not counted twice.
void write_ctrl(u16 value) {
    const u16 old = sio_ctrl;
    sio_ctrl = value;

    // Clears only the port's own status bits. An ACK still counting down is not cancelled and
    // i_stat is not touched.
    if (value & SIO_CTRL_ACK) {
        sio_stat &= static_cast<u16>(~(SIO_STAT_ACK | SIO_STAT_IRQ));
        sio_ack_visible_reads = 0;
    }

    if (value & SIO_CTRL_RESET) {
        // Counting and closing come before the clears below, which would erase the state and
        // control value they report.
        if (card_busy(mc_state)) count_card_abort(mc_state);
        sio_diag_txn_close(SIO_TXN_ABORT_RESET, mc_state);
        sio_stat = SIO_STAT_RESET;
        sio_mode = 0;
        sio_ctrl = 0;
        sio_baud = 0;
        pad_reset_exchange();
        mc_state = 0;
        // Only the state is cleared in each slot; its flag byte survives a port reset.
        mc_slots[0].state = 0;
        mc_slots[1].state = 0;
        active_device = SIO_DEV_NONE;
        sio_irq_pending = 0;
        sio_irq_countdown = 0;
        sio_ack_visible_reads = 0;
        cancel_transfer();
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
        g_sio_timing_active = 0;
    }

    if (!(old & SIO_CTRL_SELECT) && (value & SIO_CTRL_SELECT)) {
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
    }

    // Switching transmit off drops bytes in flight but leaves active_device and mc_state as they
    // are. While select is held the bus owner is kept too, so the exchange can go on once transmit
    // is enabled again.
    if ((old & SIO_CTRL_TX_ENABLE) && !(value & SIO_CTRL_TX_ENABLE) &&
        (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
        cancel_transfer();
        if (!(value & SIO_CTRL_SELECT)) {
            sio_bus_owner = BUS_NONE;
            sio_bus_byte_index = 0;
        }
        g_sio_timing_active = 0;
        sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    }

    if ((old & SIO_CTRL_SELECT) && !(value & SIO_CTRL_SELECT)) {
        // A card exchange left busy by the release is abandoned: counted as a reset counts it.
        if (card_busy(mc_state)) count_card_abort(mc_state);
        if (active_device == SIO_DEV_CARD) {
            if (card_busy(mc_state)) sio_diag_txn_close(SIO_TXN_ABORT_OTHER, mc_state);
            // Saved before the loop below, which clears the exchange fields of both slots but
            // deliberately spares the flag, so it carries over to the next select.
            mc_slots[mc_slot].flag = mc_flag;
        }
        mc_state = 0;
        for (McSlotState &s : mc_slots) {
            s.state = 0;
            s.cmd = 0;
            s.sector = 0;
            s.sector_msb = 0;
            s.sector_lsb = 0;
            s.data_idx = 0;
            s.checksum = 0;
        }
        pad_reset_exchange();
        active_device = SIO_DEV_NONE;
        cancel_transfer();
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
        g_sio_timing_active = 0;
        sio_stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE;
    }
}

}  // namespace

extern "C" {

void sio_init(void) {
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = SIO_STAT_RESET;
    sio_mode = 0;
    sio_ctrl = 0;
    sio_baud = 0;
    sio_pad_init();
    mc_state = 0;
    mc_slot = 0;
    mc_cmd = 0;
    mc_sector = 0;
    mc_sector_msb = 0;
    mc_sector_lsb = 0;
    std::memset(mc_data, 0, sizeof mc_data);
    mc_data_idx = 0;
    mc_checksum = 0;
    // The live flag and both slot copies must start equal, because mc_slot_to_live replaces the
    // live registers when a slot is addressed. The slots are zeroed first, hence the separate
    // assignment in the loop.
    mc_flag = 0x08;
    for (McSlotState &s : mc_slots) {
        std::memset(&s, 0, sizeof s);
        s.flag = 0x08;
    }
    active_device = SIO_DEV_NONE;
    selected_slot = 0;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    sio_irq_pending_source = 0;
    sio_irq_pending_slot = 0;
    sio_irq_pending_delay = 0;
    sio_irq_pending_mc_state = 0;
    sio_irq_pending_byte_seq = 0;
    sio_ack_visible_reads = 0;
    cancel_transfer();
    sio_shift_byte = 0;
    sio_tx_buffer = 0;
    sio_shift_ack_irq_en = 0;
    sio_tx_buffer_ack_irq_en = 0;
    sio_pending_ack_irq_en = 0;
    sio_bus_owner = BUS_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    s_hold_armed = 0;
    sio_diag_txn_forget();
}

// Returns early when nothing is in flight, which keeps the common case cheap.
void sio_advance(u32 cycles) {
    if (cycles == 0) return;
    ++s_sio_advance_called;
    if (!g_sio_timing_active) return;
    ++s_sio_advance_with_work;
    // Clamped because the walk takes a signed count: 0x80000000 would turn negative and advance
    // nothing.
    sio_pace_walk(cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<s32>(cycles));
}

// Unlike sio_advance this ignores the timing gate. With 0 cycles, as the register handlers call
// it, shift and ACK do not move; only the countdown step runs.
void sio_tick(s32 cycles) {
    if (cycles > 0) sio_pace_walk(cycles);
    legacy_countdown_step();
}

void sio_tick_quantum(void) { sio_tick(64); }

// Gives the nearest cycle at which the port needs attention, or 0xFFFFFFFF when IRQ 7 is masked or
// nothing is scheduled. The end of a shift counts although it raises no interrupt itself, because
// the ACK is scheduled only then. With 500 cycles of shift and 40 of ACK left the answer is 40.
u32 sio_cycles_to_irq(u32 i_mask) {
    if (!(i_mask & 0x80u)) return 0xFFFFFFFFu;
    u32 best = (sio_irq_pending && sio_irq_countdown > 0) ? static_cast<u32>(sio_irq_countdown) : 0xFFFFFFFFu;
    if (g_sio_timing_active) {
        if (sio_pending_ack && sio_ack_remaining > 0 && static_cast<u32>(sio_ack_remaining) < best)
            best = static_cast<u32>(sio_ack_remaining);
        if (sio_shift_active && sio_shift_remaining > 0 && static_cast<u32>(sio_shift_remaining) < best)
            best = static_cast<u32>(sio_shift_remaining);
    }
    return best;
}

// Reads have side effects, so debug code should use the sio_peek functions. An address below the
// base wraps to a large offset and reads as 0.
u32 sio_read(u32 addr) {
    poll_debug_server();
    sio_tick(0);
    switch (addr - k_sio_base) {
        case 0x0: {
            const u8 v = sio_rx_data;
            // Only the ready bit goes; the byte stays, and a second read returns the same value.
            sio_stat &= static_cast<u16>(~SIO_STAT_RX_READY);
            if (active_device == SIO_DEV_CARD && mc_state >= 10 && mc_state <= 12)
                card_data_writes_arm(v, mc_state, mc_data_idx, mc_slot);
            return v;
        }
        case 0x4: {
            // Copied before the ACK bit is dropped, so the read that uses up the count still sees
            // it. From a count of 2, two reads show the ACK and the third does not.
            const u16 v = sio_stat;
            if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0)
                sio_stat &= static_cast<u16>(~SIO_STAT_ACK);
            return v;
        }
        case 0x8: return sio_mode;
        case 0xA: return sio_ctrl;
        case 0xE: return sio_baud;
        default: return 0;
    }
}

// A write to the status offset, 0x4, falls to the default case and changes nothing.
void sio_write(u32 addr, u32 value) {
    psx_debug_log_sio_write(addr, value, 4);
    poll_debug_server();
    switch (addr - k_sio_base) {
        case 0x0: write_data(static_cast<u8>(value)); break;
        case 0x8: sio_mode = static_cast<u16>(value); break;
        case 0xA: write_ctrl(static_cast<u16>(value)); break;
        case 0xE: sio_baud = static_cast<u16>(value); break;
        default: break;
    }
    sio_tick(0);
}

u32 sio_get_seq(void) { return sio_trace_seq; }

// Parked exchanges count as active too, so the answer stays 1 while a pad is being polled between
// card bytes.
int sio_card_protocol_active(void) {
    return card_busy(mc_state) || card_busy(mc_slots[0].state) || card_busy(mc_slots[1].state);
}

void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) {
    sio_diag_handoff_imask(old_mask, new_mask, sio_ctrl, sio_stat, mc_state);
}

// Answers 1 while a card exchange is open and bytes keep moving. If armed at cycle 1,000,000 with
// no byte since, it is 1 up to cycle 6,644,799 and 0 from 6,644,800. It then stays 0 until another
// byte is exchanged, the cycle count goes back or the exchange ends and a new one begins.
int sio_hold_present_for_card(void) {
    if (!sio_card_protocol_active()) {
        s_hold_armed = 0;
        return 0;
    }
    const u64 now = psx_get_cycle_count();
    // Guest time behind the remembered cycle (a state load or a replay went back) is no stand-still:
    // the measure starts again from now.
    if (s_hold_armed && sio_trace_seq == s_hold_seq && now >= s_hold_cycle)
        return now - s_hold_cycle < k_present_hold_cycles;
    s_hold_seq = sio_trace_seq;
    s_hold_cycle = now;
    s_hold_armed = 1;
    return 1;
}

void sio_reset_env_cache(void) { g_pad_sync_rx = -1; }

u16 sio_peek_stat(void) { return sio_stat; }
u16 sio_peek_ctrl(void) { return sio_ctrl; }
u8 sio_peek_rx_data(void) { return sio_rx_data; }
s32 sio_peek_ack_visible_reads(void) { return sio_ack_visible_reads; }

}  // extern "C"

