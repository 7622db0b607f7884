// The disc image reader: a CUE sheet with BINARY track files, a single raw (2352-byte)
// or cooked (2048-byte) image, or a CHD, laid out as one LBA space with its track table; sector reads,
// subchannel Q records and ISO-9660 file access. LBA 0 is the first sector of the layout; an
// absolute MSF is LBA + 150.
#pragma once
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cdrom/cue_sheet.h"
#include "util/types.h"

namespace PS1 {

struct CDTrack {
    s32 number = 0;
    bool audio = false;
    u32 start_lba = 0;   // INDEX 01
    u32 pregap_lba = 0;  // INDEX 00; start_lba when the track has no pregap
};

// One data file of a BIN/CUE/ISO image.
struct BinSegment {
    std::string path;  // UTF-8
    std::ifstream stream;
    u32 first_lba = 0;
    u32 sector_count = 0;  // whole sectors; a trailing partial sector is not laid out
    bool raw = false;      // 2352-byte sectors, else 2048
};

// One LBA range of a BIN/CUE/ISO image; segment -1 is a gap stored nowhere (reads as zeros).
struct BinSpan {
    u32 lba = 0;
    u32 count = 0;
    s32 segment = -1;
    u32 file_sector = 0;
};

struct ISOFileEntry {
    std::string name;  // identifier without its ";1" version, in the case stored on the disc
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
};

// State of an open CHD image (cdrom/chd_image.h).
struct CHDState;
struct CHDStateDeleter {
    void operator()(CHDState *state) const;
};

// CRC of a subchannel Q record (CRC-16/GSM: polynomial 0x1021, initial 0, inverted result).
u16 SubQCrc16(const u8 *data, size_t len);
// Binary-coded decimal of a value below 100.
inline u8 ToBCD(u32 v) { return static_cast<u8>(v + (v / 10) * 6); }
// A 12-byte Q record: control/ADR, track (BCD), index 1, relative time of relative_sectors,
// absolute time of lba + 150, then the CRC of bytes 0-9 little-endian in bytes 10 and 11.
void BuildSubQ(u8 *record, u8 control, int track, u32 relative_sectors, u32 lba);

class ISOReader {
public:
    ISOReader() = default;
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    // Opens an image; false when it cannot be used, also for want of memory. The reader is
    // closed first, so a failed Open leaves it closed.
    bool Open(const std::string &path);
    void Close();
    bool IsOpen() const { return is_open; }

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    u32 GetSectorCount() const;
    int TrackCount() const { return static_cast<int>(tracks.size()); }
    u32 TrackStartLBA(int track) const;
    u32 TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    const BinSpan *SpanForLBA(u32 lba) const;

    // Why an open BIN/CUE or ISO image looks cut short, as one sentence with the numbers (a
    // CUE track starting past its file's end, a volume larger than the data track holds, a
    // file ending inside a sector); empty when it looks whole. The image still opens and
    // plays what it holds.
    const std::string &TruncationNote() const { return truncation_note; }

    // Whether an image stores raw sectors, without opening a reader.
    static bool FirstFileIsRaw(const std::string &path, bool *raw);

    // 2048 bytes of user data (offset 24 of a raw sector; for a CHD where the track's
    // stored layout has them).
    bool ReadSector(u32 lba, u8 *buffer);
    // The whole 2352-byte sector; false for a cooked image or a cooked CHD track.
    bool ReadRawSector(u32 lba, u8 *buffer);
    // A Q record built from the track table.
    bool ReadSubChannelQ(u32 lba, u8 *record, bool *flag) const;

    // ISO-9660 access (root directory and one level below it).
    bool ParseVolumeDescriptor();
    std::pair<u32, u32> GetRootDirectory() const { return {root_dir_lba, root_dir_size}; }
    u32 Read733(const u8 *field) const;
    // Parses the record at record, which holds record_bytes readable bytes.
    bool ParseDirectoryRecord(const u8 *record, size_t record_bytes, ISOFileEntry &entry) const;
    std::vector<ISOFileEntry> ListFilesByLBA(u32 lba, u32 size);
    std::vector<ISOFileEntry> ListFiles(const std::string &directory);
    bool FindFile(const std::string &path, ISOFileEntry &entry);
    u64 ReadFile(const std::string &path, u8 *buffer, u64 max_len);
    u32 GetFileSize(const std::string &path);

    // Largest directory extent a listing reads; larger ones are treated as damaged.
    static constexpr u32 kMaxDirectoryBytes = 1u << 20;

private:
    bool OpenImage(const std::string &path);
    bool LayoutBin(const std::vector<QuillmereV4::CueTrackRef> &cue_tracks);
    bool LayoutChd(const std::string &path);
    void NoteTruncation(const std::vector<QuillmereV4::CueTrackRef> &cue_tracks, const std::vector<u64> &file_bytes);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    u32 root_dir_lba = 0;
    u32 root_dir_size = 0;
    u32 volume_sectors = 0;
    std::string truncation_note;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    u32 total_sectors = 0;
    std::unique_ptr<CHDState, CHDStateDeleter> chd;
};

}  // namespace PS1
