#include "cdrom/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "cdrom/chd_image.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/stream_read.h"

namespace PS1 {
namespace fs = std::filesystem;
using QuillmereV4::CueSheet;
using QuillmereV4::CueTrackRef;

namespace {

constexpr u8 kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// A CD holds at most 99 tracks, so a sheet never needs more files than that.
constexpr size_t kMaxBinFiles = 99;

// Declared sector size of data file k from the sheet: 0 none, -1 two different sizes.
s64 declared_size_for_file(const std::vector<CueTrackRef> &tracks, u64 k) {
    s64 size = 0;
    for (const CueTrackRef &t : tracks) {
        if (t.file_index != k || t.sector_size == 0) continue;
        if (size == 0)
            size = t.sector_size;
        else if (size != t.sector_size)
            return -1;
    }
    return size;
}

bool stored_file_is_raw(std::ifstream &stream, u64 size, s64 declared, bool *raw) {
    if (declared == -1 || declared == 2336) return false;
    if (declared == 0) {
        char head[12] = {};
        if (image_read_exact(stream, 0, head, sizeof head))
            *raw = std::memcmp(head, kSyncPattern, sizeof head) == 0;
        else
            *raw = size % 2352 == 0;
        return true;
    }
    *raw = declared == 2352;
    return true;
}

// Opens path for reading and measures it; false for a missing or empty file. Only regular
// files are images (judged on the file opened: a FIFO is never waited on, a folder or a device
// never measured).
bool open_data_file(const std::string &path, std::ifstream &stream, u64 *size) {
    return image_open_stream(QuillmereV4::path_from_utf8(path), stream, size) && *size > 0;
}

}  // namespace

u16 SubQCrc16(const u8 *data, size_t len) {
    u16 crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc ^= static_cast<u16>(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<u16>((crc << 1) ^ 0x1021) : static_cast<u16>(crc << 1);
    }
    return static_cast<u16>(crc ^ 0xFFFF);
}

void BuildSubQ(u8 *record, u8 control, int track, u32 relative_sectors, u32 lba) {
    std::memset(record, 0, 12);
    const u32 absolute = lba + 150;
    record[0] = control;
    record[1] = ToBCD(static_cast<u32>(track));
    record[2] = 0x01;
    record[3] = ToBCD(relative_sectors / 4500);
    record[4] = ToBCD((relative_sectors / 75) % 60);
    record[5] = ToBCD(relative_sectors % 75);
    record[6] = ToBCD(absolute / 4500);
    record[7] = ToBCD((absolute / 75) % 60);
    record[8] = ToBCD(absolute % 75);
    const u16 crc = SubQCrc16(record, 10);
    record[10] = static_cast<u8>(crc & 0xFF);
    record[11] = static_cast<u8>(crc >> 8);
}

ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
    chd.reset();
    for (BinSegment &s : segments) s.stream.close();
    segments.clear();
    tracks.clear();
    spans.clear();
    total_sectors = 0;
    bin_path.clear();
    volume_id.clear();
    root_dir_lba = 0;
    root_dir_size = 0;
    volume_sectors = 0;
    truncation_note.clear();
    is_open = false;
}

bool ISOReader::Open(const std::string &path) {
    Close();
    // Running out of memory part way is one more reason an image cannot be used: whatever the
    // attempt made is released, as for any other failure.
    try {
        if (OpenImage(path)) return true;
    } catch (const std::bad_alloc &) {
    }
    Close();
    return false;
}

