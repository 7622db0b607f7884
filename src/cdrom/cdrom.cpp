// CD-ROM controller: state, reset, the register interface, the FIFOs and the interrupt latch.
// Only one interrupt is set at a time; it reaches line 2 5,000 cycles after it was set, once,
// and everything that wants to set another (queued commands, second responses, held-back
// data-ready interrupts) waits until the guest has cleared it.
#include "cdrom/cdrom.h"

#include <cstring>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/iso_interface.h"
#include "core/bus/interrupts.h"
#include "core/time/cycles.h"
#include "core/trace/event_ring.h"
#include "devices/spu/spu.h"

namespace cdrom_detail {

// The one controller state that the register ports, the interrupt latch and the reset below all
// work on. irq_flag is its gate: while it is non-zero, a new command is queued and a lid error
// waits.
Controller cd;

u64 now_cycle() { return psx_cycle_count; }

// The disc's time count starts 150 sectors (two seconds) before sector 0, and anything below -150
// is clamped to 00:00:00. Sector 16 becomes 166, so 0 minutes, 2 seconds, frame 16, stored as the
// bytes 00 02 16.
void lba_to_bcd_msf(s32 lba, u8 out[3]) {
    const u32 a = static_cast<u32>((lba < -150 ? -150 : lba) + 150);
    out[0] = bin_to_bcd(a / 4500);
    out[1] = bin_to_bcd((a % 4500) / 75);
    out[2] = bin_to_bcd(a % 75);
}

// A due time of 0 means nothing is scheduled, and it returns 0 just as a time already reached
// does, so a caller that must tell them apart has to test due itself. Distances beyond 31 bits are
// capped to keep the signed result positive.
s32 cycles_until(u64 due) {
    const u64 now = now_cycle();
    if (due == 0 || due <= now) return 0;
    const u64 d = due - now;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<s32>(d);
}

// An open lid hides the disc while its image stays open, so closing the lid needs no new iso_open.
bool disc_present() { return cd.iso_handle != nullptr && !cd.s_lid.open; }

bool slot_has_data() {
    // Masking works as a modulo only while kRingSlots is a power of two.
    const SectorSlot &s = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
    return s.size > 0 && s.pos < s.size;
}

namespace {

SectorSlot &current_slot() { return cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)]; }

bool data_port_open() { return (cd.request_reg & 0x80) != 0 && slot_has_data(); }

// A reader found the current slot used up while a newer sector waits in another one.
void note_starvation() {
    if (!slot_has_data() && cd.s_ring_read != cd.s_ring_write) ++s_ring_starved;
}

// Also true when no interrupt is set at all, which lets present_cdrom_irq use it as its single
// test for having nothing to raise.
bool irq_masked() { return (cd.irq_flag & cd.irq_enable & 7) == 0; }

// Keeps a command written while an interrupt is still set, with its own copy of the parameters, so
// the guest can fill the FIFO again in the meantime. There is one slot: a later command takes the
// place of one still waiting.
void queue_command(u8 cmd) {
    QueuedCommand &q = cd.queued_cmd;
    q.cmd = cmd;
    q.count = cd.param_count < 0 ? 0 : (cd.param_count > 16 ? 16 : cd.param_count);
    std::memset(q.params, 0, sizeof q.params);
    std::memcpy(q.params, cd.param_fifo, static_cast<size_t>(q.count));
    q.valid = 1;
    cd.param_count = 0;
    trace_cdrom(TR_QUEUED, 0, cmd, 0);
    record_command_history(TR_QUEUED, cmd, q.params, q.count);
    cd_bisect_cmd_log("QUEUE", cmd, q.params, q.count);
}

void acknowledge(u8 value) {
    const u8 before = cd.irq_flag & 0x1F;
    // A written 1 clears its flag bit, and the OR with 0xE0 leaves the upper three bits alone.
    // With flag 3, writing 0x1F clears it, while writing 0x01 leaves 2 and the interrupt still
    // counts as set.
    cd.irq_flag = static_cast<u8>(cd.irq_flag & (~value | 0xE0));
    if (before != 0 && (cd.irq_flag & 0x1F) == 0) {
        cd.cdrom_intc_request_latched = 0;
        // The lid error gets the freed latch first. If it sets a new interrupt,
        // issue_queued_command below finds irq_flag non-zero and leaves its command waiting.
        present_lid_open_irq_if_ready();
    }
    // Comes before the queued command is issued; that command's parameters sit in queued_cmd, so
    // this reset cannot lose them.
    if (value & 0x40) cd.param_count = 0;
    // Only an unscheduled interrupt gets a due time, so repeated acknowledges do not push it back.
    if (cd.pending_dataready && cd.pending_present_due == 0) cd.pending_present_due = now_cycle() + kPendedDelay;
    process_pending();
    issue_queued_command();
}

