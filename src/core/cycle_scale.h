// Guest cycle scale: makes guest instructions charge a fraction of their cycles while the
// devices keep their own timing. The charging paths read the 16.16 reciprocal and carry the
// fraction.
#pragma once
#include "core/types.h"

extern "C" {
// 16.16 reciprocal of the live scale; 0x10000 means no scaling.
extern u32 g_psx_gcs_recip_q16;
// Fractional carry of scaled charges (low 16 bits used).
extern u32 g_psx_gcs_frac;

struct PSXCycleScaleSnapshot {
    u32 frac;           // low 16 bits used
    u32 gate_open;      // mod gate open
    u32 ram_gate_open;  // RAM gate open at the last evaluation
};
static_assert(sizeof(PSXCycleScaleSnapshot) == 12);

void psx_guest_cycle_scale_snapshot(PSXCycleScaleSnapshot *out);
// Takes the gate flags from the record, recomputes the live scale and restores the fraction
// when scaling is in force (else 0). Returns the reciprocal in force afterwards.
u32 psx_guest_cycle_scale_restore(const PSXCycleScaleSnapshot *in);

// Called at every vertical blank: re-evaluates the RAM gate of a gated scale.
void psx_guest_cycle_scale_vblank(void);
}