// The opening itself; Open closes the reader again when it answers false.
bool ISOReader::OpenImage(const std::string &path) {
    // A laid-out image is open; one without a readable volume descriptor still plays, with no
    // volume name or root folder.
    const auto opened = [this] {
        is_open = true;
        if (!ParseVolumeDescriptor()) {
            volume_id.clear();
            root_dir_lba = 0;
            root_dir_size = 0;
            volume_sectors = 0;
        }
        return true;
    };
    const fs::path host = QuillmereV4::path_from_utf8(path);
    std::error_code ec;
    const fs::file_status st = fs::status(host, ec);
    if (ec || !fs::exists(st)) return false;
    if (QuillmereV4::path_has_extension_ci(host, ".chd")) {
        if (!LayoutChd(path)) return false;
        return opened();
    }

    std::vector<std::string> files;
    std::vector<u64> file_bytes;
    std::vector<CueTrackRef> cue_tracks;
    if (QuillmereV4::path_has_extension_ci(host, ".cue")) {
        CueSheet sheet = QuillmereV4::parse_cue_sheet(host);
        if (!sheet.parsed || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        if (sheet.files.size() > kMaxBinFiles) return false;
        for (const auto &f : sheet.files) files.push_back(QuillmereV4::path_to_utf8(f.resolved));
        cue_tracks = std::move(sheet.tracks);
    } else {
        files.push_back(path);
    }

    for (size_t k = 0; k < files.size(); ++k) {
        BinSegment seg;
        seg.path = files[k];
        u64 size = 0;
        bool raw = false;
        if (!open_data_file(seg.path, seg.stream, &size) ||
            !stored_file_is_raw(seg.stream, size, declared_size_for_file(cue_tracks, k), &raw))
            return false;
        seg.raw = raw;
        file_bytes.push_back(size);
        const u64 count = size / (raw ? 2352 : 2048);
        seg.sector_count = static_cast<u32>(std::min<u64>(count, std::numeric_limits<u32>::max()));
        segments.push_back(std::move(seg));
    }

    if (!LayoutBin(cue_tracks)) return false;
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    bin_path = segments.front().path;
    opened();
    NoteTruncation(cue_tracks, file_bytes);
    return true;
}

void ISOReader::NoteTruncation(const std::vector<CueTrackRef> &cue_tracks, const std::vector<u64> &file_bytes) {
    auto file_name = [](const std::string &path) { return QuillmereV4::path_from_utf8(path).filename().string(); };
    // A track the sheet starts at or past its file's end has nothing of it stored.
    for (const CueTrackRef &t : cue_tracks) {
        if (t.file_index >= segments.size()) continue;
        const BinSegment &seg = segments[t.file_index];
        if (t.index01 < seg.sector_count) continue;
        truncation_note = "disc image " + file_name(seg.path) + " is truncated: its CUE sheet starts track " +
                          std::to_string(t.number) + " at sector " + std::to_string(t.index01) +
                          ", but the file holds " + std::to_string(seg.sector_count) +
                          " sectors; playing what it holds";
        return;
    }
    // The ISO-9660 volume lies in the first data track: the sectors its file stores from its
    // INDEX 01 up to the next track's INDEX 01 (a postgap or the next pregap stored in the same
    // file may be counted in the volume).
    const BinSpan *first = tracks.empty() ? nullptr : SpanForLBA(tracks.front().start_lba);
    if (volume_sectors != 0 && first && first->segment >= 0 && !tracks.front().audio) {
        const u32 begin = tracks.front().start_lba;
        const u32 limit = tracks.size() > 1 ? tracks[1].start_lba : total_sectors;
        u64 stored = 0;
        for (const BinSpan &sp : spans) {
            if (sp.segment != first->segment) continue;
            const u64 lo = std::max<u64>(sp.lba, begin), hi = std::min<u64>(u64{sp.lba} + sp.count, limit);
            if (hi > lo) stored += hi - lo;
        }
        if (stored < volume_sectors) {
            truncation_note = "disc image " + file_name(segments.front().path) +
                              " is truncated: its volume descriptor names " + std::to_string(volume_sectors) +
                              " sectors, but the data track holds " + std::to_string(stored) +
                              "; playing what it holds";
            return;
        }
    }
    // A copy cut off mid-sector.
    for (size_t k = 0; k < segments.size() && k < file_bytes.size(); ++k) {
        const u64 sector_bytes = segments[k].raw ? 2352 : 2048;
        const u64 partial = file_bytes[k] % sector_bytes;
        if (partial == 0) continue;
        truncation_note = "disc image " + file_name(segments[k].path) + " is truncated: it ends " +
                          std::to_string(partial) + " bytes into sector " +
                          std::to_string(file_bytes[k] / sector_bytes) + "; playing what it holds";
        return;
    }
}

bool ISOReader::LayoutBin(const std::vector<CueTrackRef> &cue_tracks) {
    // The cursor is kept 64 bits wide so that absurd gaps in a sheet are refused instead of
    // wrapping the LBA space.
    u64 cursor = 0;
    auto add_span = [&](u64 count, s32 segment, u32 file_sector) {
        spans.push_back(BinSpan{static_cast<u32>(cursor), static_cast<u32>(count), segment, file_sector});
        cursor += count;
        return cursor <= std::numeric_limits<u32>::max();
    };

    for (size_t k = 0; k < segments.size(); ++k) {
        BinSegment &seg = segments[k];
        seg.first_lba = static_cast<u32>(cursor);
        const u32 n = seg.sector_count;
        u32 pos = 0;
        std::vector<const CueTrackRef *> mine;
        for (const CueTrackRef &t : cue_tracks)
            if (t.file_index == k) mine.push_back(&t);

        for (size_t i = 0; i < mine.size(); ++i) {
            const CueTrackRef &t = *mine[i];
            const u32 s = t.has_index00 ? t.index00 : t.index01;
            const u32 c = std::min(std::max(s, pos), n);
            if (c > pos && !add_span(c - pos, static_cast<s32>(k), pos)) return false;
            const u32 pregap_lba = static_cast<u32>(cursor);
            if (t.pregap > 0 && !add_span(t.pregap, -1, 0)) return false;
            const u64 start = cursor + (t.index01 > c ? t.index01 - c : 0);
            if (start > std::numeric_limits<u32>::max()) return false;
            tracks.push_back(CDTrack{t.number, t.audio, static_cast<u32>(start), pregap_lba});
            if (t.postgap > 0) {
                u32 e = n;
                if (i + 1 < mine.size()) {
                    const CueTrackRef &next = *mine[i + 1];
                    const u32 next_s = next.has_index00 ? next.index00 : next.index01;
                    e = std::min(std::max(next_s, c), n);
                }
                if (std::max(s, pos) < e && !add_span(e - c, static_cast<s32>(k), c)) return false;
                if (!add_span(t.postgap, -1, 0)) return false;
                pos = e;
            } else {
                pos = c;
            }
        }
        if (n > pos && !add_span(n - pos, static_cast<s32>(k), pos)) return false;
    }
    total_sectors = static_cast<u32>(cursor);
    return true;
}

u32 ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    return chd ? chd->total_sectors : total_sectors;
}

