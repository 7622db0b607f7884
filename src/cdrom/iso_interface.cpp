/*
 * Answers sector, subchannel and track queries from an image reader, with a process-wide table of
 * mod callbacks layered on top. A data read asks the callbacks for the sector first, falls back to
 * the reader, then lets the callbacks patch the result. The CD audio calls use the callbacks' own
 * track list while its count is nonzero and otherwise forward to the data calls. The caller owns a
 * handle from iso_open until iso_close.
 */
#include "cdrom/iso_interface.h"

#include <memory>
#include <new>

#include "cdrom/disc_mod_hooks.h"
#include "cdrom/iso_reader.h"

using PS1::ISOReader;

namespace {

// One table serves every handle. Members are tested one by one, so a partly filled table works.
CdromDiscModHooks s_mod = {};

// The mod plan's disc layer; each answers "nothing there" while unarmed.
u32 mod_extent_start() { return s_mod.extent_start ? s_mod.extent_start() : 0; }
u32 mod_sector_count(u32 image_sectors) {
    return s_mod.sector_count ? s_mod.sector_count(image_sectors) : image_sectors;
}
// Nonzero means the buffer is filled and the image is not read; 0 sends the caller to the image.
int mod_read_extent(u32 lba, int raw, u8 *buffer, u32 length) {
    return s_mod.read_extent ? s_mod.read_extent(lba, raw, buffer, length) : 0;
}
void mod_patch_sector(u32 lba, int raw, u8 *buffer, u32 length) {
    if (s_mod.patch_sector) s_mod.patch_sector(lba, raw, buffer, length);
}
int mod_cdda_track_count() { return s_mod.cdda_track_count ? s_mod.cdda_track_count() : 0; }
u32 mod_cdda_track_start(int track) { return s_mod.cdda_track_start ? s_mod.cdda_track_start(track) : 0; }
int mod_read_cdda_sector(u32 lba, u8 *buffer, u32 length, u32 *source_lba) {
    return s_mod.read_cdda_sector ? s_mod.read_cdda_sector(lba, buffer, length, source_lba) : 0;
}

}  // namespace

