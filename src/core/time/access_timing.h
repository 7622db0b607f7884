// Memory-access timing: the cost of a guest load by region, the slow paths of the timed
// loads, the LWC2 read and the switches that turn parts of the model off.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

// Switch caches, -1 until first read: PSX_LOAD_DELAY (on unless "0..."), PSX_MMIO_WAIT (on
// unless "0..."), PSX_POLL_PROOF (decimal extra cycles per RAM load; 0 = off).
extern s32 g_psx_load_delay;
extern s32 g_psx_mmio_wait;
extern s32 g_psx_poll_proof;
// Set while the debug server's RAM read watch is armed: RAM reads then go through the bus.
extern s32 g_ram_read_watch_active;

int psx_load_delay_enabled(void);
// Wait cycles of an I/O-window read (0x1F801000-0x1F802FFF); 0 with PSX_MMIO_WAIT off.
u32 psx_mmio_read_wait(u32 phys, u32 width);

// Charges one timed load of width bytes at addr; rt is the target register, use_mask the
// registers the instruction reads.
void psx_cyc_load_timing(CPUState *cpu, u32 addr, u32 width, u32 rt, u32 use_mask);
// Charges the access cost of a load at phys and leaves rt pending.
void psx_cyc_readmem(CPUState *cpu, u32 phys, u32 width, u32 base, u32 rt);
// The PSX_POLL_PROOF cycles one timed RAM load adds (none during a lockstep replay). Every
// path of a timed RAM load charges them, whatever its width, so that a guest polling RAM
// reaches the interrupt it waits for sooner with word and halfword loads too.
void psx_cyc_poll_proof_ram(void);

u32 psx_cyc_load_word_slow(CPUState *cpu, u32 addr, u32 rt, u32 use_mask);
u16 psx_cyc_load_half_slow(CPUState *cpu, u32 addr, u32 rt, u32 use_mask);
void psx_cyc_load_word_timing_only(CPUState *cpu, u32 addr, u32 rt, u32 use_mask);
u8 psx_cyc_load_byte(CPUState *cpu, u32 addr, u32 rt, u32 use_mask);
// LWC2: the access cost whatever PSX_LOAD_DELAY says, no instruction cycle and no step.
u32 psx_cyc_lwc2_read(CPUState *cpu, u32 addr);

}  // extern "C"
