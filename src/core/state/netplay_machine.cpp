// The machine's netplay queries without an engine: constant answers.
#include "core/state/netplay_machine.h"

extern "C" {

void psx_netplay_bind_cpu(CPUState *) {}
void psx_netplay_poll_snap(CPUState *, u32) {}
void psx_rewind_poll(CPUState *, u32) {}
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
u32 psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_rb_recover_null_pc(CPUState *, u32 *) { return 0; }
u32 psx_netplay_rb_sticky_bb_pc(void) { return 0; }

}  // extern "C"
