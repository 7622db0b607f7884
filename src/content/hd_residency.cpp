// HD texture residency in save states: the hash-named pack's tracking state ("HDT1") behind
// a 16-byte "PHDR" header that binds it to the VRAM content and the pack it was taken with,
// so a load only restores tracking that is still true.
//
//   0  magic 0x52444850 ("PHDR")    8  CRC-32 of the whole 1x VRAM image
//   4  version 2                   12  identity of the hash-named pack
//  16  the "HDT1" block            (all little-endian)
#include "content/hd_residency.h"

#include <cstdlib>
#include <cstring>

#include "content/gpu_hd_textures_internal.h"

using hd_front::g_front;

namespace {

constexpr u32 kMagic = 0x52444850u;
constexpr u32 kVersion = 2;
constexpr size_t kHeaderSize = 16;

void put_u32(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u32 get_u32(const u8 *p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }

// The session's hash-named pack when VRAM is bound as well, else null.
HdTexturePack *resident_pack() {
    const hd_front::Session *s = g_front.session.get();
    return s && s->hd && g_front.native_vram ? s->hd.get() : nullptr;
}

u32 vram_crc() { return hd_texture_crc32_words_le(g_front.native_vram, hd_front::kVramWords); }

}  // namespace

extern "C" {

int gpu_hd_textures_residency_save(void **out_block, size_t *out_size) {
    if (out_size) *out_size = 0;
    if (!out_block) return 0;
    *out_block = nullptr;
    if (!out_size) return 0;  // a block whose size the caller cannot learn would be lost
    HdTexturePack *pack = resident_pack();
    u8 *state = nullptr;
    size_t state_size = 0;
    if (!pack || !hd_texture_pack_tracking_state_save(pack, &state, &state_size)) return 0;
    u8 *block = static_cast<u8 *>(std::malloc(kHeaderSize + state_size));
    if (block) {
        put_u32(block, kMagic);
        put_u32(block + 4, kVersion);
        put_u32(block + 8, vram_crc());
        put_u32(block + 12, hd_texture_pack_identity(pack));
        std::memcpy(block + kHeaderSize, state, state_size);
    }
    std::free(state);
    if (!block) return 0;
    *out_block = block;
    *out_size = kHeaderSize + state_size;
    return 1;
}

int gpu_hd_textures_residency_load(const void *block, size_t size) {
    HdTexturePack *pack = resident_pack();
    if (!block || size < kHeaderSize || !pack) return 0;
    const u8 *b = static_cast<const u8 *>(block);
    if (get_u32(b) != kMagic || get_u32(b + 4) != kVersion || get_u32(b + 12) != hd_texture_pack_identity(pack) ||
        get_u32(b + 8) != vram_crc())
        return 0;
    if (!hd_texture_pack_tracking_state_check(b + kHeaderSize, size - kHeaderSize)) return 0;
    return hd_texture_pack_tracking_state_load(pack, b + kHeaderSize, size - kHeaderSize);
}
}
