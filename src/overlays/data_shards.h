// Data shards: memoised guest calls, recorded through the bus hooks while g_ds_recording is
// set, kept in "<cache root>/<game id>/datashards" as "PDS1" files and replayed when a call's
// key, arguments and read bytes match.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "core/overlay_hooks.h"  // g_ds_recording
#include "util/types.h"

extern "C" {
// The directory from the overlay cache root and game id (created); nothing with either null.
void ds_init(const char *cache_root, const char *game_id);
void ds_set_enabled(int on);
// At a guest call's entry: 1 when the call was replayed (pc is then its ra); otherwise an
// unmatched call is recorded until its own return.
int psx_datashard_enter(CPUState *cpu, u32 key);
// At a guest return: ends the recording at the armed call's return and keeps its shard.
void psx_datashard_ret(CPUState *cpu);
// Bus hooks while recording: bytes read and written; a DMA or host store, a guest thread switch
// or a device access makes the call unmemoisable.
void ds_note_read(u32 addr, u32 width);
void ds_note_write(u32 addr, u32 width);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
void ds_note_mmio(void);
// The statistics as JSON members without braces, cut to fit the buffer; returns the length the
// whole text needs (more than size - 1 when it was cut; with size 0 nothing is written), 0 for a
// size given without a buffer.
int ds_stats_json(char *buf, size_t size);
}
