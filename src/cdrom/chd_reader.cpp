/*
 * Opens version 5 CHD disc images and decodes them one hunk at a time into frames of sector data
 * followed by subcode. chd_open checks the header and then builds a map with one resolved entry
 * per hunk; chd_read relies on that map to fetch, decompress and check a hunk. Damage is reported
 * as a ChdError, and sizes taken from the file are compared with its real length before data is
 * read. The stream and the scratch buffer belong to the open file and have no lock, so one ChdFile
 * serves one read at a time.
 */
#include "cdrom/chd_reader.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include "cdrom/cdrom_test_seams.h"
#include "cdrom/sector_ecc.h"
#include "cdrom/stream_read.h"

namespace PS1 {
namespace fs = std::filesystem;

namespace {

// Relaxed atomics are enough because these are plain tallies that order no other data. This one
// rises for every chd_read that passes the argument and range checks, so unstored hunks and failed
// reads count too.
std::atomic<u64> g_hunks_decoded{0};
std::atomic<u64> g_ecc_frames_rebuilt{0};

// The number of header bytes parsed. A file that declares a shorter header is refused; a longer
// one is accepted and the rest ignored.
constexpr u32 kHeaderBytes = 124;
// A compressed hunk never needs more than the hunk itself plus its ECC bitmap and length
// field; anything longer is damage.
constexpr u32 kMaxCodecOverhead = 1024;
// Bounds on the parts of the file read whole.
constexpr u32 kMaxMapStreamBytes = 64u << 20;
// Metadata entries are linked by file offsets, so a damaged chain could loop back on itself; this
// cap ends such a walk.
constexpr u32 kMaxMetadataEntries = 65536;

// Values 7 to 10 are shorthand that exists only in the coded map: load_compressed_map expands runs
// and short self-references, so none of them reaches MapEntry::type. The value 14 comes only from
// the plain map, and a compressed map that decodes to it is refused.
enum MapType : u8 {
    kTypeCodec0 = 0,  // 0-3: codec slot
    kTypeUncompressed = 4,
    kTypeSelf = 5,
    kTypeParent = 6,
    kTypeRunSmall = 7,
    kTypeRunLarge = 8,
    kTypeSelfLast = 9,
    kTypeSelfNext = 10,
    kTypeParentSelf = 11,
    kTypeParentLast = 12,
    kTypeParentNext = 13,
    kTypeZero = 14,  // plain map: hunk not stored
};

// The defaults describe a hunk that is not stored, so an entry the plain loader leaves alone reads
// as zeros.
struct MapEntry {
    u8 type = kTypeZero;  // 0-3, 4, 5 (target resolved to a stored hunk) or 14
    u16 crc = 0;
    u32 length = 0;
    u64 offset = 0;  // file offset; for a self-reference the hunk it resolves to
};

// Big-endian loads, independent of the host's byte order and of alignment. They check no bounds:
// the caller must have 2, 3, 4, 6 or 8 readable bytes at p.
u16 be16(const u8 *p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be24(const u8 *p) { return static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2]; }
u32 be32(const u8 *p) { return static_cast<u32>(be16(p)) << 16 | be16(p + 2); }
u64 be48(const u8 *p) { return static_cast<u64>(be16(p)) << 32 | be32(p + 2); }
u64 be64(const u8 *p) { return static_cast<u64>(be32(p)) << 32 | be32(p + 4); }

// MSB-first bit reader; reading past the end yields zeros and marks the stream overrun.
class BitReader {
public:
    BitReader(const u8 *data, size_t size) : data_(data), bits_(static_cast<u64>(size) * 8) {}
    // Does not move the position or mark an overrun, so a lookahead may cross the end freely. At
    // most 32 bits fit the result. At position 10, the first bit returned is bit 5 (0x20) of byte
    // 1.
    u32 peek(int count) const {
        u32 v = 0;
        for (int i = 0; i < count; ++i) {
            const u64 at = pos_ + static_cast<u64>(i);
            const u32 bit = at < bits_ ? (data_[at >> 3] >> (7 - (at & 7))) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    // The overrun mark is set here only, once bits past the end are really consumed, and it stays
    // set. Callers can therefore read several fields and check once afterwards.
    void skip(int count) {
        pos_ += static_cast<u64>(count);
        if (pos_ > bits_) overrun_ = true;
    }
    u32 read(int count) {
        if (count == 0) return 0;
        const u32 v = peek(count);
        skip(count);
        return v;
    }
    bool overrun() const { return overrun_; }

private:
    const u8 *data_;
    u64 bits_;
    u64 pos_ = 0;
    bool overrun_ = false;
};

// The map's Huffman code: 16 symbols of at most 8 bits, canonical codes assigned from the
// longest length down.
class MapHuffman {
public:
    // Reads the 16 code lengths, then fills a 256-entry table so that decode needs a single
    // lookup. Must run before decode, on the same reader, because the coded map types follow
    // directly after the lengths.
    bool import(BitReader &bits) {
        u8 lengths[16] = {};
        for (int sym = 0; sym < 16;) {
            const u32 v = bits.read(4);
            // The value 1 is an escape, since length 1 doubles as the marker. The nibbles 1, 1
            // mean a single length of 1; the nibbles 1, 0, 5 mean 5 + 3 = 8 symbols of length 0,
            // that is, unused ones.
            if (v != 1) {
                lengths[sym++] = static_cast<u8>(v);
                continue;
            }
            const u32 len = bits.read(4);
            if (len == 1) {
                lengths[sym++] = 1;
                continue;
            }
            const u32 repeat = bits.read(4) + 3;
            // A run that goes past the last symbol would write beyond the array, so it is refused
            // before anything is stored.
            if (sym + repeat > 16) return false;
            for (u32 r = 0; r < repeat; ++r) lengths[sym++] = static_cast<u8>(len);
        }
        if (bits.overrun()) return false;
        u32 count[17] = {};
        int longest = 0;
        for (u8 l : lengths) {
            // The lookup table is indexed by 8 bits, so a longer code could not be represented in
            // it.
            if (l > 8) return false;
            ++count[l];
            longest = std::max<int>(longest, l);
        }
        if (longest == 0) return false;
        u32 start[17] = {};
        u32 c = 0;
        // The longest codes start at 0, and each shorter length starts at half of where the longer
        // one ended. For lengths 1, 2, 2 the two-bit codes are 00 and 01, then c = (0 + 2) >> 1 =
        // 1 makes the one-bit code 1.
        for (int l = longest; l >= 1; --l) {
            start[l] = c;
            c = (c + count[l]) >> 1;
        }
        std::fill(std::begin(table_), std::end(table_), Slot{});
        for (int sym = 0; sym < 16; ++sym) {
            const int l = lengths[sym];
            if (l == 0) continue;
            const u32 code = start[l]++;
            // Too many codes of one length run out of bit patterns: with three codes of length 1
            // the third would be 2, which needs two bits. The check also keeps the table index
            // below 256.
            if (code >= (1u << l)) return false;
            // A code shorter than 8 bits owns every index that begins with it, whatever bits
            // follow. The three-bit code 101 fills the 32 entries from 160 to 191.
            const u32 first = code << (8 - l), n = 1u << (8 - l);
            for (u32 i = 0; i < n; ++i) {
                if (table_[first + i].length) return false;  // overlapping codes
                table_[first + i] = Slot{static_cast<u8>(sym), static_cast<u8>(l)};
            }
        }
        return true;
    }
    // -1 for a bit pattern that is no code.
    int decode(BitReader &bits) const {
        // Peeks 8 bits but consumes only the code's own length. Near the end of the stream the
        // missing bits read as zeros, and a short final code still decodes without an overrun.
        const Slot s = table_[bits.peek(8)];
        if (s.length == 0) return -1;
        bits.skip(s.length);
        return s.symbol;
    }

private:
    struct Slot {
        u8 symbol = 0;
        u8 length = 0;
    };
    Slot table_[256];
};

// ---- Codec back ends ----------------------------------------------------------------------

bool inflate_raw(const u8 *src, size_t src_len, u8 *dst, size_t dst_len) {
    z_stream z{};
    // Negative window bits select a bare deflate stream with no zlib header or checksum, with the
    // largest window of 32 KB.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(src);
    z.avail_in = static_cast<uInt>(src_len);
    z.next_out = dst;
    z.avail_out = static_cast<uInt>(dst_len);
    const int rc = inflate(&z, Z_FINISH);
    // Both conditions matter: the stream must reach its end and must fill the output exactly. A
    // stream that ends early would otherwise leave part of the hunk as zeros.
    const bool ok = rc == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    return ok;
}

bool lzma_raw(const u8 *src, size_t src_len, u8 *dst, size_t dst_len) {
    lzma_options_lzma opt{};
    // A match cannot reach back further than the bytes already produced, so a dictionary as large
    // as the output is enough; liblzma sets the lower bound.
    opt.dict_size = std::max<u32>(static_cast<u32>(dst_len), LZMA_DICT_SIZE_MIN);
    // A raw LZMA stream does not carry its own parameters, so lc, lp and pb must equal those used
    // by the encoder, or the output is garbage.
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = 0;  // the stream carries no end marker: its size is given instead
    opt.ext_size_low = static_cast<u32>(dst_len);
    opt.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
    s.next_in = src;
    s.avail_in = src_len;
    s.next_out = dst;
    s.avail_out = dst_len;
    const lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    const bool ok = rc == LZMA_STREAM_END && s.avail_out == 0;
    lzma_end(&s);
    return ok;
}

bool zstd_exact(const u8 *src, size_t src_len, u8 *dst, size_t dst_len) {
    ZSTD_DCtx *ctx = ZSTD_createDCtx();
    if (!ctx) return false;
    const size_t got = ZSTD_decompressDCtx(ctx, dst, dst_len, src, src_len);
    ZSTD_freeDCtx(ctx);
    // A valid stream that decodes to fewer bytes than expected is a failure too, because the
    // caller's buffer must be filled completely.
    return !ZSTD_isError(got) && got == dst_len;
}

// FLAC: the hunk holds bare FLAC frames of 16-bit stereo at 44.1 kHz; a STREAMINFO header is
// put in front so that libFLAC accepts them. Samples are stored big-endian, as the CHD does.
struct FlacContext {
    // A 4-byte marker, a 4-byte block header and the 34-byte STREAMINFO body: 42 bytes served to
    // libFLAC ahead of the real data.
    u8 header[42];
    const u8 *src = nullptr;
    size_t src_len = 0;
    u64 pos = 0;  // position in header + src
    u8 *out = nullptr;
    u32 samples_wanted = 0;
    u32 samples_done = 0;
    bool failed = false;
};

// Joins header and src into one continuous stream for libFLAC. Position 41 is the last header
// byte, and position 42 is src[0].
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes, void *user) {
    auto *c = static_cast<FlacContext *>(user);
    const u64 total = sizeof c->header + c->src_len;
    size_t n = 0;
    while (n < *bytes && c->pos < total) {
        buffer[n++] = c->pos < sizeof c->header ? c->header[c->pos] : c->src[c->pos - sizeof c->header];
        ++c->pos;
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Reports the bytes handed out so far. libFLAC reads ahead, and
// FLAC__stream_decoder_get_decode_position needs this callback to subtract what it has buffered
// but not yet decoded.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *user) {
    *offset = static_cast<FlacContext *>(user)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const channels[], void *user) {
    auto *c = static_cast<FlacContext *>(user);
    const u32 n = frame->header.blocksize;
    // samples_done never exceeds samples_wanted, so the subtraction cannot wrap, and a block
    // larger than the room left in out is refused before any sample of it is written.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || n > c->samples_wanted - c->samples_done) {
        c->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    u8 *dst = c->out + static_cast<size_t>(c->samples_done) * 4;
    for (u32 i = 0; i < n; ++i) {
        const u16 l = static_cast<u16>(channels[0][i]), r = static_cast<u16>(channels[1][i]);
        dst[0] = static_cast<u8>(l >> 8);
        dst[1] = static_cast<u8>(l);
        dst[2] = static_cast<u8>(r >> 8);
        dst[3] = static_cast<u8>(r);
        dst += 4;
    }
    c->samples_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC can resynchronise after an error and carry on with samples missing; marking the context
// failed makes flac_decode reject the whole hunk instead.
void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *user) {
    static_cast<FlacContext *>(user)->failed = true;
}

// Decodes frames * 588 stereo samples into out; *consumed is where the FLAC data ended.
bool flac_decode(const u8 *src, size_t src_len, u32 frames, u8 *out, size_t *consumed) {
    FlacContext c;
    // The header needs one block size for minimum and maximum, found by halving until it is at
    // most 2352. Eight frames give 4704 samples and so a block of 2352; four frames give 2352 and
    // stay as they are.
    u32 block = frames * 588;
    while (block > 2352) block /= 2;
    u8 *h = c.header;
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80;  // last metadata block, STREAMINFO
    h[5] = 0x00;
    h[6] = 0x00;
    h[7] = 0x22;  // 34 bytes
    h[8] = static_cast<u8>(block >> 8);
    h[9] = static_cast<u8>(block);
    h[10] = static_cast<u8>(block >> 8);
    h[11] = static_cast<u8>(block);
    std::memset(h + 12, 0, 6);  // minimum and maximum frame size unknown
    // 20 bits sample rate, 3 bits channels - 1, 5 bits bits per sample - 1, 36 bits samples.
    const u64 info = static_cast<u64>(44100) << 44 | static_cast<u64>(1) << 41 | static_cast<u64>(15) << 36;
    for (int i = 0; i < 8; ++i) h[18 + i] = static_cast<u8>(info >> (56 - 8 * i));
    std::memset(h + 26, 0, 16);  // MD5 unknown
    c.src = src;
    c.src_len = src_len;
    c.out = out;
    c.samples_wanted = frames * 588;

    FLAC__StreamDecoder *d = FLAC__stream_decoder_new();
    if (!d) return false;
    FLAC__stream_decoder_set_md5_checking(d, false);
    bool ok = FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                               flac_error, &c) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    // Has libFLAC parse the built header first, so that the loop below meets audio frames only.
    ok = ok && FLAC__stream_decoder_process_until_end_of_metadata(d);
    while (ok && !c.failed && c.samples_done < c.samples_wanted) {
        if (!FLAC__stream_decoder_process_single(d)) ok = false;
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(d);
        // Without this exit, data that ends early would keep the loop waiting for samples that
        // never come. The sample count below then turns the short result into a failure.
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 position = 0;
    ok = ok && !c.failed && c.samples_done == c.samples_wanted && FLAC__stream_decoder_get_decode_position(d, &position) &&
         position >= sizeof c.header && position - sizeof c.header <= src_len;
    // Taking off the built header turns the position into an offset within src, which is where the
    // subcode data starts. It is set only on success.
    if (ok) *consumed = static_cast<size_t>(position - sizeof c.header);
    FLAC__stream_decoder_delete(d);
    return ok;
}

// ---- File access ---------------------------------------------------------------------------

}  // namespace

class ChdFile {
public:
    std::ifstream stream;
    u64 file_size = 0;
    ChdHeader header;
    bool compressed = false;
    std::vector<MapEntry> map;
    std::vector<u8> scratch;  // compressed bytes of one hunk