u32 ISOReader::TrackStartLBA(int track) const {
    for (const CDTrack &t : tracks)
        if (t.number == track) return t.start_lba;
    return 0;
}

u32 ISOReader::TrackPregapLBA(int track) const {
    for (const CDTrack &t : tracks)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    for (const CDTrack &t : tracks)
        if (t.number == track) return t.audio;
    return false;
}

const BinSpan *ISOReader::SpanForLBA(u32 lba) const {
    for (const BinSpan &s : spans)
        if (lba >= s.lba && lba - s.lba < s.count) return &s;
    return nullptr;
}

bool ISOReader::FirstFileIsRaw(const std::string &path, bool *raw) {
    if (!raw) return false;
    const fs::path host = QuillmereV4::path_from_utf8(path);
    std::string file = path;
    s64 declared = 0;
    if (QuillmereV4::path_has_extension_ci(host, ".cue")) {
        const CueSheet sheet = QuillmereV4::parse_cue_sheet(host);
        if (!sheet.parsed || sheet.files.empty()) return false;
        file = QuillmereV4::path_to_utf8(sheet.files.front().resolved);
        declared = declared_size_for_file(sheet.tracks, 0);
    }
    std::ifstream stream;
    u64 size = 0;
    if (!open_data_file(file, stream, &size)) return false;
    return stored_file_is_raw(stream, size, declared, raw);
}

bool ISOReader::ReadSector(u32 lba, u8 *buffer) {
    if (!buffer || !is_open) return false;
    if (chd) {
        // chdman stores cooked tracks without the raw header, so the user data lies where
        // the track's stored layout puts it.
        u8 raw[2352];
        CHDTrackMode mode = CHDTrackMode::MODE2_RAW;
        if (!read_chd_raw(*chd, lba, raw, &mode)) return false;
        std::memcpy(buffer, raw + chd_user_data_offset(mode), 2048);
        return true;
    }
    const BinSpan *span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(buffer, 0, 2048);
        return true;
    }
    BinSegment &seg = segments[static_cast<size_t>(span->segment)];
    const u64 sector = static_cast<u64>(lba - span->lba) + span->file_sector;
    // Raw sectors give the 2048 bytes after the Mode 2 subheader, whatever the track's mode.
    const u64 offset = seg.raw ? sector * 2352 + 24 : sector * 2048;
    return image_read_exact(seg.stream, offset, buffer, 2048);
}

bool ISOReader::ReadRawSector(u32 lba, u8 *buffer) {
    if (!buffer || !is_open) return false;
    if (chd) {
        // A cooked track holds no raw sector; callers fall back to ReadSector, as for a
        // cooked BIN. Gaps read as zeros whatever the mode.
        const CHDSpan *span = chd_span_for_lba(*chd, lba);
        if (span && span->has_data && !chd_mode_is_raw(span->mode)) return false;
        return read_chd_raw(*chd, lba, buffer, nullptr);
    }
    const BinSpan *span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(buffer, 0, 2352);
        return true;
    }
    BinSegment &seg = segments[static_cast<size_t>(span->segment)];
    if (!seg.raw) return false;
    const u64 sector = static_cast<u64>(lba - span->lba) + span->file_sector;
    return image_read_exact(seg.stream, sector * 2352, buffer, 2352);
}

bool ISOReader::ReadSubChannelQ(u32 lba, u8 *record, bool *flag) const {
    if (!record || !flag || !is_open) return false;
    int track = 1;
    if (!tracks.empty() && lba >= tracks.front().start_lba) {
        size_t i = 0;
        while (i + 1 < tracks.size() && tracks[i + 1].start_lba <= lba) ++i;
        track = tracks[i].number;
    }
    const CDTrack *entry = nullptr;
    for (const CDTrack &t : tracks)
        if (t.number == track) {
            entry = &t;
            break;
        }
    const u32 relative = entry ? (lba > entry->start_lba ? lba - entry->start_lba : 0) : lba;
    BuildSubQ(record, entry && entry->audio ? 0x01 : 0x41, track, relative, lba);
    *flag = true;
    return true;
}

}  // namespace PS1
