// What DMA channel 3 asks of the CD-ROM controller.
#pragma once
#include "util/types.h"

extern "C" {
// Non-zero while the controller's data request is on and the current sector still holds
// words for the channel.
int cdrom_dma_ready(void);
// The next data word of the current sector; 0 when none is available.
u32 cdrom_dma_read(void);
// Words in the current sector as the channel moves it: (bytes + 3) / 4.
u32 cdrom_dma_sector_word_count(void);
// LBA of the last Setloc; the tag of CD-ROM DMA log records (kept only when 0 or more).
s32 cdrom_get_setloc_lba(void);
}
