// The part of the netplay, rollback and rewind interfaces that the machine itself consults:
// at CPU bind, at its safe points (interrupt checks), in GTE projection, in the device service,
// the display and the CD-ROM diagnostics. This build has no netplay, rollback or rewind engine:
// every query answers inactive and the polls do nothing. The rest of the interfaces is
// savestate/netplay.h.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
void psx_netplay_bind_cpu(CPUState *);
// Safe-point polls with the interrupt check's resume pc.
void psx_netplay_poll_snap(CPUState *, u32);
void psx_rewind_poll(CPUState *, u32);
// Inline, as it answers at every interrupt check point.
inline int psx_netplay_active(void) { return 0; }
int psx_netplay_is_resimulating(void);
int psx_netplay_cd_bisect_active(void);
u32 psx_netplay_sim_tick(void);
// 1 with the pc to resume at when a resimulation reached a null pc.
int psx_netplay_rb_recover_null_pc(CPUState *, u32 *);
u32 psx_netplay_rb_sticky_bb_pc(void);
}