    bool read_at(u64 offset, void *dst, size_t n) {
        // Compares by subtraction, because offset + n could wrap for an offset taken from a
        // damaged file.
        if (offset > file_size || n > file_size - offset) return false;
        return image_read_exact(stream, offset, dst, n);
    }

    ChdError load_plain_map();
    ChdError load_compressed_map();
};

// ChdFile is complete only in this source file, so the deletion must be compiled here. chd_close
// takes a raw pointer and must not be given one that a ChdFilePtr still owns, or the file is
// deleted twice.
void ChdFileDeleter::operator()(ChdFile *file) const { std::default_delete<ChdFile>()(file); }
void chd_close(ChdFile *file) { ChdFileDeleter()(file); }

// CRC-16 with polynomial 0x1021, highest bit first, one table lookup per byte. Passing an earlier
// result as crc continues the sum over further data, as the compressed map loader does for each
// entry.
u16 chd_crc16(const u8 *data, size_t len, u16 crc) {
    static constexpr auto table = [] {
        std::array<u16, 256> t{};
        for (u32 i = 0; i < 256; ++i) {
            u16 c = static_cast<u16>(i << 8);
            for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? static_cast<u16>((c << 1) ^ 0x1021) : static_cast<u16>(c << 1);
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < len; ++i) crc = static_cast<u16>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

ChdCounters chd_counters() {
    ChdCounters c;
    c.hunks_decoded = g_hunks_decoded.load(std::memory_order_relaxed);
    c.ecc_frames_rebuilt = g_ecc_frames_rebuilt.load(std::memory_order_relaxed);
    return c;
}

// The plain map is one 32-bit number per hunk. The table's size is checked against the file before
// the buffer is allocated, so a false hunk count cannot request memory for bytes that do not
// exist.
ChdError ChdFile::load_plain_map() {
    const u64 bytes = static_cast<u64>(header.hunk_count) * 4;
    std::vector<u8> raw;
    if (header.map_offset > file_size || bytes > file_size - header.map_offset) return ChdError::ReadError;
    raw.resize(static_cast<size_t>(bytes));
    if (!read_at(header.map_offset, raw.data(), raw.size())) return ChdError::ReadError;
    map.resize(header.hunk_count);
    for (u32 h = 0; h < header.hunk_count; ++h) {
        const u32 block = be32(&raw[static_cast<size_t>(h) * 4]);
        MapEntry &e = map[h];
        if (block == 0) continue;  // not stored: reads as zeros
        e.type = kTypeUncompressed;
        // The entry counts in units of whole hunks: with hunks of 19,584 bytes, block 3 lies at
        // file offset 58,752.
        e.offset = static_cast<u64>(block) * header.hunk_bytes;
        e.length = header.hunk_bytes;
        // No CRC in this form; a hunk past the end of the file fails when it is read.
    }
    return ChdError::None;
}

// Works in two passes over one bit stream, since all hunk types come first and their lengths, CRCs
// and references follow in hunk order. The second pass must continue with the same BitReader where
// the first stopped.
ChdError ChdFile::load_compressed_map() {
    u8 mh[16];
    if (!read_at(header.map_offset, mh, sizeof mh)) return ChdError::ReadError;
    const u32 stream_bytes = be32(mh);
    const u64 first_offset = be48(mh + 4);
    const u16 map_crc = be16(mh + 10);
    const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // These are the field widths in bits used by the second pass. BitReader returns 32 bits at
    // most; a width of 0 is allowed and yields 0 without moving.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return ChdError::InvalidMap;
    if (stream_bytes > kMaxMapStreamBytes) return ChdError::InvalidMap;
    // The stream is sized only once the file is known to hold it: a header may declare any
    // length, and nothing is allocated for bytes the file does not have.
    if (header.map_offset + sizeof mh > file_size || stream_bytes > file_size - header.map_offset - sizeof mh)
        return ChdError::ReadError;
    std::vector<u8> stream_data(stream_bytes);
    if (!read_at(header.map_offset + sizeof mh, stream_data.data(), stream_data.size())) return ChdError::ReadError;

    BitReader bits(stream_data.data(), stream_data.size());
    MapHuffman huff;
    if (!huff.import(bits)) return ChdError::InvalidMap;

    const u32 hunks = header.hunk_count;
    std::vector<u8> types(hunks);
    u8 last_type = 0;
    u32 repeat = 0;
    for (u32 h = 0; h < hunks; ++h) {
        // A run that is longer than the remaining hunks is simply cut off by the loop's end.
        if (repeat > 0) {
            types[h] = last_type;
            --repeat;
            continue;
        }
        const int sym = huff.decode(bits);
        if (sym < 0 || bits.overrun()) return ChdError::InvalidMap;
        if (sym == kTypeRunSmall) {
            const int s = huff.decode(bits);
            if (s < 0) return ChdError::InvalidMap;
            types[h] = last_type;
            // This hunk takes the first copy of the last type, so a small run covers 3 + s hunks:
            // s = 0 gives this one and two more.
            repeat = 2 + static_cast<u32>(s);
        } else if (sym == kTypeRunLarge) {
            const int s1 = huff.decode(bits);
            const int s2 = huff.decode(bits);
            if (s1 < 0 || s2 < 0) return ChdError::InvalidMap;
            types[h] = last_type;
            // Two symbols form the length, the first counting sixteens. With s1 = 1 and s2 = 2 the
            // repeat is 18 + 16 + 2 = 36, which makes 37 hunks with this one.
            repeat = 18 + 16 * static_cast<u32>(s1) + static_cast<u32>(s2);
        } else {
            types[h] = static_cast<u8>(sym);
            last_type = types[h];
        }
    }
    if (bits.overrun()) return ChdError::InvalidMap;

    map.resize(hunks);
    // Stored hunks lie one after another from first_offset, so an offset is never read but is the
    // sum of the lengths before it. Self-references add nothing to it.
    u64 running = first_offset;
    u64 last_self = 0;
    u16 crc = 0xFFFF;
    bool parent_refs = false;
    for (u32 h = 0; h < hunks; ++h) {
        MapEntry &e = map[h];
        u8 expanded_type = types[h];
        u64 length = 0, offset = 0;
        u16 hunk_crc = 0;
        switch (types[h]) {
        case 0: case 1: case 2: case 3:
            length = bits.read(length_bits);
            hunk_crc = static_cast<u16>(bits.read(16));
            offset = running;
            running += length;
            // The type selects one of four codec slots in the header; an empty slot would leave
            // the hunk without a decoder.
            if (header.compression[types[h]] == 0) return ChdError::InvalidMap;
            if (length == 0 || length > static_cast<u64>(header.hunk_bytes) + kMaxCodecOverhead) return ChdError::InvalidMap;
            break;
        case kTypeUncompressed:
            length = header.hunk_bytes;
            hunk_crc = static_cast<u16>(bits.read(16));
            offset = running;
            running += length;
            break;
        case kTypeSelf:
            // Later short forms build on this value: after a reference to hunk 10, kTypeSelfNext
            // gives 11, and a kTypeSelfLast following it gives 11 again.
            last_self = bits.read(self_bits);
            offset = last_self;
            break;
        case kTypeSelfLast:
            offset = last_self;
            expanded_type = kTypeSelf;
            break;
        case kTypeSelfNext:
            offset = ++last_self;
            expanded_type = kTypeSelf;
            break;
        case kTypeParent:
            offset = bits.read(parent_bits);
            parent_refs = true;
            break;
        case kTypeParentSelf: case kTypeParentLast: case kTypeParentNext:
            // Their values depend on the parent's geometry; the file is unusable without it.
            expanded_type = kTypeParent;
            parent_refs = true;
            break;
        default:
            return ChdError::InvalidMap;
        }
        if (bits.overrun()) return ChdError::InvalidMap;

        // The map's CRC covers the expanded entries, not the bit stream: type, 24-bit length,
        // 48-bit offset and 16-bit CRC, big-endian. Short self-references must therefore be turned
        // into kTypeSelf with their full hunk number before this point.
        u8 ex[12];
        ex[0] = expanded_type;
        for (int i = 0; i < 3; ++i) ex[1 + i] = static_cast<u8>(length >> (16 - 8 * i));
        for (int i = 0; i < 6; ++i) ex[4 + i] = static_cast<u8>(offset >> (40 - 8 * i));
        ex[10] = static_cast<u8>(hunk_crc >> 8);
        ex[11] = static_cast<u8>(hunk_crc);
        crc = chd_crc16(ex, sizeof ex, crc);

        // Entries are resolved in rising order, so the target is already final and one copy
        // settles even a chain of references.
        if (expanded_type == kTypeSelf) {
            // A self-reference points to an earlier hunk; chains end at a stored hunk.
            if (offset >= h) return ChdError::InvalidMap;
            // The target's location and CRC serve for this hunk too.
            e = map[static_cast<size_t>(offset)];
        } else if (expanded_type != kTypeParent) {
            // Hunk data has to end at or before the map; lengths that add up to more than that
            // mean damage, caught at opening and not at a later read.
            if (running > header.map_offset) return ChdError::InvalidMap;
            e.type = expanded_type;
            e.length = static_cast<u32>(length);
            e.offset = offset;
            e.crc = hunk_crc;
        }
    }
    if (crc != map_crc) return ChdError::InvalidMap;
    if (parent_refs) return ChdError::RequiresParent;
    return ChdError::None;
}

ChdError chd_open(const std::string &path, ChdFilePtr *out) {
    if (!out) return ChdError::InvalidFile;
    // Closes whatever the caller's pointer held, so after any later failure *out is null and does
    // not still refer to the previous image.
    out->reset();
    ChdFilePtr f(new ChdFile);
    // Building the path from a u8string makes the standard library treat it as UTF-8 on every
    // platform; a plain string would use the system code page on Windows.
    const fs::path host = fs::path(std::u8string(path.begin(), path.end()));
    // Only a regular file, judged on the file opened (a FIFO is never waited on).
    if (!image_open_stream(host, f->stream, &f->file_size)) return ChdError::FileNotFound;

    u8 h[kHeaderBytes];
    // Sixteen bytes are enough to tell the format and version, so a file of another version is
    // reported as UnsupportedVersion even if it is shorter than this header.
    if (!f->read_at(0, h, 16)) return ChdError::InvalidFile;
    if (std::memcmp(h, "MComprHD", 8) != 0) return ChdError::InvalidFile;
    ChdHeader &hd = f->header;
    hd.length = be32(h + 8);
    hd.version = be32(h + 12);
    if (hd.version != 5) return ChdError::UnsupportedVersion;
    if (hd.length < kHeaderBytes) return ChdError::InvalidFile;
    if (!f->read_at(0, h, kHeaderBytes)) return ChdError::InvalidFile;
    for (int i = 0; i < 4; ++i) hd.compression[i] = be32(h + 16 + 4 * i);
    hd.logical_bytes = be64(h + 32);
    hd.map_offset = be64(h + 40);
    hd.meta_offset = be64(h + 48);
    hd.hunk_bytes = be32(h + 56);
    hd.unit_bytes = be32(h + 60);
    // These bytes identify a parent image; all zeros mean the file stands alone.
    for (int i = 104; i < 124; ++i)
        if (h[i] != 0) return ChdError::RequiresParent;
    for (u32 c : hd.compression)
        if (c != 0 && c != kChdCodecCdlz && c != kChdCodecCdzl && c != kChdCodecCdfl && c != kChdCodecCdzs)
            return ChdError::UnsupportedCodec;
    if (hd.hunk_bytes == 0 || hd.hunk_bytes % kChdFrameBytes != 0 || hd.hunk_bytes > kChdMaxHunkBytes ||
        hd.unit_bytes != kChdFrameBytes || hd.logical_bytes == 0 || hd.logical_bytes > kChdMaxLogicalBytes)
        return ChdError::InvalidParameters;
    // Rounds up so that a partly used last hunk counts: logical data worth 2.5 hunks gives 3.
    hd.hunk_count = static_cast<u32>((hd.logical_bytes + hd.hunk_bytes - 1) / hd.hunk_bytes);

    f->compressed = hd.compression[0] != 0 || hd.compression[1] != 0 || hd.compression[2] != 0 || hd.compression[3] != 0;
    const ChdError err = f->compressed ? f->load_compressed_map() : f->load_plain_map();
    if (err != ChdError::None) return err;
    *out = std::move(f);
    return ChdError::None;
}

const ChdHeader *chd_get_header(const ChdFile *file) { return file ? &file->header : nullptr; }

// Walks the linked entries from meta_offset until a next offset of 0. index counts only entries
// with the wanted tag, so index 1 is the second match however many other entries lie between.
ChdError chd_get_metadata(ChdFile *file, u32 tag, u32 index, void *out, u32 out_len, u32 *result_len) {
    if (!file) return ChdError::InvalidFile;
    u64 offset = file->header.meta_offset;
    u32 seen = 0;
    for (u32 n = 0; offset != 0; ++n) {
        if (n >= kMaxMetadataEntries) return ChdError::InvalidMetadata;
        u8 e[16];
        if (!file->read_at(offset, e, sizeof e)) return ChdError::InvalidMetadata;
        const u32 entry_tag = be32(e);
        const u32 length = be24(e + 5);
        const u64 next = be64(e + 8);
        if (offset + sizeof e > file->file_size || length > file->file_size - offset - sizeof e)
            return ChdError::InvalidMetadata;
        if (entry_tag == tag && seen++ == index) {
            // A small buffer receives the start of the data, while *result_len still reports the
            // full stored length. An out_len of 0 thus asks for the size alone. No terminating
            // zero is added to text.
            const u32 n_copy = std::min(length, out_len);
            if (n_copy && (!out || !file->read_at(offset + sizeof e, out, n_copy))) return ChdError::ReadError;
            if (result_len) *result_len = length;
            return ChdError::None;
        }
        offset = next;
    }
    return ChdError::MetadataNotFound;
}

// Sector data and subcode are compressed as two separate streams, decoded into their own buffers
// and then interleaved frame by frame. out is written only after both succeed. The buffers are
// vectors, so a direct caller must expect std::bad_alloc; chd_read catches it.
ChdError chd_decode_cd_hunk(u32 codec, const u8 *src, u32 src_len, u32 hunk_bytes, u8 *out) {
    if (!src || !out || hunk_bytes == 0 || hunk_bytes % kChdFrameBytes != 0 || hunk_bytes > kChdMaxHunkBytes)
        return ChdError::InvalidParameters;
    const u32 frames = hunk_bytes / kChdFrameBytes;
    std::vector<u8> sectors(static_cast<size_t>(frames) * kChdSectorBytes);
    std::vector<u8> subcode(static_cast<size_t>(frames) * kChdSubcodeBytes);
    std::vector<u8> ecc_bitmap((frames + 7) / 8, 0);

    if (codec == kChdCodecCdfl) {
        // This codec has no bitmap or length field. The end of the FLAC data marks the start of
        // the deflated subcode, and the bitmap stays zero, so no frame is rebuilt.
        size_t used = 0;
        if (!flac_decode(src, src_len, frames, sectors.data(), &used)) return ChdError::DecompressionError;
        if (!inflate_raw(src + used, src_len - used, subcode.data(), subcode.size())) return ChdError::DecompressionError;
    } else if (codec == kChdCodecCdlz || codec == kChdCodecCdzl || codec == kChdCodecCdzs) {
        // Layout: one bitmap bit per frame, the sector stream's length, the sector stream, then
        // the subcode stream up to the end. With 8 frames and a hunk below 65,536 bytes, that is 1
        // + 2 bytes before the sector data.
        const u32 bitmap_bytes = static_cast<u32>(ecc_bitmap.size());
        const u32 length_bytes = hunk_bytes >= 65536 ? 3 : 2;
        if (src_len < bitmap_bytes + length_bytes) return ChdError::DecompressionError;
        std::memcpy(ecc_bitmap.data(), src, bitmap_bytes);
        const u32 sector_len = length_bytes == 3 ? be24(src + bitmap_bytes) : be16(src + bitmap_bytes);
        const u32 head = bitmap_bytes + length_bytes;
        // src_len is known to be at least head here, so the subtraction cannot wrap, and passing
        // this check keeps sub_len from wrapping as well.
        if (sector_len > src_len - head) return ChdError::DecompressionError;
        const u8 *sector_src = src + head;
        const u8 *sub_src = sector_src + sector_len;
        const u32 sub_len = src_len - head - sector_len;
        bool ok;
        if (codec == kChdCodecCdlz)
            ok = lzma_raw(sector_src, sector_len, sectors.data(), sectors.size()) &&
                 inflate_raw(sub_src, sub_len, subcode.data(), subcode.size());
        else if (codec == kChdCodecCdzl)
            ok = inflate_raw(sector_src, sector_len, sectors.data(), sectors.size()) &&
                 inflate_raw(sub_src, sub_len, subcode.data(), subcode.size());
        else
            ok = zstd_exact(sector_src, sector_len, sectors.data(), sectors.size()) &&
                 zstd_exact(sub_src, sub_len, subcode.data(), subcode.size());
        if (!ok) return ChdError::DecompressionError;
    } else {
        return ChdError::UnsupportedCodec;
    }

    u64 rebuilt = 0;
    for (u32 f = 0; f < frames; ++f) {
        u8 *frame = out + static_cast<size_t>(f) * kChdFrameBytes;
        std::memcpy(frame, &sectors[static_cast<size_t>(f) * kChdSectorBytes], kChdSectorBytes);
        std::memcpy(frame + kChdSectorBytes, &subcode[static_cast<size_t>(f) * kChdSubcodeBytes], kChdSubcodeBytes);
        // Bits run from the lowest upwards: frame 10 is bit 2 of byte 1.
        if (ecc_bitmap[f / 8] & (1u << (f % 8))) {
            // Stored without sync and parity: both follow from the rest of the sector.
            std::memcpy(frame, kCdSyncPattern, sizeof kCdSyncPattern);
            cd_sector_rebuild_ecc(frame);
            ++rebuilt;
        }
    }
    if (rebuilt) g_ecc_frames_rebuilt.fetch_add(rebuilt, std::memory_order_relaxed);
    return ChdError::None;
}

// On an error the buffer may already hold part of the hunk, or a whole one with a wrong CRC, so
// the caller must not use its contents.
ChdError chd_read(ChdFile *file, u32 hunk, void *buffer) {
    if (!file || !buffer) return ChdError::InvalidParameters;
    const ChdHeader &hd = file->header;
    if (hunk >= hd.hunk_count) return ChdError::HunkOutOfRange;
    g_hunks_decoded.fetch_add(1, std::memory_order_relaxed);
    u8 *out = static_cast<u8 *>(buffer);
    const MapEntry &e = file->map[hunk];
    switch (e.type) {
    case kTypeZero:
        // Returns before the CRC check, as an unstored hunk has no checksum to compare with.
        std::memset(out, 0, hd.hunk_bytes);
        return ChdError::None;
    case kTypeUncompressed:
        if (!file->read_at(e.offset, out, hd.hunk_bytes)) return ChdError::ReadError;
        break;
    default: {
        if (e.type > 3) return ChdError::InvalidMap;
        // The compressed bytes and the decoder's frame buffers are allocated here: a hunk that
        // cannot have them is a hunk not read, which the caller answers like any failed read.
        try {
            // The buffer is kept between calls, so once it has grown to the largest hunk read,
            // later reads need no new allocation for it.
            file->scratch.resize(e.length);
            if (!file->read_at(e.offset, file->scratch.data(), e.length)) return ChdError::ReadError;
            const ChdError err =
                chd_decode_cd_hunk(hd.compression[e.type], file->scratch.data(), e.length, hd.hunk_bytes, out);
            if (err != ChdError::None) return err;
        } catch (const std::bad_alloc &) {
            return ChdError::OutOfMemory;
        }
        break;
    }
    }
    // Plain maps carry no CRC and are skipped. The sum is taken over the finished hunk, subcode
    // and regenerated ECC included, so a fault in rebuilding a frame shows up here as well as a
    // decoding error.
    if (file->compressed && chd_crc16(out, hd.hunk_bytes) != e.crc) return ChdError::HunkCrcMismatch;
    return ChdError::None;
}

}  // namespace PS1
