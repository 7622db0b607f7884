// The DMA side of the data port (channel 3): whole words of the current sector while the
// guest's data request is on.
#include "cdrom/cdrom_dma.h"

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"

using namespace cdrom_detail;

extern "C" {

// A 0 result is ambiguous, since a data word can be zero too; cdrom_dma_ready tells the two apart.
u32 cdrom_dma_read(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    if ((cd.request_reg & 0x80) == 0) return 0;
    SectorSlot &s = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
    // Only whole words leave the slot: at pos 2044 of 2048 the last one goes out, and at 2048 the
    // read gives 0 and pos stays.
    if (s.size <= 0 || s.pos < 0 || s.pos + 4 > s.size) return 0;
    const u8 *p = s.data + s.pos;
    const u32 w = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
                  static_cast<u32>(p[3]) << 24;
    s.pos += 4;
    if (dma_trace_on()) trace_cdrom(TR_DMA_WORD, 0, static_cast<s32>(w), 4);
    return w;
}

int cdrom_dma_ready(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    const SectorSlot &s = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
    const bool ready = (cd.request_reg & 0x80) != 0 && s.size > 0 && s.pos >= 0 && s.pos + 4 <= s.size;
    // Counts polls, not sectors: each call adds one while the current slot is used up and the read
    // and write indices differ.
    if (!slot_has_data() && cd.s_ring_read != cd.s_ring_write) ++s_ring_starved;
    return ready ? 1 : 0;
}

u32 cdrom_dma_sector_word_count(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    const SectorSlot &s = cd.s_sector_ring[cd.s_ring_read & (kRingSlots - 1)];
    // Uses the full slot size, not what is left after pos; an empty slot falls back to the mode's
    // size, giving 585 or 512 words.
    const s32 bytes = s.size > 0 ? s.size : ((cd.mode_reg & MODE_WHOLE_SECTOR) ? 2340 : 2048);
    return static_cast<u32>(bytes + 3) / 4;
}

s32 cdrom_get_setloc_lba(void) {
    psx_device_catch_up(PSX_LAZY_CDROM);
    return cd.s_setloc_lba;
}
}
