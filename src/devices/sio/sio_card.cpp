// The memory card in each slot as the guest sees it on the serial bus: read ('R'), write
// ('W') and identify ('S') answered byte by byte, with sector checksums and the FLAG byte.
// Sectors come from and go to the card images of devices/memcard.
#include <cstring>

#include "core/trace/card_trace.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio_diag.h"
#include "devices/sio/sio_internal.h"

extern "C" {
// The number of the protocol step that answers the next byte; 0 is idle. Reads run 1 to 12, writes
// 1 to 5 and then 13 to 18, and an identify goes 1 to 3 and then 19 to 22.
u32 mc_state = 0;
u32 mc_slot = 0;
u8 mc_cmd = 0;
u16 mc_sector = 0;
u8 mc_sector_msb = 0;
u8 mc_sector_lsb = 0;
u8 mc_data[SIO_CARD_SECTOR_BYTES] = {};
u32 mc_data_idx = 0;
u8 mc_checksum = 0;
// Sent as the reply to the command byte. It stays 0x08 until a write exchange reaches its last
// step, which clears it.
u8 mc_flag = 0x08;
McSlotState mc_slots[2] = {{0, 0, 0, 0, 0, {}, 0, 0, 0x08}, {0, 0, 0, 0, 0, {}, 0, 0, 0x08}};
}

namespace {

constexpr u16 k_card_sectors = 0x400;

// XOR of both address bytes and the whole data buffer. For sector 0x0123 it starts from 0x01 ^
// 0x23 = 0x22.
u8 sector_checksum() {
    u8 x = mc_sector_msb ^ mc_sector_lsb;
    for (u8 b : mc_data) x ^= b;
    return x;
}

// A reply without ACK always goes with a return to state 0, so a missing ACK marks the end of the
// exchange. The ACK bit is only ever set here, not cleared.
void reply(u8 byte, bool ack, u32 next) {
    sio_rx_data = byte;
    if (ack) sio_stat |= SIO_STAT_ACK;
    mc_state = next;
}

}  // namespace

