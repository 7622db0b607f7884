// Memory-card diagnostics rings.
#pragma once
#include "core/util/types.h"

extern "C" {
int card_data_writes_check(u32 phys, u32 value, u32 width);
// Arms the watch for the store of a card data byte the guest just read.
void card_data_writes_arm(u8 byte, u32 card_state, u32 data_idx, u32 slot);
// Summary of a completed card read (kept for the first few reads only).
void card_read_summary_record(u32 slot, u8 cmd, u16 sector, u8 checksum, u32 data_idx, const u8 *buffer);
}
