// GP0 packets that mods place in their texture-packet memory: the texture bank a packet
// refers to and the precision data attached to it.
#pragma once
#include "util/types.h"

extern "C" {
// Packet memory from the mod GPU-DMA arena (at least 40 bytes, at most 16 regions).
u32 psx_mod_alloc_texture_packet_memory(u32 size, u32 alignment);
// The texture bank (16 bits) the packet refers to; 0 for none.
u32 mod_texture_packet_bank(u32 packet_address, const u32 *words, int count);
// Non-zero with the packet's perspective weights and precise positions (before the draw
// offset) when it carries them.
int mod_texture_packet_precision(u32 packet_address, float q[3], float xy[6]);
}