extern "C" {

// Must copy the same fields as mc_slot_to_live; one left out of either would carry over from one
// slot's exchange into the other's. mc_slot is not part of the copy.
void mc_live_to_slot(McSlotState *s) {
    s->state = mc_state;
    s->cmd = mc_cmd;
    s->sector = mc_sector;
    s->sector_msb = mc_sector_msb;
    s->sector_lsb = mc_sector_lsb;
    std::memcpy(s->data, mc_data, sizeof mc_data);
    s->data_idx = mc_data_idx;
    s->checksum = mc_checksum;
    s->flag = mc_flag;
}

void mc_slot_to_live(const McSlotState *s) {
    mc_state = s->state;
    mc_cmd = s->cmd;
    mc_sector = s->sector;
    mc_sector_msb = s->sector_msb;
    mc_sector_lsb = s->sector_lsb;
    std::memcpy(mc_data, s->data, sizeof mc_data);
    mc_data_idx = s->data_idx;
    mc_checksum = s->checksum;
    mc_flag = s->flag;
}

void mc_process_byte(u8 byte) {
    if (mc_state > sio_mc_max_state) sio_mc_max_state = mc_state;
    switch (mc_state) {
        case 0:
            // The bound keeps the slot number valid for two slots. The slot is latched here, so
            // later steps use mc_slot and do not look at selected_slot again.
            if (byte == 0x81 && selected_slot <= 1) {
                mc_slot = selected_slot;
                if (memcard_is_present(static_cast<int>(mc_slot))) {
                    ++sio_mc_ack_count;
                    reply(0xFF, true, 1);
                    break;
                }
            }
            reply(0xFF, false, 0);
            break;
        case 1:
            mc_cmd = byte;
            ++sio_mc_cmd_count;
            if (byte == 0x52) ++sio_mc_read_count;
            if (byte == 0x52 || byte == 0x53 || byte == 0x57)
                reply(mc_flag, true, 2);
            else
                reply(0xFF, false, 0);
            break;
        case 2: reply(0x5A, true, 3); break;
        // An identify carries no sector address, so it skips the address steps.
        case 3: reply(0x5D, true, mc_cmd == 0x53 ? 19 : 4); break;
        case 4:
            mc_sector_msb = byte;
            reply(0x00, true, 5);
            break;
        case 5:
            mc_sector_lsb = byte;
            mc_sector = static_cast<u16>(mc_sector_msb << 8 | mc_sector_lsb);
            mc_data_idx = 0;
            if (mc_cmd == 0x52) {
                // A high byte above 3 means sector 0x0400 or higher, past the last one, 0x03FF.
                // The read still runs its full length on 0xFF filler and reports 0xFF at step 12.
                if (mc_sector_msb > 3)
                    std::memset(mc_data, 0xFF, sizeof mc_data);
                else
                    memcard_read_sector(static_cast<int>(mc_slot), mc_sector, mc_data);
                mc_checksum = sector_checksum();
                reply(0x00, true, 6);
            } else {
                // In a write the replies lag one byte behind: this echoes the high address byte,
                // and step 13 echoes the low one while taking the first data byte.
                reply(mc_sector_msb, true, 13);
            }
            break;
        case 6: reply(0x5C, true, 7); break;
        case 7: reply(0x5D, true, 8); break;
        case 8: reply(mc_sector_msb, true, 9); break;
        case 9:
            mc_data_idx = 0;
            reply(mc_sector_lsb, true, 10);
            break;
        case 10: {
            // The clamp keeps the access inside the buffer whatever the index holds; an index past
            // the end sends the last byte and moves on to step 11.
            const u32 i = mc_data_idx < SIO_CARD_SECTOR_BYTES ? mc_data_idx : SIO_CARD_SECTOR_BYTES - 1;
            mc_data_idx = i + 1;
            reply(mc_data[i], true, mc_data_idx >= SIO_CARD_SECTOR_BYTES ? 11 : 10);
            break;
        }
        case 11: reply(mc_checksum, true, 12); break;
        case 12:
            ++sio_mc_read_done;
            card_read_summary_record(mc_slot, mc_cmd, mc_sector, mc_checksum, mc_data_idx, mc_data);
            reply(mc_sector < k_card_sectors ? 0x47 : 0xFF, false, 0);
            break;
        case 13:
            mc_data[0] = byte;
            mc_data_idx = 1;
            reply(mc_sector_lsb, true, 14);
            break;
        case 14: {
            const u32 i = mc_data_idx < SIO_CARD_SECTOR_BYTES ? mc_data_idx : SIO_CARD_SECTOR_BYTES - 1;
            mc_data[i] = byte;
            mc_data_idx = i + 1;
            reply(0x00, true, mc_data_idx >= SIO_CARD_SECTOR_BYTES ? 15 : 14);
            break;
        }
        // This byte is the guest's checksum. The range is tested first, so an out-of-range sector
        // never reaches the card image, whatever its checksum.
        case 15:
            // The end status waits in the checksum field until it is sent.
            if (mc_sector >= k_card_sectors) {
                mc_checksum = 0xFF;
            } else if (byte != sector_checksum()) {
                mc_checksum = 0x4E;
            } else if (memcard_write_sector(static_cast<int>(mc_slot), mc_sector, mc_data) == 0) {
                // The image holds the sector and the card is dirty: the file is replaced once
                // at the next vertical blank (held while an exchange runs), not per sector.
                mc_checksum = 0x47;
            } else {
                // The card went away during the exchange: nothing was stored.
                mc_checksum = 0xFF;
            }
            reply(0x00, true, 16);
            break;
        case 16: reply(0x5C, true, 17); break;
        case 17: reply(0x5D, true, 18); break;
        case 18:
            // Cleared whichever end status step 15 chose, so the next command byte on this card is
            // answered with 0x00.
            mc_flag = 0x00;
            reply(mc_checksum, false, 0);
            break;
        case 19: reply(0x04, true, 20); break;
        case 20: reply(0x00, true, 21); break;
        case 21: reply(0x00, true, 22); break;
        case 22: reply(0x80, false, 0); break;
        default: reply(0xFF, false, 0); break;
    }
    // Set for every byte, including those left without an ACK.
    sio_stat |= SIO_STAT_BYTE_DONE;
}

}  // extern "C"
