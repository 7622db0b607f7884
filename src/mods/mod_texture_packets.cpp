// Texture packet memory: up to 16 regions of the mod GPU-DMA arena where plugins build GP0
// packets of textured three-point polygons. Such a packet carries a texture bank id in the
// colour words' top bytes (which the console's GPU ignores) and may be followed by a
// precision block of perspective weights and sub-pixel positions.
#include "mods/mod_texture_packets.h"

#include <cmath>
#include <cstring>

#include "core/bios/mod_arenas.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/plugin_api/psx_mod_plugin.h"

namespace {

struct Region {
    u32 start = 0;  // physical
    u32 size = 0;
};
constexpr u32 kMaxRegions = 16;
constexpr u32 kPrecisionMagic = 0x48545031u;
Region arenas[kMaxRegions];
u32 arena_count = 0;

// The region holding phys with at least tail bytes from it to the region's end.
const Region *region_for(u32 phys, u32 tail, u32 min_size) {
    for (u32 i = 0; i < arena_count; ++i) {
        const Region &r = arenas[i];
        if (r.size < min_size || r.size < tail) continue;
        if (phys >= r.start && phys - r.start <= r.size - tail) return &r;
    }
    return nullptr;
}

float read_float(u32 address) {
    const u32 word = psx_mod_read_word(address);
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

}  // namespace

extern "C" {

u32 psx_mod_alloc_texture_packet_memory(u32 size, u32 alignment) {
    if (psx_mod_host_output_scope() || size < 40 || arena_count >= kMaxRegions) return 0;
    const u32 address = psx_mod_gpu_dma_memory_alloc(size, alignment);
    if (address == 0) return 0;
    arenas[arena_count++] = {address & 0x1FFFFFFFu, size};
    return address;
}

u32 mod_texture_packet_bank(u32 packet_address, const u32 *words, int count) {
    if (count != 9 || words == nullptr || words[0] < 0x34000000u || words[0] > 0x37FFFFFFu) return 0;
    if (region_for(packet_address & 0x1FFFFFFFu, 36, 0) == nullptr) return 0;
    return ((words[6] >> 24) << 8) | (words[3] >> 24);
}

int mod_texture_packet_precision(u32 packet_address, float q[3], float xy[6]) {
    if (region_for(packet_address & 0x1FFFFFFFu, 76, 80) == nullptr) return 0;
    if (psx_mod_read_word(packet_address + 36) != kPrecisionMagic) return 0;
    for (u32 i = 0; i < 3; ++i) {
        const float w = read_float(packet_address + 40 + 4 * i);
        if (!std::isfinite(w) || !(w > 0.0f) || w > 1.0f) return 0;
        q[i] = w;
    }
    for (u32 i = 0; i < 6; ++i) {
        const float v = read_float(packet_address + 52 + 4 * i);
        if (!std::isfinite(v) || std::fabs(v) > 2048.0f) return 0;
        xy[i] = v;
    }
    return 1;
}

}  // extern "C"
