// The mod runtime's disc layer: sectors a committed plan appends after the disc image, its
// replacement CD audio track list and its sector patches. Until the mod runtime lands no plan
// is ever committed, so every function answers "nothing".
#pragma once
#include "core/util/types.h"

extern "C" {

// First LBA of the appended sectors; 0 when nothing is appended.
u32 mod_runtime_disc_extent_start(void);
// image_sectors raised to the end of the last appended extent.
u32 mod_runtime_disc_sector_count(u32 image_sectors);
// 1 after filling buffer with an appended sector (raw 2352 or 2048 bytes of user data), else 0.
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, u32 length);
// Applies the plan's patches for lba to a raw or 2048-byte sector.
int mod_runtime_patch_disc_sector(int lba, int raw, u8 *buffer, int length);
// 0 without an audio list, else 1 + the number of audio records (track 1 is the data track).
int mod_runtime_cdda_track_count(void);
// First LBA of track n (2..N); 0 gives the lead-out; 0 for track 1 and unknown numbers.
u32 mod_runtime_cdda_track_start(int track);
// 1: buffer filled from memory; 2: *source_lba holds the image LBA to read instead; else 0.
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, u32 length, u32 *source_lba);

}  // extern "C"
