// The disc access interface the CD-ROM drive reads through: one image reader behind an
// opaque handle, with the mod runtime's appended extents, CD audio list and sector patches
// merged in at every call. Null handles are accepted everywhere.
#pragma once
#include "util/types.h"

namespace PS1 {
class ISOReader;
}

extern "C" {

// A new handle on the image at path; null when it cannot be opened.
PS1::ISOReader *iso_open(const char *path);
void iso_close(PS1::ISOReader *handle);
// Why the image looks cut short (one sentence with the numbers); null when it looks whole.
const char *iso_truncation_note(PS1::ISOReader *handle);

// 1 with 2048 bytes of user data / 2352 raw bytes / a 12-byte Q record (flag set to 1), else 0.
int iso_read_sector(PS1::ISOReader *handle, u32 lba, u8 *buffer, int length);
int iso_read_raw_sector(PS1::ISOReader *handle, u32 lba, u8 *buffer, int length);
int iso_read_subq(PS1::ISOReader *handle, u32 lba, u8 *record, int length, int *flag);

// The data view: the image's tracks plus one data track for appended extents.
u32 iso_sector_count(PS1::ISOReader *handle);
int iso_track_count(PS1::ISOReader *handle);
u32 iso_track_start_lba(PS1::ISOReader *handle, int track);
u32 iso_track_pregap_lba(PS1::ISOReader *handle, int track);
int iso_track_is_audio(PS1::ISOReader *handle, int track);

// The CD audio view: the mod runtime's audio list when it has one, else the data view.
int iso_cdda_track_count(PS1::ISOReader *handle);
u32 iso_cdda_track_start_lba(PS1::ISOReader *handle, int track);
u32 iso_cdda_track_pregap_lba(PS1::ISOReader *handle, int track);
int iso_cdda_track_is_audio(PS1::ISOReader *handle, int track);
u32 iso_cdda_sector_count(PS1::ISOReader *handle);
int iso_read_cdda_sector(PS1::ISOReader *handle, u32 lba, u8 *buffer, int length);

}  // extern "C"
