// CRC-32 of IEEE 802.3 in its reflected form (the zlib/PNG/ZIP CRC), slicing by eight.
#include <array>

#include "util/hash.h"

namespace {

constexpr u32 kPoly = 0xEDB88320u;

using Table = std::array<u32, 256>;

constexpr Table make_table() {
    Table t{};
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ kPoly : c >> 1;
        t[n] = c;
    }
    return t;
}

// Table k advances the register by k further zero bytes after table 0's byte, so eight
// input bytes can be folded in one step, each through the table of its distance from the end.
constexpr std::array<Table, 8> make_table8(const Table &t0) {
    std::array<Table, 8> t{};
    t[0] = t0;
    for (int k = 1; k < 8; ++k)
        for (u32 n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t0[t[k - 1][n] & 0xFFu];
    return t;
}

// Built by the compiler: no first-use initialisation, so any thread may hash at any time.
constexpr Table s_table = make_table();
constexpr std::array<Table, 8> s_table8 = make_table8(s_table);

static_assert(s_table[1] == 0x77073096u && s_table[255] == 0x2D02EF8Du);

inline u32 load_le32(const u8 *p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

}  // namespace

extern "C" {

u32 crc32_update(u32 crc, const void *data, size_t len) {
    const u8 *p = static_cast<const u8 *>(data);
    while (len >= 8) {
        crc ^= load_le32(p);
        crc = s_table8[7][crc & 0xFFu] ^ s_table8[6][(crc >> 8) & 0xFFu] ^
              s_table8[5][(crc >> 16) & 0xFFu] ^ s_table8[4][crc >> 24] ^ s_table8[3][p[4]] ^
              s_table8[2][p[5]] ^ s_table8[1][p[6]] ^ s_table8[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ s_table[(crc ^ *p++) & 0xFFu];
    return crc;
}

u32 crc32_compute(const void *data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }

}  // extern "C"
