// What plugin activation callbacks may add to the effective disc: data extents after the last
// sector and CD audio tracks, both taken from the running plugin's verified resources, and the
// game's files read through the plan's patches.
#pragma once
#include "util/types.h"

extern "C" {

// One requested CD audio track: sectors from a resource of the calling plugin, or (resource_id
// null) a mirror of a stock audio track.
struct PSXModCddaTrack {
    const char *resource_id;
    u64 byte_offset;
    u32 sector_count;
    s32 stock_track;  // 1-based
};

// Appends sector_count 2336-byte sectors (subheader twice, then data) of a resource after the
// disc; 1 with their first LBA, else 0. Only while plugins are being activated.
int psx_mod_append_disc_extent(const char *resource_id, u64 byte_offset, u32 sector_count, u32 *lba);
// Appends all the tracks or none: 1 with each track's first LBA and sector count, else 0 with
// both arrays zeroed.
int psx_mod_append_cdda_tracks(const PSXModCddaTrack *tracks, u32 count, u32 *lbas, u32 *counts);
// The loaded bytes of a resource of the running plugin.
int psx_mod_current_resource_bytes(const char *resource_id, const u8 **data, u64 *size);

// A whole file of the effective disc by ISO-9660 path ("\DIR\FILE.BIN;1", "dir/file.bin"): 1 with
// *out_len = its size; buf null with buf_len 0 asks the size only.
int psx_mod_read_disc_file(const char *path, u8 *buf, u64 buf_len, u64 *out_len);
int psx_mod_disc_file_extent(const char *path, u32 *lba, u32 *size);

}  // extern "C"
