// The mod runtime's disc layer as the CD-ROM side sees it: the committed plan's sector patches,
// the data sectors plugins append after the disc and their replacement CD audio track list.
// Every query answers "nothing" until start-up enables the layer after the commit.
#pragma once
#include "util/types.h"

extern "C" {

// First LBA of the appended sectors; 0 when nothing is appended.
u32 mod_runtime_disc_extent_start(void);
// image_sectors raised to the end of the last appended extent.
u32 mod_runtime_disc_sector_count(u32 image_sectors);
// 1 after filling buffer with an appended sector (raw 2352 or 2048 bytes of user data), else 0.
int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *buffer, u32 length);
// Applies the plan's writes and overlays for lba to a raw (2352) or user-data (2048) sector;
// a raw Mode 2 Form 1 sector also gets its user-data changes.
void mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, u32 length);
// 0 without an audio list, else 1 + the number of audio records (track 1 is the data track).
int mod_runtime_cdda_track_count(void);
// First LBA of track n (2..N); 0 gives the lead-out; 0 for track 1 and unknown numbers.
u32 mod_runtime_cdda_track_start(int track);
// 1: buffer filled from memory; 2: *source_lba holds the image LBA to read instead; else 0.
int mod_runtime_read_cdda_sector(u32 lba, u8 *buffer, u32 length, u32 *source_lba);

}  // extern "C"
