// Reading one sector for the data stream: the raw sector when the image has one, the user data
// otherwise, the decision whether it is data for the guest, and its delivery into the ring in
// the size the mode asks for (2048 user bytes, 2340 bytes from the header on, or 2060 bytes
// with a made-up header when only user data exists).
#include <atomic>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/iso_interface.h"
#include "core/time/cycles.h"

namespace cdrom_detail {

namespace {

u8 s_raw[2352];
u8 s_user[2048];

// Guest cycle of the newest sector read; -1 before the first. Read by the freeze watchdog's
// thread.
std::atomic<s64> s_last_read_cycle{-1};
constexpr u64 kCyclesPerHundredth = 338688u;

}  // namespace

int read_sector_at(u32 mm, u32 ss, u32 ff) {
    const s32 lba = msf_to_lba(static_cast<s32>(mm), static_cast<s32>(ss), static_cast<s32>(ff));
    bool raw = false;
    u8 header_mode = 0;
    u8 sub[4] = {0, 0, 0, 0};
    if (cd.iso_handle && lba >= 0 && iso_read_raw_sector(cd.iso_handle, static_cast<u32>(lba), s_raw, 2352)) {
        raw = true;
        std::memcpy(s_user, s_raw + 24, 2048);
        header_mode = s_raw[15];
        if (header_mode == 2) std::memcpy(sub, s_raw + 16, 4);
    } else if (!cd.iso_handle || lba < 0 || !iso_read_sector(cd.iso_handle, static_cast<u32>(lba), s_user, 2048)) {
        // Unreadable or no disc: zeros, still delivered.
        std::memset(s_user, 0, sizeof s_user);
    }

    const u8 file = sub[0], channel = sub[1], submode = sub[2], coding = sub[3];
    const bool xa_audio = header_mode == 2 && (submode & 0x04) && (submode & 0x40);
    bool decoded = false;
    if (raw && xa_audio && (cd.mode_reg & MODE_XA_ADPCM) && !cd.cd_muted)
        decoded = xa_decode_sector(s_raw, lba, file, channel, submode, coding) != 0;
    const bool filter_on = (cd.mode_reg & MODE_XA_FILTER) != 0;
    // With the filter on, XA audio never reaches the data stream.
    const bool delivered = !decoded && !(xa_audio && filter_on);

    // An audio end of file of the stream the filter admits: reported as data end, and with
    // auto-pause the read stops here, decoded or not.
    if ((submode & 0x80) && (submode & 0x04) &&
        (!filter_on || (file == cd.filter_file && channel == cd.filter_channel))) {
        cd.xa_data_end_pending = 1;
        if (cd.mode_reg & MODE_AUTOPAUSE) stop_data_read();
    }

    const u8 *preview = s_user;
    if (delivered) {
        const u32 slot_index = (cd.s_ring_write + 1) & (kRingSlots - 1);
        SectorSlot &slot = cd.s_sector_ring[slot_index];
        if (slot.size > 0 && slot.pos < slot.size) ++s_ring_dropped;
        std::memset(&slot, 0, sizeof slot);
        if ((cd.mode_reg & MODE_WHOLE_SECTOR) && raw) {
            std::memcpy(slot.data, s_raw + 12, 2340);
            slot.size = 2340;
        } else if (cd.mode_reg & MODE_WHOLE_SECTOR) {
            slot.data[0] = bin_to_bcd(mm);
            slot.data[1] = bin_to_bcd(ss);
            slot.data[2] = bin_to_bcd(ff);
            slot.data[3] = 2;
            std::memcpy(slot.data + 12, s_user, 2048);
            slot.size = 2060;
        } else {
            std::memcpy(slot.data, s_user, 2048);
            slot.size = 2048;
        }
        slot.pos = 0;
        cd.s_ring_write = slot_index;
        std::memcpy(cd.last_sector_buffer, slot.data, kSlotBytes);
        cd.last_sector_size = slot.size;
        burst_note_sector();
        preview = slot.data;
    } else {
        std::memcpy(cd.last_sector_buffer, s_user, 2048);
        std::memset(cd.last_sector_buffer + 2048, 0, kSlotBytes - 2048);
        cd.last_sector_size = 2048;
    }
    cd.last_sector_lba = lba;
    s_last_read_cycle.store(static_cast<s64>(psx_cycle_count), std::memory_order_relaxed);

    SectorHistoryEntry e{};
    e.lba = lba;
    e.size = cd.last_sector_size;
    e.raw = raw ? 1 : 0;
    e.header_mode = header_mode;
    std::memcpy(e.subheader, sub, 4);
    e.delivered = delivered ? 1 : 0;
    e.xa_decoded = decoded ? 1 : 0;
    e.xa_filtered = (decoded || (xa_audio && filter_on)) ? 1 : 0;
    e.preview = preview;
    record_sector_history(e);

    cd.last_sector_frame = static_cast<s32>(host_frame());
    cd.last_sector_have_raw = raw ? 1 : 0;
    cd.last_sector_raw_mode = header_mode;
    cd.last_sector_mode = cd.mode_reg;
    cd.last_sector_xa_file = file;
    cd.last_sector_xa_channel = channel;
    cd.last_sector_xa_submode = submode;
    cd.last_sector_xa_coding = coding;

    trace_cdrom(TR_SECTOR, 0, lba, 0);
    if (!delivered) {
        trace_cdrom(TR_NOT_DATA, 0,
                    static_cast<s32>(static_cast<u32>(file) << 24 | static_cast<u32>(channel) << 16 |
                                     static_cast<u32>(submode) << 8 | coding),
                    0);
    }
    return delivered ? 1 : 0;
}

void last_read_at_most_now() {
    const s64 now = static_cast<s64>(psx_cycle_count);
    if (s_last_read_cycle.load(std::memory_order_relaxed) > now) s_last_read_cycle.store(now, std::memory_order_relaxed);
}

}  // namespace cdrom_detail

extern "C" int cdrom_recently_active(u32 n) {
    const s64 last = cdrom_detail::s_last_read_cycle.load(std::memory_order_relaxed);
    const u64 now = psx_cycle_count;
    if (last < 0) return 0;
    // A read past the clock was made before the clock was set back (a replay): the drive was
    // busy moments ago in host time.
    if (static_cast<u64>(last) >= now) return 1;
    return now - static_cast<u64>(last) <= static_cast<u64>(n) * cdrom_detail::kCyclesPerHundredth +
                                              cdrom_detail::kCyclesPerHundredth / 2
               ? 1
               : 0;
}
