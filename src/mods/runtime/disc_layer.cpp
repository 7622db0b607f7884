// The disc layer's state side: the committed plan's sector patching, and what plugin activation
// may append to the effective disc (data extents after the last sector, CD audio tracks from
// 150 on). Writes and overlays are found through the per-sector indexes built at installation;
// a write or overlay across a sector boundary is indexed under every sector it touches and
// handled there for the part that falls inside.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "cdrom/iso_reader.h"
#include "mods/mod_disc_plugin.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"

namespace QuillmereV4::runtime {

namespace {

// Bounds the sum of first sector and count, so it is the sector after the last one an appended
// extent may use: an extent may reach sector 449849 but not 449850.
constexpr u32 kMaxExtentEnd = 449850;
constexpr u32 kMaxAudioEnd = 449849;
// Limits both the audio tracks appended by plugins and the track count of the image that a first
// data extent is added to.
constexpr u32 kMaxTracks = 98;

// Null means that no entry touches the sector. The result points into the index itself, so it is
// good only while that index is left unchanged.
const std::vector<u64> *entry_of(const RuntimeMods::SectorIndex &index, u32 lba) {
    if (index.empty()) return nullptr;
    const auto it = index.find(lba);
    return it == index.end() ? nullptr : &it->second;
}

// One pass over a sector in one view (raw or user data): base is the view offset of buf[0].
struct Pass {
    // The numbers in this list are positions in plan.writes, and those in the next list are
    // positions in plan.overlays. Null stands for an empty list.
    const std::vector<u64> *writes;
    const std::vector<u64> *overlays;
    ModPatchTarget target;
    u64 base;
    u8 *buf;
    u32 len;
};

// Checks the guard bytes of each write that fall inside the sector; false with the sector
// offset of the failing write's first byte here.
bool guards_hold(const ModResolution &plan, const Pass &p, u64 &failed_at) {
    if (p.writes == nullptr) return true;
    const u64 end = p.base + p.len;
    for (const u64 i : *p.writes) {
        const ModResolution::Write &w = plan.writes[i];
        if (w.target != p.target) continue;
        // Clips the guard to this sector. With base 32768 and len 2048, a write at 34810 expecting
        // 10 bytes gives lo 34810 and hi 34816, so 6 bytes are compared at buffer offset 2042. The
        // pass over the next sector compares the other 4, starting at expected byte 6.
        const u64 lo = std::max(w.address, p.base), hi = std::min(w.address + w.expected.size(), end);
        // Nothing of the guard lies here, as with an empty expected. Going on would make the
        // unsigned hi - lo wrap whenever lo is the larger.
        if (lo >= hi) continue;
        if (std::memcmp(p.buf + (lo - p.base), w.expected.data() + (lo - w.address), hi - lo) != 0) {
            failed_at = lo - p.base;
            return false;
        }
    }
    return true;
}

// Copies the part of [from, from + size) inside the sector from src (which starts at from).
void copy_inside(const Pass &p, u64 from, const u8 *src, u64 size) {
    const u64 lo = std::max(from, p.base), hi = std::min(from + size, p.base + p.len);
    if (lo < hi) std::memcpy(p.buf + (lo - p.base), src + (lo - from), hi - lo);
}

// Must follow guards_hold for the same pass, since it overwrites the bytes the guards compare.
// Overlays go on after the writes, so where both cover a byte the overlay's value stays; overlays
// have no guard of their own.
void apply(const ModResolution &plan, const Pass &p) {
    if (p.writes != nullptr) {
        for (const u64 i : *p.writes) {
            const ModResolution::Write &w = plan.writes[i];
            if (w.target != p.target) continue;
            if (w.fields.empty()) {
                copy_inside(p, w.address, w.replacement.data(), w.replacement.size());
            } else {
                // A write with fields changes only the bytes of its fields, each placed relative
                // to the write's address. The bytes between them keep what the sector holds, even
                // though the guard may have covered them.
                for (const ModResolution::Write::Field &f : w.fields)
                    copy_inside(p, w.address + f.offset, f.bytes.data(), f.bytes.size());
            }
        }
    }
    if (p.overlays != nullptr) {
        for (const u64 j : *p.overlays) {
            const ModResolution::Overlay &o = plan.overlays[j];
            if (o.target == p.target) copy_inside(p, o.offset, o.payload.data(), o.payload.size());
        }
    }
}

void reject(RuntimeMods &s, u32 lba, u64 offset) {
    std::fprintf(stderr, "quillmere: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay disabled)\n",
                 s.plan.fingerprint.c_str(), lba, static_cast<size_t>(offset));
    // From here on patch_committed_disc_sector returns at once, so one failed guard turns off
    // patching for every later sector, and read_effective_user_sector reports failure.
    s.disc_patches_failed = true;
}

// The effective disc image: the derived disc when the plan built one, else the stock disc.
const std::filesystem::path &effective_image(const RuntimeMods &s) {
    return s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path;
}

// Finds a resource only under the package and feature of the plugin now running, so one plugin
// cannot reach another's by id. The pointer handed back refers to the plan's own media bytes, not
// a copy, and the outputs are left alone on failure.
bool find_resource_bytes(const RuntimeMods &s, const char *resource_id, const u8 *&data, u64 &size) {
    if (resource_id == nullptr || *resource_id == '\0' || s.current_plugin == nullptr || !s.initialized || !s.plan.ok)
        return false;
    for (const ModResolution::Resource &r : s.plan.resources) {
        if (r.package_id == s.current_plugin->package_id && r.feature_id == s.current_plugin->feature_id &&
            r.id == resource_id && r.media != nullptr) {
            data = r.media->data();
            size = r.media->size();
            return true;
        }
    }
    return false;
}

bool append_audio_track(RuntimeMods &s, u32 count, u32 stock_lba, const u8 *data, u32 &lba) {
    if (count == 0 || !s.activating || s.audio_tracks.size() >= kMaxTracks) return false;
    // Tracks lie end to end in the order they were added: a first track of 300 sectors takes 150
    // to 449, and the next starts at 450.
    const u32 start = s.audio_tracks.empty() ? 150 : s.audio_tracks.back().lba + s.audio_tracks.back().count;
    // Widened to 64 bits before adding, so a huge count is refused instead of wrapping to a small
    // sum.
    if (static_cast<u64>(start) + count > kMaxAudioEnd) return false;
    s.audio_tracks.push_back(RuntimeMods::AudioTrack{start, count, stock_lba, data});
    lba = start;
    return true;
}

}  // namespace

// Does not look at disc_patches_enabled, which is why file reads see the patched disc before the
// layer is switched on. The view offset is computed as lba times len, so len has to be the full
// sector size of the view, not a partial read.
void patch_committed_disc_sector(u32 lba, bool raw, u8 *buf, u32 len) {
    RuntimeMods &s = state();
    if (!s.initialized || len == 0 || buf == nullptr || s.disc_patches_failed) return;
    // A raw mode 2 sector with bit 0x20 of byte 18 clear carries 2048 user bytes from byte 24,
    // hence the minimum of 2072. Such a sector gets the user-data plan in the same call; for raw
    // mode 1 the caller makes a second call on the user bytes.
    const bool form1 = raw && len >= 2072 && buf[15] == 2 && (buf[18] & 0x20) == 0;
    const auto &first_writes = raw ? s.raw_write_index : s.user_write_index;
    const auto &first_overlays = raw ? s.raw_overlay_index : s.user_overlay_index;
    Pass passes[2] = {
        {entry_of(first_writes, lba), entry_of(first_overlays, lba),
         raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user, static_cast<u64>(lba) * len, nullptr, len},
        {form1 ? entry_of(s.user_write_index, lba) : nullptr, form1 ? entry_of(s.user_overlay_index, lba) : nullptr,
         ModPatchTarget::disc_user, static_cast<u64>(lba) * 2048, nullptr, 2048},
    };
    const bool first = passes[0].writes || passes[0].overlays, second = passes[1].writes || passes[1].overlays;
    if (!first && !second) return;

    // Patched on a copy, so that a guard failing in either pass leaves the caller's sector as read.
    // The copy is a fixed raw sector, so patching allocates nothing and cannot fail; a buffer
    // longer than a raw sector is no sector and is left as read.
    static u8 work[2352];
    if (len > sizeof work) return;
    std::memcpy(work, buf, len);
    passes[0].buf = work;
    passes[1].buf = work + 24;
    // The raw pass is finished before the user pass begins, so user-data guards compare against
    // bytes that raw writes and overlays may already have changed.
    for (const Pass &p : passes) {
        u64 failed_at = 0;
        if (!guards_hold(s.plan, p, failed_at)) return reject(s, lba, failed_at);
        apply(s.plan, p);
    }
    std::memcpy(buf, work, len);
}

}  // namespace QuillmereV4::runtime

