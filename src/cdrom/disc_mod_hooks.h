// The disc layer a mod plan puts over the image (sector patches, data sectors appended after
// the disc, a replacement CD audio track list), as the disc reader calls it. The mod runtime
// arms the table (mod_runtime_arm_machine_hooks); unarmed, the image is read as it stands.
#pragma once
#include "util/types.h"

extern "C" {

struct CdromDiscModHooks {
    // First LBA of the appended sectors; 0 when nothing is appended.
    u32 (*extent_start)(void);
    // image_sectors raised to the end of the last appended extent.
    u32 (*sector_count)(u32 image_sectors);
    // 1 after filling buffer with an appended sector (raw 2352 or 2048 bytes of user data), else 0.
    int (*read_extent)(u32 lba, int raw, u8 *buffer, u32 length);
    // Applies the plan's writes and overlays for lba to a raw or user-data sector.
    void (*patch_sector)(u32 lba, int raw, u8 *buffer, u32 length);
    // 0 without an audio list, else 1 + the number of audio records.
    int (*cdda_track_count)(void);
    // First LBA of track n (2..N); 0 gives the lead-out.
    u32 (*cdda_track_start)(int track);
    // 1: buffer filled from memory; 2: *source_lba holds the image LBA to read instead; else 0.
    int (*read_cdda_sector)(u32 lba, u8 *buffer, u32 length, u32 *source_lba);
};

// Copies the table in (null disarms it: the image alone).
void cdrom_set_disc_mod_hooks(const CdromDiscModHooks *hooks);

}  // extern "C"