u8 read_register(u32 addr) {
    switch (addr) {
    case 0x1F801800: {
        // Bits 3 and 4 are set when the parameter FIFO is empty and when it has room, bit 5 for
        // unread response bytes, bit 6 for sector data, bit 7 for a queued command. With nothing
        // pending and index 0 this reads 0x18.
        u8 v = cd.index_reg & 3;
        if (cd.param_count == 0) v |= 0x08;
        if (cd.param_count < 16) v |= 0x10;
        if (cd.response_read < cd.response_count) v |= 0x20;
        if (data_port_open()) v |= 0x40;
        if (cd.queued_cmd.valid) v |= 0x80;
        note_starvation();
        return v;
    }
    case 0x1F801801:
        if (cd.response_read < cd.response_count && cd.response_read >= 0 && cd.response_read < 16)
            return cd.response_fifo[cd.response_read++];
        return 0;
    case 0x1F801802: {
        if (data_port_open()) {
            SectorSlot &s = current_slot();
            // Each read consumes a byte. Once pos reaches size, data_port_open turns false and
            // further reads give 0 without moving on.
            return s.data[s.pos++];
        }
        note_starvation();
        return 0;
    }
    case 0x1F801803:
        // The upper three bits read as ones, so interrupt 3 shows as 0xE3.
        return (cd.index_reg & 1) ? static_cast<u8>(cd.irq_flag | 0xE0) : cd.irq_enable;
    default:
        return 0;
    }
}

void write_register(u32 addr, u8 v) {
    const u8 index = cd.index_reg & 3;
    switch (addr) {
    case 0x1F801800:
        cd.index_reg = v & 3;
        return;
    case 0x1F801801:
        if (index == 0) {
            if (cd.irq_flag == 0) {
                exec_command(v);
            } else {
                queue_command(v);
            }
        } else if (index == 3) {
            cd.cd_pending_vol[3] = v;
        }
        return;
    case 0x1F801802:
        if (index == 0) {
            // A seventeenth parameter is dropped.
            if (cd.param_count >= 0 && cd.param_count <= 15) cd.param_fifo[cd.param_count++] = v;
        } else if (index == 1) {
            cd.irq_enable = v & 0x1F;
        } else if (index == 2) {
            cd.cd_pending_vol[0] = v;
        } else {
            cd.cd_pending_vol[2] = v;
        }
        return;
    case 0x1F801803:
        if (index == 0) {
            cd.request_reg = v;
            // Without the request the current sector starts over: the guest can read it again.
            if ((v & 0x80) == 0) current_slot().pos = 0;
        } else if (index == 1) {
            acknowledge(v);
        } else if (index == 2) {
            cd.cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            // The four volumes are staged one port at a time and take effect together here, so the
            // mix never runs on a half-written set.
            std::memcpy(cd.cd_decode_vol, cd.cd_pending_vol, 4);
        }
        return;
    default:
        return;
    }
}

}  // namespace

// Replaces the whole response: unread bytes of the previous one are no longer reachable.
void set_response(const u8 *bytes, int n) {
    if (n < 0) n = 0;
    if (n > 16) n = 16;
    std::memcpy(cd.response_fifo, bytes, static_cast<size_t>(n));
    cd.response_read = 0;
    cd.response_count = n;
}

// Overwrites irq_flag without looking at it, so callers must first see it at 0. Clearing the latch
// lets present_cdrom_irq raise the line once for this interrupt, after the delay.
void set_irq(u8 type) {
    ++cd.cdrom_irq_generation;
    cd.irq_flag = type;
    cd.cdrom_intc_request_latched = 0;
    cd.cdrom_irq_present_due = now_cycle() + kPresentDelay;
    trace_cdrom(TR_IRQ_SET, 0, type, 0);
    event_ring_record_aux(10, 19, type);
}

void respond(u8 type, const u8 *bytes, int n) {
    set_response(bytes, n);
    set_irq(type);
}

void respond1(u8 type, u8 b0) { respond(type, &b0, 1); }

void trace_if_masked() {
    if (cd.irq_flag != 0 && irq_masked()) trace_cdrom(TR_MASKED, 0, cd.irq_flag, 0);
}

// Can be called repeatedly: it does nothing before the due time, while masked, or once the line
// was raised for this interrupt. One that is masked when due stays set and is raised by a later
// call after the guest enables it.
void present_cdrom_irq() {
    if (cd.cdrom_irq_present_due != 0 && now_cycle() < cd.cdrom_irq_present_due) return;
    if (irq_masked() || cd.cdrom_intc_request_latched == 1) return;
    const u8 type = cd.irq_flag;
    psx_irq_raise(2, type);
    cd.cdrom_intc_request_latched = 1;
    cd.cdrom_intc_latched_generation = cd.cdrom_irq_generation;
    event_ring_record(3, 2);
    trace_cdrom(TR_RAISED, 0, type, 0);
    if (type == INT_DATA_READY) timing_mark_exposed();
}

void present_lid_open_irq_if_ready() {
    if (cd.s_lid_irq_pending != 1 || cd.irq_flag != 0) return;
    cd.stat_reg = STAT_SHELL_OPEN | STAT_ERROR;
    const u8 r[2] = {0x11, 0x08};
    respond(INT_ERROR, r, 2);
    trace_if_masked();
    present_cdrom_irq();
    cd.s_lid_irq_pending = 0;
}

