// Memory-card diagnostics: the read summary (the first 32 completed sector reads after a reset)
// and the data-write watch (the first RAM store of the card byte the guest last read).
#pragma once
#include "util/types.h"

extern "C" {
struct CardReadSummaryRecord {
    u64 seq;
    u64 cycle;
    u32 current_func;
    u32 last_store_pc;
    u16 sector;
    u8 slot;
    u8 cmd;
    u8 checksum;
    u8 data_idx;
    u32 dest_ram;  // 0 unless card_read_summary_set_dest named it
    u8 data[16];   // the sector's first 16 bytes
};

struct CardDataWriteRecord {
    u64 seq;
    u64 cycle;
    u32 addr;
    u32 store_pc;
    u32 current_func;
    u32 value;
    u16 card_state;
    u8 data_idx;
    u8 width;
    u8 slot;
};

// Summary of a completed card read; nothing once 32 are kept (until a reset).
void card_read_summary_record(u32 slot, u8 cmd, u16 sector, u8 checksum, u32 data_idx, const u8 *buffer);
u32 card_read_summary_get(const CardReadSummaryRecord **out);
void card_read_summary_reset(void);
void card_read_summary_set_dest(u32 dest);

// Arms the watch for the store of a card data byte the guest just read.
void card_data_writes_arm(u8 byte, u32 card_state, u32 data_idx, u32 slot);
// Every guest RAM store: 1 when it matched the armed byte and was recorded (the watch is then
// disarmed), else 0.
int card_data_writes_check(u32 phys, u32 value, u32 width);
// The ring, its total sequence and head; returns the valid records (at most 4,096).
u32 card_data_writes_get(const CardDataWriteRecord **ring, u64 *total, u32 *head);
void card_data_writes_reset(void);
}
