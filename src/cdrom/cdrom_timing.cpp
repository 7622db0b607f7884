// Drive timing: the fixed-order advance step, the data read pipeline (one sector per step,
// data-ready interrupts set at once, held back while the guest is busy, or lost), the answer to
// the scheduler and the DMA side of the data port.
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "core/debug_hooks.h"
#include "core/trace/event_ring.h"
#include "devices/dma/dma.h"
#include "devices/spu/spu.h"

namespace cdrom_detail {

namespace {

s32 base_interval() { return (cd.mode_reg & MODE_DOUBLE_SPEED) ? kIntervalDouble : kIntervalSingle; }

// An interrupt presented on line 2 waits for the guest's acknowledge.
bool irq_waits_for_ack() { return (cd.irq_flag & cd.irq_enable & 7) != 0 && cd.cdrom_intc_request_latched == 1; }

// Streaming modes read at the drive's own pace whatever the acceleration.
bool streaming() { return cd.xa_stream_active || (cd.mode_reg & (MODE_XA_ADPCM | MODE_XA_FILTER)) != 0; }

// The guest has not taken the previous sector yet.
bool consumer_busy() {
    return cd.pending_dataready || (cd.irq_flag != 0 && !dma_cdrom_transfer_active());
}

bool warm_route_wait_applies() { return s_warm_route_active && consumer_busy(); }

// A faster drive waits up to one interval for a guest that has not taken the previous sector.
// XA streams and whole-sector (2340-byte) reads never wait for the guest.
bool accel_wait_applies() {
    return !streaming() && (cd.mode_reg & MODE_WHOLE_SECTOR) == 0 && g_disc_speed_divisor != 1 && consumer_busy() &&
           cd.s_accel_block_accum < base_interval();
}

s32 paced(s32 base) {
    if (streaming()) return base;
    if (s_warm_route_active) {
        const s32 d = kFrameCycles / warm_route_rate();
        return d < kMinAccelDelay ? kMinAccelDelay : d;
    }
    return accelerated_delay(base);
}

// The lid closes at its close cycle whatever the guest has acknowledged by then: a guest that
// leaves an interrupt set (with the CD-ROM line masked while it does not read) would otherwise
// keep the drive empty until its next command, and then take the stale lid interrupt as that
// command's answer. A lid-open interrupt still waiting behind that one is dropped with the
// closing; the shell-open status bit tells the guest the lid was opened.
void close_lid_if_due() {
    present_lid_open_irq_if_ready();
    if (!cd.s_lid.open || now_cycle() < cd.s_lid.close_cycle) return;
    cd.s_lid_irq_pending = 0;
    cd.s_lid.open = 0;
    cd.s_lid.close_cycle = 0;
    cd.stat_reg = static_cast<u8>((cd.stat_reg & 0x0E) | STAT_SHELL_OPEN);
    if (cd.iso_handle) cd.stat_reg |= STAT_MOTOR;
    trace_cdrom(TR_LID_CLOSED, 0, cd.iso_handle ? 1 : 0, 0);
}

void deliver_pended_dataready() {
    if (cd.pending_present_due == 0 || now_cycle() < cd.pending_present_due) return;
    cd.pending_present_due = 0;
    if (!cd.pending_dataready || cd.irq_flag != 0) return;
    cd.pending_dataready = 0;
    cd.s_ring_read = cd.pending_dataready_slot;
    respond1(INT_DATA_READY, cd.pending_dataready_stat);
    s_cd_timing_irq_seq = s_cd_timing_pending_seq;
    if (CdromTimingRecord *r = timing_find(s_cd_timing_pending_seq)) {
        r->flags |= CDROM_TIMING_ARMED;
        r->armed = now_cycle();
    }
    s_cd_timing_pending_seq = ~0ull;
    ++s_dataready_fires;
    trace_if_masked();
    present_cdrom_irq();
}

void read_step(u32 n) {
    if (warm_route_wait_applies()) {
        ++s_warm_route_consumer_waits;
        s_warm_route_consumer_wait_cycles += n;
        return;
    }
    if (accel_wait_applies()) {
        cd.s_accel_block_accum += static_cast<s32>(n);
        ++s_accel_consumer_waits;
        s_accel_consumer_wait_cycles += n;
        return;
    }
    if (n != 0) cd.read_delay -= static_cast<s32>(n);
    if (cd.read_delay > 0) return;

    const u64 now = now_cycle();
    const u64 seq = timing_open(cd.s_cd_timing_next_due ? cd.s_cd_timing_next_due : now,
                                msf_to_lba(cd.read_min, cd.read_sec, cd.read_sect));
    const u32 mm = static_cast<u32>(cd.read_min), ss = static_cast<u32>(cd.read_sec),
              ff = static_cast<u32>(cd.read_sect);

    if (cd.irq_flag != 0) {
        const bool dma = dma_cdrom_transfer_active() != 0;
        const int delivered = read_sector_at(mm, ss, ff);
        advance_read_position();
        if (delivered) {
            // The ring keeps the newest sector current either way.
            cd.s_ring_read = cd.s_ring_write;
            CdromTimingRecord *r = timing_find(seq);
            if (dma) {
                if (r) r->flags |= CDROM_TIMING_DATA | CDROM_TIMING_DMA;
            } else {
                if (r) r->flags |= CDROM_TIMING_DATA | CDROM_TIMING_PENDED;
                if (cd.pending_dataready) {
                    ++s_int1_lost;
                    trace_cdrom(TR_PENDED_LOST, 0, cd.last_sector_lba, 0);
                    if (CdromTimingRecord *old = timing_find(s_cd_timing_pending_seq)) old->flags |= CDROM_TIMING_LOST;
                }
                cd.pending_dataready = 1;
                cd.pending_dataready_stat = cd.stat_reg;
                cd.pending_dataready_slot = cd.s_ring_write;
                s_cd_timing_pending_seq = seq;
                ++s_int1_pended;
            }
        }
    } else {
        if (slot_has_data()) {
            const SectorSlot &cur = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
            trace_cdrom(TR_OVERRUN, 0, cur.pos, 0);
        }
        const int delivered = read_sector_at(mm, ss, ff);
        advance_read_position();
        bool set = false;
        if (cd.xa_data_end_pending) {
            cd.xa_data_end_pending = 0;
            respond1(INT_DATA_END, cd.stat_reg);
            set = true;
        } else if (delivered) {
            respond1(INT_DATA_READY, cd.stat_reg);
            cd.s_ring_read = cd.s_ring_write;
            s_cd_timing_irq_seq = seq;
            ++s_dataready_fires;
            set = true;
        }
        if (set) {
            if (CdromTimingRecord *r = timing_find(seq)) {
                r->flags |= CDROM_TIMING_DATA | CDROM_TIMING_ARMED;
                r->armed = now;
            }
            trace_if_masked();
            present_cdrom_irq();
        }
    }

    cd.s_accel_block_accum = 0;
    // A read that stopped inside the sector (auto-pause at an end of file) stays stopped.
    if (!cd.reading) return;
    const s32 interval = paced(base_interval());
    cd.read_delay += interval;
    // A guest that fell behind gets the next sector one interval from now, not a burst.
    if (cd.read_delay <= 0) cd.read_delay = interval;
    cd.s_cd_timing_next_due = now + static_cast<u64>(cd.read_delay);
}

}  // namespace

void advance_read_position() {
    if (++cd.read_sect >= 75) {
        cd.read_sect = 0;
        if (++cd.read_sec >= 60) {
            cd.read_sec = 0;
            ++cd.read_min;
        }
    }
}

void sector_ring_empty() {
    // Whole slots: an emptied slot keeps no old sector, so the current slot's bytes in a
    // snapshot block are the same whether the ring was emptied live or restored from one.
    std::memset(cd.s_sector_ring, 0, sizeof cd.s_sector_ring);
    cd.request_reg &= 0x7F;
    cd.s_ring_read = 0;
    cd.s_ring_write = 0;
}

void start_read_stream(u8 cmd) {
    stop_cdda();
    sector_ring_empty();
    cd.pending_dataready = 0;
    cd.pending_dataready_stat = 0;
    cd.pending_present_due = 0;
    s_cd_timing_pending_seq = ~0ull;
    if (cd.mode_reg & MODE_XA_ADPCM) {
        xa_reset_decoder();
        spu_cd_audio_reset();
    }
    cd.setloc_pending = 0;
    cd.read_min = cd.seek_min;
    cd.read_sec = cd.seek_sec;
    cd.read_sect = cd.seek_sect;
    cd.read_cmd = cmd;

    const s32 delay = paced(2 * base_interval());
    probe_note(PROBE_READ_START, delay);
    cd.read_delay = delay;
    cd.s_cd_timing_next_due = now_cycle() + static_cast<u64>(delay);
    ++s_cd_timing_stream_starts;
    cd.reading = 1;
    cd.stat_reg |= STAT_READING;
    event_ring_record_aux(9, 18, static_cast<u32>(delay));
    bisect_read_start(delay, cmd);
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

void cdrom_advance(u32 cycles) {
    close_lid_if_due();
    present_cdrom_irq();
    process_pending();
    issue_queued_command();
    deliver_pended_dataready();
    if (cd.reading == 1) read_step(cycles);
    cdda_step(cycles);
    deliver_cdda_data_end();
    if (cd.xa_data_end_pending && cd.irq_flag == 0) {
        cd.xa_data_end_pending = 0;
        respond1(INT_DATA_END, cd.stat_reg);
        trace_if_masked();
        present_cdrom_irq();
    }
    close_lid_if_due();
    present_cdrom_irq();
}

void cdrom_tick(void) { cdrom_advance(33868); }

u32 cdrom_cycles_to_irq(u32 i_mask) {
    if ((i_mask & 4u) == 0) return 0xFFFFFFFFu;
    u32 r = 0xFFFFFFFFu;
    const auto at_most = [&r](u64 v) {
        if (v < r) r = static_cast<u32>(v);
    };
    const u64 now = now_cycle();
    // The latch's state as the drive stands (the public question would bring the drive up to
    // date first, and mark its next event unknown).
    if (irq_waits_for_ack()) {
        // The latch is on the line and stays there until the guest acknowledges (that write
        // asks again): the answer is the drive's next own event, each of which would also
        // happen on its cycle under one-cycle steps. The lid and CD audio keep their own times.
        if (cd.s_lid.open && cd.s_lid.close_cycle > now) at_most(cd.s_lid.close_cycle - now);
    } else if ((cd.irq_flag & cd.irq_enable & 7) != 0) {
        r = static_cast<u32>(cycles_until(cd.cdrom_irq_present_due));
    }
    // The sector gate of a faster drive opens after a whole interval of waiting, whether the
    // interrupt it waits behind is on the line or masked in the drive's own enable register: an
    // advance that ran past the gate would count the whole of it as waiting.
    if (cd.reading && !warm_route_wait_applies() && accel_wait_applies())
        at_most(static_cast<u64>(base_interval() - cd.s_accel_block_accum));
    // A data end held back behind an interrupt is set by the first advance that finds the flag
    // clear: once the guest has acknowledged, it is due now.
    if (cd.irq_flag == 0 && (cd.cdda_data_end_pending == 1 || cd.xa_data_end_pending != 0)) r = 0;
    if (cd.pending.active) {
        if (cd.pending.due > now) {
            at_most(static_cast<u64>(cycles_until(cd.pending.due)));
        } else if (cd.irq_flag == 0) {
            r = 0;
        }
    }
    if (cd.pending_present_due != 0) {
        if (cd.pending_present_due <= now) {
            r = 0;
        } else {
            at_most(cd.pending_present_due - now);
        }
    }
    if (cd.reading && !warm_route_wait_applies() && cd.read_delay > 0) at_most(static_cast<u64>(cd.read_delay));
    // A CD audio sector is the drive's own event whether or not an interrupt is set: it
    // reaches the SPU (and, when reporting, sets its interrupt) on its own cycle, not at
    // whatever later cycle the devices happen to be serviced.
    if (cd.cdda_playing && cd.cdda_delay > 0) at_most(static_cast<u64>(cd.cdda_delay));
    return r;
}

int cdrom_irq_waits_for_ack(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    return irq_waits_for_ack() ? 1 : 0;
}

s32 cdrom_get_delivered_lba(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    return cd.last_sector_lba;
}

int cdrom_data_read_active(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    return cd.reading && !cd.xa_stream_active ? 1 : 0;
}

int cdrom_load_in_progress(void) {
    // A read (the vsync-query shortcut asks on every call while the game polls): the drive's
    // next event stays known.
    psx_device_catch_up_to_read(PSX_LAZY_CDROM);
    if (cd.xa_stream_active) return 0;
    if (cd.reading) return 1;
    return burst_recent_at(static_cast<u32>(s_frame_count));
}

void cdrom_resync_deadlines_after_restore(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if (cd.reading && cd.read_delay > 0) {
        cd.s_cd_timing_next_due = now_cycle() + static_cast<u64>(cd.read_delay);
    } else if (!cd.reading) {
        cd.s_cd_timing_next_due = 0;
    }
    cd.s_lid = LidState{};
    cd.s_lid_irq_pending = 0;
}

}  // extern "C"
