// Disc images made at test time: a small ISO-9660 writer with switches for damaged volumes,
// a raw sector framer (sync, header, XA subheader, EDC, ECC), XA-ADPCM payloads, CD audio
// PCM, CUE sheet text, and the three-track disc the drive tests use. Nothing here uses the
// product's disc code, so images made here can check it.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/types.h"

namespace qmdisc {

using Bytes = std::vector<u8>;
constexpr size_t kCookedSector = 2048;
constexpr size_t kRawSector = 2352;

// ---- ISO-9660 -------------------------------------------------------------------------------

struct IsoOptions {
    std::string volume_id = "MY DISC";
    std::string system_cnf = "BOOT = cdrom:\\SLXQ_077.31;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    Bytes boot_exe;             // SLXQ_077.31; empty gives 3,000 pattern bytes
    u32 total_sectors = 200;    // the image is padded with zero sectors to this size
    bool no_descriptor = false;  // sector 16 left zero
    // Data length written in the root's record for DATA (its real size when unset).
    std::optional<u32> data_dir_length;
    // DATA spans three sectors: the second opens with a zero byte, the third holds a record
    // for HIDDEN.BIN that a reader must not reach.
    bool data_dir_gap_sector = false;
    // The root gains a record BAD1 whose identifier runs past its record, and a last record
    // whose identifier runs past the end of the root's sector.
    bool overlong_identifier = false;
    bool nested_sub = false;  // DATA/SUB/FILE.BIN as well
};

struct IsoFile {
    std::string path;  // "SYSTEM.CNF", "DATA/FILE.BIN"
    u32 lba = 0;
    u32 size = 0;
};

struct IsoImage {
    Bytes bytes;  // cooked, 2048-byte sectors
    std::vector<IsoFile> files;
    u32 root_lba = 0;
    u32 data_dir_lba = 0;
    const IsoFile &file(const std::string &path) const;
    u32 sectors() const { return static_cast<u32>(bytes.size() / kCookedSector); }
};

// Byte i of a pattern file: i mod 251, so no two sectors of a file look alike.
inline u8 pattern_byte(u64 i) { return static_cast<u8>(i % 251); }
Bytes pattern_bytes(size_t n);

IsoImage build_iso(const IsoOptions &options = {});

// A file of build_iso_files: its path on the disc ("NAME" or "DIR/NAME") and its bytes.
struct IsoInputFile {
    std::string path;
    Bytes bytes;
};

// An ISO-9660 volume holding exactly these files, in this order, each from a sector of its own
// after the root and its folders (one level of folders, in the order of their first file),
// padded with zero sectors to at least min_sectors. Throws std::invalid_argument for a path
// with more than one folder.
IsoImage build_iso_files(const std::string &volume_id, const std::vector<IsoInputFile> &files, u32 min_sectors = 0);

// ---- Raw sectors ------------------------------------------------------------------------------

namespace submode {
constexpr u8 kEndOfRecord = 0x01, kVideo = 0x02, kAudio = 0x04, kData = 0x08, kTrigger = 0x10, kForm2 = 0x20,
             kRealTime = 0x40, kEndOfFile = 0x80;
}

struct XaSubheader {
    u8 file = 0;
    u8 channel = 0;
    u8 submode = submode::kData;
    u8 coding = 0;
};

// EDC: reflected CRC-32 with polynomial 0xD8018001, initial 0, no final XOR.
u32 edc_compute(const u8 *data, size_t len);
// ECC P then Q over bytes 12..2351 of a framed sector; Mode 2 computes with the header zeroed.
void ecc_compute(u8 *sector, bool mode2);
// 00 FF x10 00, the BCD MSF of lba + 150, and the mode byte.
void write_sync_header(u8 *sector, u32 lba, u8 mode);

void frame_mode1(u32 lba, const u8 *data2048, u8 *out2352);
void frame_mode2_form1(u32 lba, const XaSubheader &sub, const u8 *data2048, u8 *out2352);
// The Form 2 bit is set in the subheader whatever sub says.
void frame_mode2_form2(u32 lba, const XaSubheader &sub, const u8 *data2324, u8 *out2352);

// An ISO image framed as Mode 2 Form 1 from LBA 0: data submode 0x08, 0x09 on the volume
// descriptor, 0x89 on the set terminator and on each file's last sector.
Bytes frame_iso_form1(const IsoImage &iso);

// 2,324 bytes of XA-ADPCM: 18 sound groups of 128 bytes with every sound unit's parameter
// byte param (and its copies), sample s of unit u of group g taken from nibble(g, u, s),
// then 20 zero bytes.
Bytes xa_adpcm_payload(u8 param, const std::function<u8(int group, int unit, int sample)> &nibble);
// The same with each sound unit's parameter byte taken from param(group, unit).
Bytes xa_adpcm_payload(const std::function<u8(int group, int unit)> &param,
                       const std::function<u8(int group, int unit, int sample)> &nibble);

// The data track of the three-track disc: the ISO framed as Form 1 (LBA 0-199), ten XA
// sectors (200-209: eight stereo 37.8 kHz sectors of file 1 channel 0, the last with end of
// file; an 8-bit sector; a mono 18.9 kHz sector on channel 1) and Form 1 filler (210-229).
Bytes build_data_track(const IsoImage &iso);

// ---- CD audio ---------------------------------------------------------------------------------

// count sectors of stereo 16-bit little-endian PCM; frame n (counted on the disc from
// first_frame) has left = 37 n mod 65536 and right = -left.
Bytes pcm_sectors(u32 count, u64 first_frame);
// count sectors whose byte i is i mod 256.
Bytes ramp_sectors(u32 count);

// ---- CUE sheets -------------------------------------------------------------------------------

struct CueTrack {
    int number = 1;
    std::string mode = "MODE2/2352";
    std::optional<u32> index00;  // sectors from the start of the file
    u32 index01 = 0;
    u32 pregap = 0;   // 0: no PREGAP line
    u32 postgap = 0;  // 0: no POSTGAP line
};

struct CueFile {
    std::string name;
    std::string type = "BINARY";
    std::vector<CueTrack> tracks;
};

std::string msf_text(u32 sectors);  // "mm:ss:ff"
std::string cue_text(const std::vector<CueFile> &files);

// ---- The three-track disc ----------------------------------------------------------------------

enum class ThreeTrackForm {
    PerTrackFiles,  // track01.bin, track02.bin (INDEX 00 in the file), track03.bin (PREGAP)
    SingleBin,      // the same sectors in one BIN
    PostGap,        // PerTrackFiles with a POSTGAP of 150 sectors after track 1
};

struct ThreeTrackDisc {
    std::filesystem::path cue;
    Bytes track1;  // 230 raw data sectors
    Bytes track2;  // 450 PCM sectors, the first 150 silent
    Bytes track3;  // 100 ramp sectors
};

// Writes the sheet ("disc.cue") and its BIN files into dir.
ThreeTrackDisc write_three_track_disc(const std::filesystem::path &dir, ThreeTrackForm form,
                                      const IsoOptions &options = {});

void write_bytes(const std::filesystem::path &path, const Bytes &bytes);
void write_text(const std::filesystem::path &path, const std::string &text);

}  // namespace qmdisc
