// CRC-32 (IEEE 802.3, reflected) and SHA-256 (FIPS 180-4).
#pragma once
#include <cstddef>
#include <cstdio>

#include "util/types.h"

extern "C" {

// Advances the raw CRC register over len bytes, without initial or final inversion.
u32 crc32_update(u32 crc, const void *data, size_t len);
// The CRC-32 of a buffer (0xCBF43926 for "123456789").
u32 crc32_compute(const void *data, size_t len);

struct PsxSha256Ctx {
    u32 state[8];
    u64 total;
    u8 block[64];
    u64 pending;
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t len);
void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]);
void psx_sha256_compute(const void *data, size_t len, u8 out[32]);
// 0 with the digest in out; 1 when the file cannot be opened; 2 when reading fails.
int psx_sha256_file(const char *path, u8 out[32]);
// The digest of what f holds from where it stands, up to its end or limit bytes, whichever comes
// first (a file opened with its size measured is hashed to that size, however it grows): 0 with
// the digest in out; 2 when a read fails. f stays open.
int psx_sha256_stream(std::FILE *f, u64 limit, u8 out[32]);

}  // extern "C"
