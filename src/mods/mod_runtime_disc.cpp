// The disc layer's CD-ROM side: every iso_* read and track query passes through here. Until
// start-up enables the layer (after the commit) nothing is patched or appended.
#include "mods/mod_runtime_disc.h"

#include <cstring>

#include "mods/runtime/runtime_state.h"

using QuillmereV4::runtime::RuntimeMods;
using QuillmereV4::runtime::state;

namespace {

constexpr u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Two decimal digits in one byte, for v up to 99: 59 becomes 0x59.
u8 bcd(u32 v) { return static_cast<u8>(((v / 10) << 4) | (v % 10)); }

// Null until the layer is enabled, which makes each query below answer as if nothing had been
// added.
const RuntimeMods *enabled() {
    const RuntimeMods &s = state();
    return s.disc_patches_enabled ? &s : nullptr;
}

}  // namespace

extern "C" {

u32 mod_runtime_disc_extent_start(void) {
    const RuntimeMods *s = enabled();
    return (s && !s->extents.empty()) ? s->extent_base : 0;
}

u32 mod_runtime_disc_sector_count(u32 image_sectors) {
    const RuntimeMods *s = enabled();
    if (!s || s->extents.empty() || s->extent_base == 0) return image_sectors;
    // Only the last extent is looked at, so extents must be kept in ascending LBA order.
    const u32 end = s->extents.back().lba + s->extents.back().count;
    return end > image_sectors ? end : image_sectors;
}

int mod_runtime_read_disc_extent(u32 lba, int raw, u8 *out, u32 len) {
    const RuntimeMods *s = enabled();
    if (!s || !out || len < (raw ? 2352u : 2048u) || s->extents.empty()) return 0;
    for (const RuntimeMods::DiscExtent &e : s->extents) {
        // The first test keeps the unsigned subtraction from wrapping.
        if (lba < e.lba || lba - e.lba >= e.count) continue;
        const u8 *stored = e.data + static_cast<size_t>(lba - e.lba) * 2336;
        if (!raw) {
            // Stored sectors begin with the 8 subheader bytes; the user data follows them.
            std::memcpy(out, stored + 8, 2048);
            return 1;
        }
        // Disc time runs 150 frames ahead of the LBA, at 75 frames a second: LBA 4350 gives 4500,
        // which is 01:00:00.
        const u32 msf = lba + 150;
        std::memcpy(out, kSync, sizeof kSync);
        out[12] = bcd(msf / 4500);
        out[13] = bcd(msf / 75 % 60);
        out[14] = bcd(msf % 75);
        out[15] = 2;
        std::memcpy(out + 16, stored, 2336);
        return 1;
    }
    return 0;
}

void mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, u32 length) {
    if (!state().disc_patches_enabled) return;
    QuillmereV4::runtime::patch_committed_disc_sector(lba, raw != 0, buffer, length);
}

int mod_runtime_cdda_track_count(void) {
    const RuntimeMods *s = enabled();
    // The added audio tracks follow one data track, hence the extra 1.
    return (s && !s->audio_tracks.empty()) ? 1 + static_cast<int>(s->audio_tracks.size()) : 0;
}

u32 mod_runtime_cdda_track_start(int track) {
    const RuntimeMods *s = enabled();
    if (!s || s->audio_tracks.empty()) return 0;
    // Track 0 asks for the end of the disc, the sector after the last audio track. Track 2 is the
    // first added track; track 1 and unknown numbers give 0.
    if (track == 0) return s->audio_tracks.back().lba + s->audio_tracks.back().count;
    if (track >= 2 && track - 2 < static_cast<int>(s->audio_tracks.size())) return s->audio_tracks[track - 2].lba;
    return 0;
}

// Returns 1 when dst was filled, 2 when the caller must read the sector put in *stock_lba instead,
// and 0 when no added track covers lba.
int mod_runtime_read_cdda_sector(u32 lba, u8 *dst, u32 len, u32 *stock_lba) {
    const RuntimeMods *s = enabled();
    if (!s || !dst || !stock_lba || len < 2352) return 0;
    for (const RuntimeMods::AudioTrack &t : s->audio_tracks) {
        if (lba < t.lba || lba - t.lba >= t.count) continue;
        // A track without data mirrors stock audio: with t.lba 1000 and t.stock_lba 500, sector
        // 1010 maps to 510.
        if (t.data) {
            std::memcpy(dst, t.data + static_cast<size_t>(lba - t.lba) * 2352, 2352);
            return 1;
        }
        *stock_lba = lba - t.lba + t.stock_lba;
        return 2;
    }
    return 0;
}

}  // extern "C"
