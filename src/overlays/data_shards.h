// Data shards: recordings of the guest data accesses a shard makes.
#pragma once
#include "core/util/types.h"

extern "C" {
extern s32 g_ds_recording;
// Start of the data shards with the overlay cache root and game id.
void ds_init(const char *cache_root, const char *game_id);
void ds_note_read(u32 addr, u32 width);
void ds_note_write(u32 addr, u32 width);
void ds_note_dma_write(void);
// A guest thread switch in the host-fiber thread mode.
void ds_note_thread_switch(void);
}
