// Netplay interface. This build has no netplay: every query answers inactive.
#pragma once
#include "core/cpu/cpu_state.h"

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_host(void);
void psx_netplay_bind_cpu(CPUState *cpu);
int psx_netplay_is_resimulating(void);
u32 psx_netplay_sim_tick(void);
// Whether the CD-ROM command bisect diagnostic is armed (never without netplay).
int psx_netplay_cd_bisect_active(void);
// Interrupt check-point polls of netplay and rewind (cpu, resume pc); empty without netplay.
void psx_netplay_poll_snap(CPUState *cpu, u32 pc);
void psx_rewind_poll(CPUState *cpu, u32 pc);
// A rollback's replacement for a guest run that ended with pc 0; 0 = none (always, here).
int psx_netplay_rb_recover_null_pc(CPUState *cpu, u32 *pc);
// The rollback's sticky block PC (0 without netplay).
u32 psx_netplay_rb_sticky_bb_pc(void);
}