using QuillmereV4::runtime::RuntimeMods;
using QuillmereV4::runtime::state;

extern "C" {

void mod_runtime_enable_disc_patches(void) {
    mod_runtime_arm_machine_hooks();
    state().disc_patches_enabled = true;
}

// The caller gets a borrowed pointer into the plan's media. Both outputs are cleared first, so a
// refused call leaves null and 0.
int psx_mod_current_resource_bytes(const char *resource_id, const u8 **data, u64 *size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (data == nullptr || size == nullptr) return 0;
    const u8 *bytes = nullptr;
    u64 n = 0;
    if (!QuillmereV4::runtime::find_resource_bytes(state(), resource_id, bytes, n)) return 0;
    *data = bytes;
    *size = n;
    return 1;
}

int psx_mod_append_disc_extent(const char *resource_id, u64 byte_offset, u32 sector_count, u32 *lba) {
    if (lba) *lba = 0;
    RuntimeMods &s = state();
    const u8 *data = nullptr;
    u64 size = 0;
    if (lba == nullptr || sector_count == 0 || !s.activating ||
        !QuillmereV4::runtime::find_resource_bytes(s, resource_id, data, size))
        return 0;
    // The offset is tested first so that the subtraction cannot wrap. With 4672 bytes and an
    // offset of 2336, one sector fits and two are refused.
    if (byte_offset > size || static_cast<u64>(sector_count) * 2336 > size - byte_offset) return 0;
    try {
        u32 start = 0;
        // The first extent starts right after the image's last sector, and only then is the image
        // opened. Later ones continue from the end of the previous extent, which keeps the
        // appended area free of gaps.
        if (s.extents.empty()) {
            const std::filesystem::path &image = QuillmereV4::runtime::effective_image(s);
            if (image.empty()) return 0;
            PS1::ISOReader reader;
            if (!reader.Open(image.string()) || reader.TrackCount() > static_cast<int>(QuillmereV4::runtime::kMaxTracks))
                return 0;
            start = reader.GetSectorCount();
            if (start == 0) return 0;
        } else {
            start = s.extents.back().lba + s.extents.back().count;
        }
        if (static_cast<u64>(start) + sector_count > QuillmereV4::runtime::kMaxExtentEnd) return 0;
        const u8 *first = data + byte_offset;
        for (u32 i = 0; i < sector_count; ++i) {
            const u8 *sector = first + static_cast<size_t>(i) * 2336;
            // Each 2336-byte sector begins with its 4-byte subheader stored twice. All sectors are
            // checked before anything is recorded, so a mismatch in the last one still leaves the
            // extent list as it was.
            if (std::memcmp(sector, sector + 4, 4) != 0) return 0;
        }
        // Has to come before the push, because an empty list is what marks the first extent.
        if (s.extents.empty()) s.extent_base = start;
        // Keeps a pointer into the resource's media, so those bytes must outlive the extent.
        s.extents.push_back(RuntimeMods::DiscExtent{start, sector_count, first});
        *lba = start;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

int psx_mod_append_cdda_tracks(const PSXModCddaTrack *tracks, u32 count, u32 *lbas, u32 *counts) {
    // The count is checked before the arrays are filled, since it decides how much of them is
    // written. A call refused here leaves them untouched.
    if (count == 0 || count > QuillmereV4::runtime::kMaxTracks || lbas == nullptr || counts == nullptr) return 0;
    std::fill(lbas, lbas + count, 0u);
    std::fill(counts, counts + count, 0u);
    RuntimeMods &s = state();
    if (tracks == nullptr || !s.activating || s.audio_tracks.size() + count > QuillmereV4::runtime::kMaxTracks)
        return 0;
    const size_t before = s.audio_tracks.size();
    // Makes the call all or nothing: tracks added by earlier rounds of the loop are dropped again
    // and both arrays go back to zero, whichever entry failed.
    auto undo = [&] {
        s.audio_tracks.resize(before);
        std::fill(lbas, lbas + count, 0u);
        std::fill(counts, counts + count, 0u);
        return 0;
    };
    try {
        for (u32 i = 0; i < count; ++i) {
            const PSXModCddaTrack &t = tracks[i];
            lbas[i] = 0;
            if (t.resource_id != nullptr) {
                const u8 *data = nullptr;
                u64 size = 0;
                if (t.stock_track != 0 || t.sector_count == 0 ||
                    !QuillmereV4::runtime::find_resource_bytes(s, t.resource_id, data, size) || t.byte_offset > size ||
                    static_cast<u64>(t.sector_count) * 2352 > size - t.byte_offset)
                    return undo();
                if (!QuillmereV4::runtime::append_audio_track(s, t.sector_count, 0, data + t.byte_offset, lbas[i]))
                    return undo();
                counts[i] = t.sector_count;
            } else {
                // A stock track is taken whole, so an offset or a length given with it is an
                // error; its length is worked out from the disc below.
                if (t.byte_offset != 0 || t.sector_count != 0) return undo();
                counts[i] = 0;
                const std::filesystem::path &image = QuillmereV4::runtime::effective_image(s);
                PS1::ISOReader reader;
                if (image.empty() || !reader.Open(image.string())) return undo();
                if (t.stock_track < 1 || t.stock_track > reader.TrackCount() || !reader.TrackIsAudio(t.stock_track))
                    return undo();
                const u32 first = reader.TrackStartLBA(t.stock_track);
                // Ends at the next track's pregap, leaving that gap out, or at the end of the disc
                // for the last track. A track starting at 1000 with the next pregap at 5000 gives
                // 4000 sectors.
                const u32 end = t.stock_track < reader.TrackCount() ? reader.TrackPregapLBA(t.stock_track + 1)
                                                                    : reader.GetSectorCount();
                if (end <= first) return undo();
                // Null data sets this apart from a track held in memory; first records where its
                // audio lies on the image.
                if (!QuillmereV4::runtime::append_audio_track(s, end - first, first, nullptr, lbas[i])) return undo();
                counts[i] = end - first;
            }
        }
    } catch (const std::exception &) {
        // Running out of memory midway also takes back the tracks already added, and no standard
        // exception reaches the C caller.
        return undo();
    }
    return 1;
}

}  // extern "C"
