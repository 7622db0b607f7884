#include "cdrom/sector_ecc.h"

#include <array>
#include <cstring>

namespace PS1 {

const u8 kCdSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

// GF(2^8) with field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and generator alpha = 2.
struct GaloisTables {
    std::array<u8, 256> mul2{};     // v * alpha
    std::array<u8, 256> div_1a2{};  // v / (1 + alpha)
};

constexpr GaloisTables make_tables() {
    GaloisTables t{};
    std::array<u8, 512> exp{};
    std::array<int, 256> log{};
    u32 v = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = static_cast<u8>(v);
        exp[i + 255] = static_cast<u8>(v);
        log[v] = i;
        v <<= 1;
        if (v & 0x100) v ^= 0x11D;
    }
    const int log_1a2 = log[1 ^ 2];
    for (int x = 0; x < 256; ++x) {
        t.mul2[x] = static_cast<u8>(((x << 1) ^ ((x & 0x80) ? 0x11D : 0)) & 0xFF);
        t.div_1a2[x] = x == 0 ? 0 : exp[(log[x] - log_1a2 + 255) % 255];
    }
    return t;
}

constexpr GaloisTables kGf = make_tables();

// The two parity bytes of one codeword v[0..n-1], chosen so that the extended word has a
// zero XOR sum and a zero sum weighted by alpha^(N-1-i).
inline void codeword_parity(const u8 *sector, const u16 *addresses, int n, u8 *p0, u8 *p1) {
    u8 a = 0, b = 0;
    for (int k = 0; k < n; ++k) {
        const u8 v = sector[addresses[k]];
        a = kGf.mul2[a ^ v];
        b ^= v;
    }
    *p0 = kGf.div_1a2[kGf.mul2[a] ^ b];
    *p1 = static_cast<u8>(*p0 ^ b);
}

}  // namespace

void cd_sector_rebuild_ecc(u8 *sector) {
    const bool mode2 = sector[15] == 2;
    u8 header[4];
    std::memcpy(header, sector + 12, 4);
    if (mode2) std::memset(sector + 12, 0, 4);

    u16 addr[43];
    // P: 86 codewords of 24 bytes, column c at 12 + c + 86 k.
    for (int c = 0; c < 86; ++c) {
        for (int k = 0; k < 24; ++k) addr[k] = static_cast<u16>(12 + c + 86 * k);
        codeword_parity(sector, addr, 24, &sector[2076 + c], &sector[2162 + c]);
    }
    // Q: 52 diagonals of 43 bytes over the header, the data and P.
    for (int d = 0; d < 52; ++d) {
        for (int k = 0; k < 43; ++k) addr[k] = static_cast<u16>(12 + ((86 * (d / 2) + (d % 2) + 88 * k) % 2236));
        codeword_parity(sector, addr, 43, &sector[2248 + d], &sector[2300 + d]);
    }
    if (mode2) std::memcpy(sector + 12, header, 4);
}

}  // namespace PS1