extern "C" {

// The table is copied, so the caller's struct may go away afterwards; null disarms every hook.
void cdrom_set_disc_mod_hooks(const CdromDiscModHooks *hooks) { s_mod = hooks ? *hooks : CdromDiscModHooks{}; }

ISOReader *iso_open(const char *path) {
    if (!path) return nullptr;
    // The reader and the path's copy can fail to be made as well as the image to open: no
    // handle either way, and nothing left behind.
    try {
        auto reader = std::make_unique<ISOReader>();
        if (!reader->Open(path)) return nullptr;
        return reader.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void iso_close(ISOReader *handle) {
    // Taking ownership deletes the reader on return, which also ends the life of any note text
    // handed out for it.
    std::unique_ptr<ISOReader> owned(handle);
    if (owned) owned->Close();
}

const char *iso_truncation_note(ISOReader *handle) {
    if (!handle || handle->TruncationNote().empty()) return nullptr;
    // Borrowed from the reader's own string: valid only until the handle is closed.
    return handle->TruncationNote().c_str();
}

int iso_read_sector(ISOReader *handle, u32 lba, u8 *buffer, int length) {
    if (length < 2048 || !buffer || !handle) return 0;
    if (!mod_read_extent(lba, 0, buffer, static_cast<u32>(length)) && !handle->ReadSector(lba, buffer))
        return 0;
    // Runs for appended and image sectors alike, and covers just the 2048 bytes a read yields even
    // when the buffer is longer.
    mod_patch_sector(lba, 0, buffer, 2048);
    return 1;
}

int iso_read_raw_sector(ISOReader *handle, u32 lba, u8 *buffer, int length) {
    if (length < 2352 || !buffer || !handle) return 0;
    if (!mod_read_extent(lba, 1, buffer, static_cast<u32>(length)) &&
        !handle->ReadRawSector(lba, buffer))
        return 0;
    mod_patch_sector(lba, 1, buffer, 2352);
    return 1;
}

int iso_read_subq(ISOReader *handle, u32 lba, u8 *record, int length, int *flag) {
    if (length < 12 || !record || !handle || !flag) return 0;
    const u32 extent = mod_extent_start();
    // The appended range runs from the extent start up to the total the hook reports. With extent
    // 1000 and total 1200, LBA 1075 gets relative time 00:01:00 and absolute time 00:16:25.
    // Without a count hook the total equals the extent, so the range is empty and the reader
    // answers.
    if (extent == 0 || lba < extent || lba >= mod_sector_count(extent)) {
        bool ok = false;
        if (!handle->ReadSubChannelQ(lba, record, &ok)) return 0;
        *flag = 1;
        return 1;
    }
    // Appended extents form one more data track after the image's own.
    PS1::BuildSubQ(record, 0x41, handle->TrackCount() + 1, lba - extent, lba);
    *flag = 1;
    return 1;
}

u32 iso_sector_count(ISOReader *handle) {
    if (!handle) return 0;
    return mod_sector_count(handle->GetSectorCount());
}

int iso_track_count(ISOReader *handle) {
    if (!handle) return 1;
    return handle->TrackCount() + (mod_extent_start() != 0 ? 1 : 0);
}

u32 iso_track_start_lba(ISOReader *handle, int track) {
    if (!handle) return 0;
    const u32 extent = mod_extent_start();
    // The appended track takes the number after the image's count: with 3 image tracks, track 4
    // starts at the extent.
    if (extent != 0 && track == handle->TrackCount() + 1) return extent;
    return handle->TrackStartLBA(track);
}

u32 iso_track_pregap_lba(ISOReader *handle, int track) {
    if (!handle) return 0;
    const u32 extent = mod_extent_start();
    // The appended track has no pregap, so this equals its start.
    if (extent != 0 && track == handle->TrackCount() + 1) return extent;
    return handle->TrackPregapLBA(track);
}

int iso_track_is_audio(ISOReader *handle, int track) {
    if (!handle) return 0;
    return handle->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(ISOReader *handle) {
    const int m = mod_cdda_track_count();
    if (m != 0) return m;
    return iso_track_count(handle);
}

u32 iso_cdda_track_start_lba(ISOReader *handle, int track) {
    if (mod_cdda_track_count() != 0) return mod_cdda_track_start(track);
    return iso_track_start_lba(handle, track);
}

u32 iso_cdda_track_pregap_lba(ISOReader *handle, int track) {
    // The mod runtime's audio tracks have no pregap.
    if (mod_cdda_track_count() != 0) return mod_cdda_track_start(track);
    return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(ISOReader *handle, int track) {
    const int m = mod_cdda_track_count();
    // Track 1 is the data track: with m = 5, tracks 2 to 5 are audio, while 1 and 6 are not.
    if (m != 0) return track >= 2 && track <= m ? 1 : 0;
    return iso_track_is_audio(handle, track);
}

u32 iso_cdda_sector_count(ISOReader *handle) {
    // Asking for the start of track 0 yields the length of the whole audio list.
    if (mod_cdda_track_count() != 0) return mod_cdda_track_start(0);
    return iso_sector_count(handle);
}

int iso_read_cdda_sector(ISOReader *handle, u32 lba, u8 *buffer, int length) {
    if (length < 2352 || !buffer || !handle) return 0;
    if (mod_cdda_track_count() == 0) return iso_read_raw_sector(handle, lba, buffer, length);
    u32 source = 0;
    switch (mod_read_cdda_sector(lba, buffer, static_cast<u32>(length), &source)) {
    case 1:
        return 1;
    // The hook named an image sector instead of filling the buffer. It is read straight from the
    // reader, so extents and sector patches do not apply, and a cooked track gives 0.
    case 2:
        return handle->ReadRawSector(source, buffer) ? 1 : 0;
    default:
        return 0;
    }
}

}  // extern "C"
