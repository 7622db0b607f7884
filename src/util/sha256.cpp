// SHA-256 (FIPS 180-4): a streaming context, a one-call helper and a file hash.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "util/hash.h"

namespace {

constexpr u32 kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

constexpr u32 kInitial[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// One 1 MiB piece at a time keeps memory flat however large the file is.
constexpr size_t kFilePiece = size_t{1} << 20;

inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

inline u32 load_be32(const u8 *p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 |
           static_cast<u32>(p[3]);
}

inline void store_be32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

void block(u32 state[8], const u8 *data) {
    u32 w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

extern "C" {

void psx_sha256_init(PsxSha256Ctx *ctx) {
    std::memcpy(ctx->state, kInitial, sizeof kInitial);
    ctx->total = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
    ctx->pending = 0;
}

void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t len) {
    if (len == 0) return;
    const u8 *p = static_cast<const u8 *>(data);
    ctx->total += len;
    if (ctx->pending) {
        const size_t take = std::min<size_t>(len, 64 - ctx->pending);
        std::memcpy(ctx->block + ctx->pending, p, take);
        ctx->pending += take;
        p += take;
        len -= take;
        if (ctx->pending < 64) return;
        block(ctx->state, ctx->block);
        ctx->pending = 0;
    }
    for (; len >= 64; p += 64, len -= 64) block(ctx->state, p);
    if (len) {
        std::memcpy(ctx->block, p, len);
        ctx->pending = len;
    }
}

void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]) {
    const u64 bits = ctx->total * 8;
    size_t n = ctx->pending;
    ctx->block[n++] = 0x80;
    if (n > 56) {
        // No room left for the length: it goes into a block of its own.
        std::memset(ctx->block + n, 0, 64 - n);
        block(ctx->state, ctx->block);
        n = 0;
    }
    std::memset(ctx->block + n, 0, 56 - n);
    for (int i = 0; i < 8; ++i) ctx->block[56 + i] = static_cast<u8>(bits >> (56 - 8 * i));
    block(ctx->state, ctx->block);
    for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, ctx->state[i]);
    ctx->pending = 0;
}

void psx_sha256_compute(const void *data, size_t len, u8 out[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, len);
    psx_sha256_final(&ctx, out);
}

int psx_sha256_stream(std::FILE *f, u64 limit, u8 out[32]) {
    std::unique_ptr<u8[]> buf;
    try {
        buf = std::make_unique<u8[]>(kFilePiece);
    } catch (const std::bad_alloc &) {
        // No memory for the read piece: the file cannot be hashed, answered as any other failure.
        return 2;
    }
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    u64 left = limit;
    size_t got;
    while (left > 0 && (got = std::fread(buf.get(), 1, static_cast<size_t>(std::min<u64>(kFilePiece, left)), f)) > 0) {
        psx_sha256_update(&ctx, buf.get(), got);
        left -= got;
    }
    // A folder opens but fails its first read; a short read ends the loop either way, so only
    // a clean end of file, or the limit, counts as the whole content.
    if (std::ferror(f) || (left > 0 && !std::feof(f))) return 2;
    psx_sha256_final(&ctx, out);
    return 0;
}

// There is no operating-system hash provider on this platform, so the file is always hashed
// here. out is written only on success.
int psx_sha256_file(const char *path, u8 out[32]) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return 1;
    const int rc = psx_sha256_stream(f, ~u64{0}, out);
    std::fclose(f);
    return rc;
}

}  // extern "C"
