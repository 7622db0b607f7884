// Guest cycle scale: makes guest instructions charge a fraction of their cycles while the
// devices keep their own timing. The charging paths read the 16.16 reciprocal and carry the
// fraction. The scale can be held at 1 by a mod gate and by a RAM gate of up to eight
// predicates re-evaluated at every vertical blank.
#pragma once
#include "util/types.h"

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

// Reads size (1, 2 or 4) bytes of guest RAM at a physical address, little-endian.
typedef u32 (*PsxGcsRamReader)(u32 addr, u32 size);

// Configured scale: 0 counts as 1, values above 64 as 64.
void psx_guest_cycle_scale_set(u32 scale);
// The scale needs the mod gate open.
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
// The mod-facing gate setter: inside a host-output scope it returns that scope's non-zero
// value and changes nothing.
int psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
// Adds a RAM predicate (reader(addr, size) & mask) == value. 0 when eight exist, the size is
// not 1, 2 or 4, or the physical address is unaligned or outside main RAM. Adding closes the
// RAM gate until the next vertical blank finds every predicate true.
int psx_guest_cycle_scale_ram_gate_add(u32 addr, u32 size, u32 mask, u32 value);
void psx_guest_cycle_scale_ram_gate_clear(void);
// Live scale and configured scale.
u32 psx_guest_cycle_scale(void);
u32 psx_mod_guest_cycle_scale(void);
u32 psx_guest_cycle_scale_config(void);

void psx_guest_cycle_scale_snapshot(PSXCycleScaleSnapshot *out);
// Takes the gate flags from the record, recomputes the live scale and restores the fraction
// when scaling is in force (else 0). Returns the reciprocal in force afterwards.
u32 psx_guest_cycle_scale_restore(const PSXCycleScaleSnapshot *in);

// Called at every vertical blank: re-evaluates the RAM gate.
void psx_guest_cycle_scale_vblank(void);
}
