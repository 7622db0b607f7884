// The mod runtime's calls from the GPU: its per-vblank tick and the GP0 packets mods place in
// their texture-packet memory. The mod runtime arms the table (mod_runtime_arm_machine_hooks);
// unarmed, no tick runs and no packet carries a bank or precision data.
#pragma once
#include "util/types.h"

extern "C" {

struct GpuModHooks {
    // Counts vblanks and runs the installed plugins' vblank callbacks.
    void (*on_vblank)(void);
    // The texture bank (16 bits) the packet refers to; 0 for none.
    u32 (*texture_packet_bank)(u32 packet_address, const u32 *words, int count);
    // Non-zero with the packet's perspective weights and precise positions (before the draw
    // offset) when it carries them.
    int (*texture_packet_precision)(u32 packet_address, float q[3], float xy[6]);
};

extern GpuModHooks g_gpu_mod_hooks;
// Copies the table in (null disarms it).
void gpu_set_mod_hooks(const GpuModHooks *hooks);

}  // extern "C"
