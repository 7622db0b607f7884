// The scale stays at 1 until configuration and the gates are built: the reciprocal is the
// identity and only the gate flags and the fraction are kept.
#include "core/cycle_scale.h"

namespace {
s32 s_psx_gcs_open = 0;
s32 s_psx_gcs_ram_open = 0;
}  // namespace

extern "C" {
u32 g_psx_gcs_recip_q16 = 0x10000u;
u32 g_psx_gcs_frac = 0;

void psx_guest_cycle_scale_snapshot(PSXCycleScaleSnapshot *out) {
    if (!out) return;
    out->frac = g_psx_gcs_frac & 0xFFFFu;
    out->gate_open = s_psx_gcs_open ? 1u : 0u;
    out->ram_gate_open = s_psx_gcs_ram_open ? 1u : 0u;
}

u32 psx_guest_cycle_scale_restore(const PSXCycleScaleSnapshot *in) {
    if (!in) return g_psx_gcs_recip_q16;
    s_psx_gcs_open = in->gate_open ? 1 : 0;
    s_psx_gcs_ram_open = in->ram_gate_open ? 1 : 0;
    g_psx_gcs_frac = g_psx_gcs_recip_q16 != 0x10000u ? (in->frac & 0xFFFFu) : 0u;
    return g_psx_gcs_recip_q16;
}

// No gate to evaluate until the gated scale is built.
void psx_guest_cycle_scale_vblank(void) {}
}
