// Our own reader of CHD v5 files holding a CD: the 124-byte header, the hunk map (plain or
// Huffman-coded), the metadata chain and the CD codecs (cdlz, cdzl, cdfl, cdzs). The file is
// opened read-only and never with a parent. Every read of the file is bounded by its size and
// by the map, so a truncated or hostile file gives an error code, never a crash or an
// allocation it did not earn.
#pragma once
#include <memory>
#include <string>

#include "util/types.h"

namespace PS1 {

enum class ChdError : int {
    None = 0,
    FileNotFound,       // the file cannot be opened
    ReadError,          // a read ran past the end of the file or failed
    InvalidFile,        // not a CHD, or a malformed header
    UnsupportedVersion, // a version other than 5
    RequiresParent,     // a parent SHA-1, or parent references in the map
    UnsupportedCodec,   // a codec other than cdlz, cdzl, cdfl or cdzs
    InvalidParameters,  // hunk or unit size unusable for a CD, or absurd sizes
    InvalidMap,         // the hunk map is damaged (CRC, widths, offsets, references)
    MetadataNotFound,   // no metadata entry with that tag and index
    InvalidMetadata,    // the metadata chain is damaged
    HunkOutOfRange,
    DecompressionError,
    HunkCrcMismatch,
    OutOfMemory,        // a hunk's buffers could not be allocated
};

constexpr u32 chd_fourcc(char a, char b, char c, char d) {
    return static_cast<u32>(static_cast<u8>(a)) << 24 | static_cast<u32>(static_cast<u8>(b)) << 16 |
           static_cast<u32>(static_cast<u8>(c)) << 8 | static_cast<u32>(static_cast<u8>(d));
}
constexpr u32 kChdCodecCdlz = chd_fourcc('c', 'd', 'l', 'z');
constexpr u32 kChdCodecCdzl = chd_fourcc('c', 'd', 'z', 'l');
constexpr u32 kChdCodecCdfl = chd_fourcc('c', 'd', 'f', 'l');
constexpr u32 kChdCodecCdzs = chd_fourcc('c', 'd', 'z', 's');
constexpr u32 kChdMetaCht2 = chd_fourcc('C', 'H', 'T', '2');
constexpr u32 kChdMetaChtr = chd_fourcc('C', 'H', 'T', 'R');

// One CD frame in a CHD: the 2,352-byte sector followed by 96 bytes of subcode.
constexpr u32 kChdFrameBytes = 2448;
constexpr u32 kChdSectorBytes = 2352;
constexpr u32 kChdSubcodeBytes = 96;
// Largest hunk accepted: 512 frames. chdman's CD hunks are a few frames.
constexpr u32 kChdMaxHunkBytes = kChdFrameBytes * 512;
// Largest logical size accepted: 2^21 frames, over four times a full CD.
constexpr u64 kChdMaxLogicalBytes = static_cast<u64>(kChdFrameBytes) << 21;

struct ChdHeader {
    u32 length = 0;
    u32 version = 0;
    u32 compression[4] = {};  // FourCC per codec slot; 0 unused; all zero: uncompressed file
    u64 logical_bytes = 0;
    u64 map_offset = 0;
    u64 meta_offset = 0;
    u32 hunk_bytes = 0;
    u32 unit_bytes = 0;
    u32 hunk_count = 0;
};

class ChdFile;
struct ChdFileDeleter {
    void operator()(ChdFile *file) const;
};
using ChdFilePtr = std::unique_ptr<ChdFile, ChdFileDeleter>;

// Opens path read-only without a parent; on success *out owns the file.
ChdError chd_open(const std::string &path, ChdFilePtr *out);
// Releases the file (the deleter does the same).
void chd_close(ChdFile *file);
const ChdHeader *chd_get_header(const ChdFile *file);
// Copies at most out_len bytes of the data of the index-th metadata entry tagged tag (counted
// among the entries with that tag, in chain order) and stores the entry's full length.
// MetadataNotFound when there is no such entry.
ChdError chd_get_metadata(ChdFile *file, u32 tag, u32 index, void *out, u32 out_len, u32 *result_len);
// Decodes one hunk (hunk_bytes bytes) into buffer, checking its CRC-16 where the map has one.
ChdError chd_read(ChdFile *file, u32 hunk, void *buffer);

// Decodes one hunk stored with a CD codec (cdlz, cdzl, cdfl, cdzs) from its compressed bytes:
// the sector and subcode parts are interleaved again and frames flagged in the ECC bitmap get
// their sync and ECC rebuilt. The output is hunk_bytes long.
ChdError chd_decode_cd_hunk(u32 codec, const u8 *src, u32 src_len, u32 hunk_bytes, u8 *out);

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF), the CRC of hunks and of the map.
u16 chd_crc16(const u8 *data, size_t len, u16 crc = 0xFFFF);

}  // namespace PS1