// The parameters go back into the FIFO, where a directly written command has them too. The slot is
// emptied before exec_command runs, so the command cannot be issued twice and the slot is free
// again.
void issue_queued_command() {
    if (!cd.queued_cmd.valid || cd.irq_flag != 0) return;
    QueuedCommand &q = cd.queued_cmd;
    const s32 n = q.count < 0 ? 0 : (q.count > 16 ? 16 : q.count);
    std::memcpy(cd.param_fifo, q.params, static_cast<size_t>(n));
    cd.param_count = n;
    const u8 cmd = q.cmd;
    q = QueuedCommand{};
    exec_command(cmd);
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

extern "C" {

// Resets the controller and, given a path, changes the disc; a null path keeps the image already
// open.
void cdrom_init(const char *path) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    // FIFOs, ring and the last sector.
    std::memset(cd.param_fifo, 0, sizeof cd.param_fifo);
    std::memset(cd.response_fifo, 0, sizeof cd.response_fifo);
    // Zeroed slots have size 0, so the data port stays closed until a sector arrives.
    std::memset(cd.s_sector_ring, 0, sizeof cd.s_sector_ring);
    cd.s_ring_read = 0;
    cd.s_ring_write = 0;
    std::memset(cd.last_sector_buffer, 0, sizeof cd.last_sector_buffer);

    // Registers, lid and the interrupt latch.
    g_disc_speed_divisor = 1;
    cd.index_reg = 0;
    cd.request_reg = 0;
    cd.irq_enable = 0x1F;
    cd.irq_flag = 0;
    cd.s_lid = LidState{};
    cd.s_lid_irq_pending = 0;
    cd.cdrom_irq_generation = 0;
    cd.cdrom_irq_present_due = 0;
    cd.cdrom_intc_request_latched = 0;
    cd.cdrom_intc_latched_generation = 0;
    cd.param_count = 0;
    cd.response_read = 0;
    cd.response_count = 0;

    // Last sector, read state, CD audio, mode, filter and XA.
    cd.last_sector_lba = -1;
    cd.last_sector_size = 0;
    cd.last_sector_frame = 0;
    cd.last_sector_mode = 0;
    cd.last_sector_have_raw = 0;
    cd.last_sector_raw_mode = 0;
    cd.last_sector_xa_file = 0;
    cd.last_sector_xa_channel = 0;
    cd.last_sector_xa_submode = 0;
    cd.last_sector_xa_coding = 0;
    stop_data_read();
    cd.s_accel_block_accum = 0;
    stop_cdda();
    cd.cdda_lba = 0;
    cd.cdda_sectors_played = 0;
    cd.mode_reg = 0;
    cd.filter_file = 0;
    cd.filter_channel = 0;
    cd.cd_muted = 0;
    cd.xa_data_end_pending = 0;
    xa_reset_decoder();
    spu_cd_audio_reset();
    // Left to left and right to right at kUnity's 0x80, both crossed paths silent.
    static constexpr u8 kUnity[4] = {0x80, 0x00, 0x00, 0x80};
    std::memcpy(cd.cd_pending_vol, kUnity, 4);
    std::memcpy(cd.cd_decode_vol, kUnity, 4);

    // Command intake and positions.
    cd.pending = PendingResponse{};
    cd.queued_cmd = QueuedCommand{};
    cd.seek_min = cd.seek_sec = cd.seek_sect = 0;
    cd.read_min = cd.read_sec = cd.read_sect = 0;
    cd.s_setloc_lba = -1;
    cd.setloc_pending = 0;
    cd.setloc_seek_far = 0;
    warm_routes_clear();
    sector_history_clear();

    if (path) {
        if (cd.iso_handle) iso_close(cd.iso_handle);
        cd.iso_handle = iso_open(path);
    }
    // Depends on the lid reset and the opened image above, since disc_present looks at both.
    cd.stat_reg = disc_present() ? STAT_MOTOR : STAT_SHELL_OPEN;

    trace_clear_for_init();
    trace_cdrom(TR_INIT, 0, disc_present() ? 1 : 0, 0);
}

u32 cdrom_read(u32 addr) {
    // The status and interrupt-flag registers only show the drive's state; the FIFO ports pop.
    if (addr == 0x1F801800u || addr == 0x1F801803u) psx_device_catch_up_to_read(PSX_LAZY_CDROM);
    else psx_device_catch_up(PSX_LAZY_CDROM);
    const u8 v = read_register(addr);
    trace_cdrom(TR_REG_READ, static_cast<s32>(addr), v, 1);
    return v;
}

void cdrom_write(u32 addr, u32 value) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    const u8 v = static_cast<u8>(value);
    // Traced before the write is carried out, so the log shows it ahead of the commands and
    // interrupts it causes.
    trace_cdrom(TR_REG_WRITE, static_cast<s32>(addr), v, 1);
    write_register(addr, v);
}

int cdrom_has_disc(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    return disc_present() ? 1 : 0;
}

// Asks about the image itself, so an open lid makes no difference here.
const char *cdrom_disc_truncation_note(void) { return iso_truncation_note(cd.iso_handle); }

}  // extern "C"
