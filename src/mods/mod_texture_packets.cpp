// The mod runtime places no texture packets yet: no packet names a bank or carries precision.
#include "mods/mod_texture_packets.h"

extern "C" {
u32 mod_texture_packet_bank(u32, const u32 *, int) { return 0; }
int mod_texture_packet_precision(u32, float *, float *) { return 0; }
}
